"""The test origin: an HTTPS server for one payload file, with Range, If-Range and validators as
HTTP defines them, and a per-request script of faults. Standard library only.

    with Origin(pki) as origin:
        origin.serve(payload_path, etag='"v1"', last_modified=DEFAULT_LAST_MODIFIED)
        origin.script([{"status": 503}, {"cut_after": 1000}])
        ... run the program with origin.client_env() ...
        origin.requests()   # every request, with its headers and connection number

See README.md beside this file for every fault of a script entry.
"""

import email.utils
import fcntl
import hashlib
import mmap
import os
import socket
import ssl
import struct
import termios
import time
import warnings
from dataclasses import dataclass, field

from loopback_server import LoopbackServer
from pki import DOWNLOAD_HOST
from release_version import release_path

DEFAULT_LAST_MODIFIED = "Tue, 01 Dec 2026 10:00:00 GMT"
AUTO = object()  # serve(): derive the value from the payload
_UNSET = object()

CONNECTION_FAULTS = ("tls", "cert", "stall_handshake_ms")
REQUEST_FAULTS = ("match", "times", "status", "headers", "etag", "last_modified", "cut_after",
                  "stall_before_headers_ms", "stall_ms", "stall_at", "extra_bytes", "rate", "close", "body",
                  "interim", "interim_every_ms", "head_line_ms", "chunked", "last_chunk", "reset", "range_unit",
                  "rate_from", "added_headers")
_TLS_VERSIONS = {"1.0": ssl.TLSVersion.TLSv1, "1.1": ssl.TLSVersion.TLSv1_1,
                 "1.2": ssl.TLSVersion.TLSv1_2, "1.3": ssl.TLSVersion.TLSv1_3}
_REASONS = {200: "OK", 206: "Partial Content", 301: "Moved Permanently", 302: "Found", 304: "Not Modified",
            404: "Not Found", 405: "Method Not Allowed", 408: "Request Timeout", 416: "Range Not Satisfiable",
            429: "Too Many Requests", 500: "Internal Server Error", 502: "Bad Gateway",
            503: "Service Unavailable", 100: "Continue", 102: "Processing", 103: "Early Hints"}
_HEAD_LIMIT = 65536


@dataclass
class RecordedRequest:
    """One request as the origin received it."""
    connection: int              # 1 for the first connection the origin accepted, and so on
    method: str
    target: str
    version: str
    request_line: str
    headers: list                # [(name, value)] in the order received, as sent
    status: int = 0              # the status the origin answered with (0 before it answered)
    body_bytes: int = 0          # body bytes written before the response ended or broke off

    def header(self, name):
        """The first value of a header (case-insensitive name), or None."""
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None

    def header_names(self):
        return [key for key, _ in self.headers]

    def header_block(self, skip=("host", "user-agent")):
        """The header lines "Name: value\\r\\n" in order, without the ones WinHTTP itself adds."""
        return "".join(f"{k}: {v}\r\n" for k, v in self.headers if k.lower() not in skip)


@dataclass
class _Entity:
    data: object = None          # bytes-like view of the payload
    path: str = "/"
    etag: object = None
    last_modified: object = None


@dataclass
class _Plan:
    status: int
    headers: list = field(default_factory=list)
    body: object = b""
    close: bool = False


class Origin(LoopbackServer):
    """An HTTPS origin on a loopback port (ephemeral unless given; 443 inside a private network
    namespace, where the download host itself resolves to loopback). Start with `with` or start()/stop()."""

    thread_name = "origin"

    def __init__(self, pki, address="127.0.0.1", host=DOWNLOAD_HOST, port=0):
        super().__init__(address, port)
        self.pki = pki
        self.host = host
        self._entity = _Entity()
        self._script = []
        self._requests = []
        self._handshake_failures = 0
        self._contexts = {}

    # ---- control -------------------------------------------------------------------------------
    def serve(self, payload_path, url_path=None, etag=AUTO, last_modified=AUTO):
        """Serve this file at url_path (default: the release path named by its SHA-256).

        etag: AUTO for a strong tag derived from the content, a string sent as given
        ('"v1"' strong, 'W/"v1"' weak), or None for no ETag. last_modified: AUTO for
        DEFAULT_LAST_MODIFIED, a string, or None.
        """
        with open(payload_path, "rb") as f:
            mapped = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) if os.path.getsize(payload_path) else b""
        digest = hashlib.sha256(mapped).hexdigest()
        with self._lock:
            # An earlier mapping stays alive while responses still use views of it.
            self._entity = _Entity(
                data=memoryview(mapped),
                path=url_path or release_path(digest),
                etag=f'"{digest[:16]}"' if etag is AUTO else etag,
                last_modified=DEFAULT_LAST_MODIFIED if last_modified is AUTO else last_modified)
        return self._entity.path

    def set_validators(self, etag=_UNSET, last_modified=_UNSET):
        """Change the entity's validators from now on (the payload "changed" on the server)."""
        with self._lock:
            if etag is not _UNSET:
                self._entity.etag = etag
            if last_modified is not _UNSET:
                self._entity.last_modified = last_modified

    def script(self, entries):
        """Append fault entries; each is used by the next request (or connection) it applies to."""
        for entry in entries:
            unknown = set(entry) - set(REQUEST_FAULTS) - set(CONNECTION_FAULTS)
            if unknown:
                raise ValueError(f"unknown fault keys {sorted(unknown)}")
        with self._lock:
            self._script.extend(dict(entry) for entry in entries)

    def pending_script(self):
        with self._lock:
            return [dict(entry) for entry in self._script]

    def requests(self):
        """Every request received so far, in order of arrival."""
        with self._lock:
            return list(self._requests)

    def connection_count(self):
        """Connections accepted so far (including those whose TLS handshake failed)."""
        with self._lock:
            return self._connections

    def handshake_failures(self):
        with self._lock:
            return self._handshake_failures

    @property
    def path(self):
        return self._entity.path

    @property
    def url(self):
        return f"https://{self.host}{self._entity.path}"

    def client_env(self, base=None):
        """Environment for a program of ours that talks to this origin directly (no proxy)."""
        env = _without_proxy(dict(os.environ if base is None else base))
        env["SSL_CERT_FILE"] = self.pki.ca_file
        env["W32_WINHTTP_CONNECT_TO"] = f"{self.host}:443:{self._address}:{self.port}"
        return env

    # ---- connections ---------------------------------------------------------------------------
    def _take_connection_fault(self):
        with self._lock:
            for i, entry in enumerate(self._script):
                if any(key in entry for key in CONNECTION_FAULTS):
                    return self._script.pop(i)
        return {}

    def _context(self, tls, cert):
        key = (tls, cert)
        with self._lock:
            if key not in self._contexts:
                ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                pair = self.pki.pair(cert)
                ctx.load_cert_chain(pair.cert, pair.key)
                if tls is None:
                    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
                else:
                    with warnings.catch_warnings():  # old versions on purpose: the client must refuse them
                        warnings.simplefilter("ignore", DeprecationWarning)
                        ctx.minimum_version = ctx.maximum_version = _TLS_VERSIONS[tls]
                    if tls in ("1.0", "1.1"):
                        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
                self._contexts[key] = ctx
            return self._contexts[key]

    def _serve_connection(self, raw, number):
        fault = self._take_connection_fault()
        try:
            raw.settimeout(60)
            if "stall_handshake_ms" in fault and self._pause(fault["stall_handshake_ms"]):
                return
            ctx = self._context(fault.get("tls"), fault.get("cert", "server"))
            try:
                conn = ctx.wrap_socket(raw, server_side=True)
            except (ssl.SSLError, OSError):
                with self._lock:
                    self._handshake_failures += 1
                return
            with self._lock:
                self._sockets.add(conn)
            self._request_loop(conn, number)
        finally:
            with self._lock:
                self._sockets.discard(raw)
            try:
                raw.close()
            except OSError:
                pass

    def _request_loop(self, conn, number):
        pending = b""
        while not self._stopping.is_set():
            head, pending = _read_head(conn, pending)
            if head is None:
                return
            request = _parse_head(head, number)
            if request is None:
                _send_all(conn, b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            with self._lock:
                self._requests.append(request)
            fault = self._take_request_fault(request)
            if not self._respond(conn, request, fault):
                return
            if (request.header("Connection") or "").lower() == "close":
                return

    def _take_request_fault(self, request):
        with self._lock:
            for i, entry in enumerate(self._script):
                if any(key in entry for key in CONNECTION_FAULTS):
                    continue
                match = entry.get("match")
                if callable(match) and not match(request):
                    continue
                if isinstance(match, dict) and any(request.header(k) != v for k, v in match.items()):
                    continue
                times = entry.get("times", 1)
                if times is None or times > 1:
                    if times is not None:
                        entry["times"] = times - 1
                    return dict(entry)
                return self._script.pop(i)
        return {}

    # ---- responses -----------------------------------------------------------------------------
    def _respond(self, conn, request, fault):
        """Answers one request; False when the connection is to be closed."""
        with self._lock:
            entity = self._entity
        plan = _plan_response(entity, request, fault)
        if "stall_before_headers_ms" in fault and self._pause(fault["stall_before_headers_ms"]):
            return False
        for _ in range(fault.get("interim", 0)):
            if self._pause(fault.get("interim_every_ms", 0)):
                return False
            if not _send_all(conn, b"HTTP/1.1 102 Processing\r\n\r\n"):
                return False
        head = [f"HTTP/1.1 {plan.status} {_REASONS.get(plan.status, 'Status')}"]
        head += [f"{k}: {v}" for k, v in plan.headers]
        if plan.close:
            head.append("Connection: close")
        request.status = plan.status
        if not self._send_head(conn, head, fault.get("head_line_ms")):
            return False
        body = plan.body if request.method != "HEAD" else b""
        if "cut_after" in fault:
            body = body[:fault["cut_after"]]
        ok = self._send_body(conn, request, body, fault)
        if ok and fault.get("chunked") and fault.get("last_chunk", True):
            ok = _send_all(conn, b"0\r\n\r\n")
        if ok and fault.get("reset"):
            # Once the peer holds every byte sent, the connection is reset, not closed: a reset
            # discards what is still unsent, which would cut the body instead.
            _wait_until_delivered(conn, self._stopping)
            self._pause(200)
            _reset(conn)
            return False
        if not ok or "cut_after" in fault or plan.close:
            _close_write(conn)
            return False
        return True

    def _send_head(self, conn, head, line_ms):
        """The status line and fields, each after a pause of line_ms when asked for."""
        if not line_ms:
            return _send_all(conn, ("\r\n".join(head) + "\r\n\r\n").encode("latin-1"))
        for line in head + [""]:
            if self._pause(line_ms) or not _send_all(conn, (line + "\r\n").encode("latin-1")):
                return False
        return True

    def _send_body(self, conn, request, body, fault):
        stall_at = min(fault.get("stall_at", len(body) // 2), len(body)) if "stall_ms" in fault else None
        rate = fault.get("rate")
        rate_from = fault.get("rate_from", 0)
        offset = 0
        while True:
            limited = rate and offset >= rate_from
            chunk = max(1, int(rate // 20)) if limited else 256 * 1024
            if stall_at is not None and offset == stall_at:
                if self._pause(fault["stall_ms"]):
                    return False
                stall_at = None
            if offset >= len(body):
                return True
            end = min(len(body), offset + chunk)
            if stall_at is not None and offset < stall_at < end:
                end = stall_at
            if rate and offset < rate_from < end:
                end = rate_from
            block = body[offset:end]
            if fault.get("chunked"):
                block = b"%x\r\n" % len(block) + bytes(block) + b"\r\n"
            if not _send_all(conn, block):
                return False
            request.body_bytes = end
            if limited and self._pause(1000.0 * (end - offset) / rate):
                return False
            offset = end

    def _pause(self, ms):
        """Waits; True when the origin is stopping meanwhile."""
        return self._stopping.wait(ms / 1000.0)


def _without_proxy(env):
    for name in ("https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY",
                 "no_proxy", "NO_PROXY", "W32_WINHTTP_CONNECT_TO"):
        env.pop(name, None)
    return env


def _read_head(conn, pending):
    while b"\r\n\r\n" not in pending:
        if len(pending) > _HEAD_LIMIT:
            return None, b""
        try:
            data = conn.recv(65536)
        except (OSError, ssl.SSLError):
            return None, b""
        if not data:
            return None, b""
        pending += data
    end = pending.index(b"\r\n\r\n") + 4
    return pending[:end], pending[end:]


def _parse_head(head, number):
    lines = head.decode("latin-1").split("\r\n")[:-2]
    parts = lines[0].split(" ")
    if len(parts) != 3:
        return None
    headers = []
    for line in lines[1:]:
        name, sep, value = line.partition(":")
        if not sep:
            return None
        headers.append((name, value.strip(" \t")))
    return RecordedRequest(connection=number, method=parts[0], target=parts[1], version=parts[2],
                           request_line=lines[0], headers=headers)


def _send_all(conn, data):
    try:
        conn.sendall(data)
        return True
    except (OSError, ssl.SSLError):
        return False


def _close_write(conn):
    try:
        conn.shutdown(socket.SHUT_RDWR)
    except (OSError, ssl.SSLError):
        pass


def _wait_until_delivered(sock, stopping, limit_s=30.0):
    """Waits (at most limit_s, or until stopping is set) until the peer has acknowledged every
    byte written to sock, so that an abortive close loses none of them."""
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        try:
            unacknowledged = struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.TIOCOUTQ, b"\0\0\0\0"))[0]
        except (OSError, ValueError):
            return
        if unacknowledged == 0 or stopping.wait(0.01):
            return


def _reset(conn):
    """An abortive close: the peer sees a reset after the data already sent."""
    try:
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()
    except (OSError, ssl.SSLError):
        pass


def _parse_range(value, size):
    """(first, last) for one satisfiable range, "unsatisfiable", or None to ignore the header."""
    if value is None or not value.startswith("bytes="):
        return None
    ranges = value[len("bytes="):].strip()
    if "," in ranges:
        return None  # several ranges: answered with the whole entity, as HTTP allows
    first, dash, last = ranges.partition("-")
    if not dash:
        return None
    first, last = first.strip(), last.strip()
    if first == "":
        if not last.isdigit():
            return None
        length = int(last)
        if length == 0 or size == 0:
            return "unsatisfiable"
        return max(0, size - length), size - 1
    if not first.isdigit() or (last and not last.isdigit()):
        return None
    first = int(first)
    if last and int(last) < first:
        return None  # invalid: ignored
    if first >= size:
        return "unsatisfiable"
    last_value = int(last) if last else size - 1
    return first, min(last_value, size - 1)


def _if_range_holds(value, etag, last_modified):
    """RFC 9110 13.1.5: an entity-tag matches only by strong comparison; a date only exactly."""
    if value is None:
        return True
    value = value.strip()
    if value.startswith('"') or value.startswith("W/"):
        return etag is not None and not etag.startswith("W/") and not value.startswith("W/") and value == etag
    return last_modified is not None and value == last_modified


def _plan_response(entity, request, fault):
    etag = fault.get("etag", entity.etag)
    last_modified = fault.get("last_modified", entity.last_modified)
    data = entity.data if entity.data is not None else memoryview(b"")
    size = len(data)
    if request.target.split("?")[0] != entity.path or entity.data is None:
        plan = _Plan(404, body=b"not found\n")
    elif request.method not in ("GET", "HEAD"):
        plan = _Plan(405, body=b"")
    else:
        plan = _entity_response(request, fault, data, size, etag, last_modified)
    if "body" in fault:
        plan.body = fault["body"]
    if fault.get("extra_bytes"):
        plan.body = bytes(plan.body) + b"\xAA" * fault["extra_bytes"]
    headers = [("Date", email.utils.formatdate(usegmt=True))] + plan.headers
    headers.append(("Content-Length", str(len(plan.body))))
    for name, value in fault.get("headers", {}).items():
        headers = [(k, v) for k, v in headers if k.lower() != name.lower()]
        if value is not None:
            headers.append((name, value))
    headers += [tuple(pair) for pair in fault.get("added_headers", [])]
    if fault.get("range_unit"):
        headers = [(k, fault["range_unit"] + v[len("bytes"):] if k == "Content-Range" else v) for k, v in headers]
    if fault.get("chunked"):
        headers = [(k, v) for k, v in headers if k.lower() != "content-length"] + [("Transfer-Encoding", "chunked")]
    length = next((v for k, v in headers if k.lower() == "content-length"), None)
    if length != str(len(plan.body)) or fault.get("close"):
        plan.close = True  # the body's end is the connection's end
    plan.headers = headers
    return plan


def _entity_response(request, fault, data, size, etag, last_modified):
    validators = []
    if etag is not None:
        validators.append(("ETag", etag))
    if last_modified is not None:
        validators.append(("Last-Modified", last_modified))
    common = [("Content-Type", "application/x-7z-compressed"), ("Accept-Ranges", "bytes")] + validators
    wanted = _parse_range(request.header("Range"), size)
    if wanted is not None and not _if_range_holds(request.header("If-Range"), etag, last_modified):
        wanted = None
    status = fault.get("status")
    if status is None:
        status = 200 if wanted is None else 416 if wanted == "unsatisfiable" else 206
    if status == 200:
        return _Plan(200, common, data)
    if status == 206:
        first, last = wanted if isinstance(wanted, tuple) else (0, size - 1)
        return _Plan(206, common + [("Content-Range", f"bytes {first}-{last}/{size}")], data[first:last + 1])
    if status == 416:
        return _Plan(416, [("Content-Range", f"bytes */{size}")] + validators, b"")
    return _Plan(status, [("Content-Type", "text/plain")], f"status {status}\n".encode())
