"""The test origin and proxy themselves: every transfer test relies on them answering as HTTP
defines, so their Range, If-Range and fault handling are checked here with a plain client."""

import socket
import ssl
import time

import pytest

LM = "Tue, 01 Dec 2026 10:00:00 GMT"


class Reply:
    def __init__(self, status, headers, body, closed):
        self.status, self.headers, self.body, self.closed = status, headers, body, closed

    def header(self, name):
        return self.headers.get(name.lower())


def _tls(origin, sock):
    ctx = ssl.create_default_context(cafile=origin.pki.ca_file)
    return ctx.wrap_socket(sock, server_hostname=origin.host)


def connect(origin, proxy=None):
    if proxy is None:
        return _tls(origin, socket.create_connection(("127.0.0.1", origin.port), timeout=20))
    sock = socket.create_connection(("127.0.0.1", proxy.port), timeout=20)
    sock.sendall(f"CONNECT {origin.host}:443 HTTP/1.1\r\nHost: {origin.host}:443\r\n\r\n".encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        answer += sock.recv(1)
    assert answer.startswith(b"HTTP/1.1 200"), answer
    return _tls(origin, sock)


def fetch(conn, origin, headers=(), method="GET", path=None):
    lines = [f"{method} {path or origin.path} HTTP/1.1", f"Host: {origin.host}", *headers]
    conn.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        assert chunk, "connection closed before the headers"
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    status_line, *fields = head.decode("latin-1").split("\r\n")
    parsed = {}
    for field in fields:
        name, _, value = field.partition(":")
        parsed[name.strip().lower()] = value.strip()
    length = int(parsed["content-length"]) if "content-length" in parsed else None
    closed = False
    while (length is None or len(body) < length) and method != "HEAD":
        try:
            chunk = conn.recv(65536)
        except (ConnectionError, ssl.SSLError):
            chunk = b""
        if not chunk:
            closed = True
            break
        body += chunk
    return Reply(int(status_line.split(" ")[1]), parsed, body, closed)


@pytest.fixture
def payload(variant, origin):
    v = variant("qf-small")
    origin.serve(v.payload)
    with open(v.payload, "rb") as f:
        return f.read()


@pytest.mark.parametrize("range_header, status, content_range, part", [
    ("bytes=0-0", 206, "bytes 0-0/1048576", slice(0, 1)),
    ("bytes=100-199", 206, "bytes 100-199/1048576", slice(100, 200)),
    ("bytes=1048000-", 206, "bytes 1048000-1048575/1048576", slice(1048000, None)),
    ("bytes=1048000-2000000", 206, "bytes 1048000-1048575/1048576", slice(1048000, None)),
    ("bytes=-10", 206, "bytes 1048566-1048575/1048576", slice(1048566, None)),
    ("bytes=1048576-", 416, "bytes */1048576", slice(0, 0)),
    ("bytes=1048576-1048600", 416, "bytes */1048576", slice(0, 0)),
    ("bytes=5-1", 200, None, slice(None)),
    ("bytes=0-1,5-6", 200, None, slice(None)),
    ("items=0-1", 200, None, slice(None)),
])
def test_ranges(origin, payload, range_header, status, content_range, part):
    reply = fetch(connect(origin), origin, [f"Range: {range_header}"])
    assert reply.status == status
    assert reply.header("content-range") == content_range
    assert reply.body == payload[part]


@pytest.mark.parametrize("etag, last_modified, if_range, honoured", [
    ('"v1"', LM, '"v1"', True),
    ('"v1"', LM, '"v2"', False),
    ('"v1"', LM, 'W/"v1"', False),   # weak tags never match If-Range
    ('W/"v1"', LM, 'W/"v1"', False),
    ('W/"v1"', LM, LM, True),        # a date matches an exactly equal Last-Modified
    ('"v1"', LM, "Tue, 01 Dec 2026 10:00:01 GMT", False),
    (None, None, LM, False),
    (None, LM, '"v1"', False),
])
def test_if_range(origin, payload, variant, etag, last_modified, if_range, honoured):
    origin.serve(variant("qf-small").payload, etag=etag, last_modified=last_modified)
    reply = fetch(connect(origin), origin, ["Range: bytes=10-19", f"If-Range: {if_range}"])
    assert (reply.status, len(reply.body)) == ((206, 10) if honoured else (200, len(payload)))
    assert reply.header("etag") == etag and reply.header("last-modified") == last_modified


def test_requests_are_recorded_per_connection(origin, payload):
    conn = connect(origin)
    fetch(conn, origin, ["X-One: 1"])
    fetch(conn, origin, ["Range: bytes=0-0"])
    fetch(connect(origin), origin)
    requests = origin.requests()
    assert [r.connection for r in requests] == [1, 1, 2]
    assert requests[0].headers == [("Host", origin.host), ("X-One", "1")]
    assert requests[1].header_block(skip=("host",)) == "Range: bytes=0-0\r\n"
    assert [r.status for r in requests] == [200, 206, 200]


def test_script_faults_apply_in_order_and_by_match(origin, payload):
    origin.script([
        {"match": {"Range": "bytes=0-0"}, "status": 503},
        {"headers": {"Content-Range": None, "ETag": '"other"', "Content-Encoding": "gzip"}, "times": 2},
    ])
    assert fetch(connect(origin), origin, ["Range: bytes=5-9"]).header("content-encoding") == "gzip"
    assert fetch(connect(origin), origin, ["Range: bytes=0-0"]).status == 503
    second = fetch(connect(origin), origin, ["Range: bytes=5-9"])
    assert second.header("content-range") is None and second.header("etag") == '"other"'
    assert fetch(connect(origin), origin, ["Range: bytes=5-9"]).header("content-encoding") is None


def test_changed_validator_fails_if_range(origin, payload):
    origin.script([{"etag": '"changed"'}])
    etag = '"' + origin.path.rsplit("/", 1)[1][:16] + '"'
    reply = fetch(connect(origin), origin, ["Range: bytes=0-9", f"If-Range: {etag}"])
    assert reply.status == 200 and reply.header("etag") == '"changed"'


def test_cut_extra_and_dropped_length(origin, payload):
    origin.script([{"cut_after": 1000}, {"extra_bytes": 5}, {"extra_bytes": 5, "headers": {"Content-Length": None}}])
    cut = fetch(connect(origin), origin)
    assert cut.closed and cut.body == payload[:1000]
    extra = fetch(connect(origin), origin, ["Range: bytes=0-9"])
    assert extra.header("content-length") == "15" and extra.body == payload[:10] + b"\xAA" * 5
    unframed = fetch(connect(origin), origin, ["Range: bytes=0-9"])
    assert unframed.closed and unframed.header("content-length") is None and len(unframed.body) == 15


@pytest.mark.parametrize("through_proxy", [False, True], ids=["direct", "proxy"])
def test_a_reset_after_the_body_comes_after_its_last_byte_even_for_a_slow_reader(origin, proxy, payload,
                                                                              through_proxy):
    """A reset discards what is still unsent: it waits until the reader holds the whole body, or
    "reset after the last byte" would be a cut body for a reader slower than the origin."""
    origin.script([{"headers": {"Content-Length": None}, "reset": True}])
    raw = socket.socket()
    raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)  # the origin's writes back up at once
    port = proxy.port if through_proxy else origin.port
    raw.settimeout(20)
    raw.connect(("127.0.0.1", port))
    if through_proxy:
        raw.sendall(f"CONNECT {origin.host}:443 HTTP/1.1\r\nHost: {origin.host}:443\r\n\r\n".encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            answer += raw.recv(1)
    conn = ssl.create_default_context(cafile=origin.pki.ca_file).wrap_socket(
        raw, server_hostname=origin.host, suppress_ragged_eofs=False)
    conn.sendall(f"GET {origin.path} HTTP/1.1\r\nHost: {origin.host}\r\n\r\n".encode())
    time.sleep(0.5)
    data = b""
    ended_by = None
    while ended_by is None:
        try:
            chunk = conn.recv(16384)
        except (ConnectionError, ssl.SSLError) as error:
            ended_by = type(error).__name__
            break
        if not chunk:
            ended_by = "end"
        data += chunk
        time.sleep(0.002)
    assert data.partition(b"\r\n\r\n")[2] == payload
    assert ended_by in ("ConnectionResetError", "SSLEOFError"), ended_by  # no clean end of TLS


def test_stall_and_rate(origin, payload):
    origin.script([{"stall_before_headers_ms": 600}, {"stall_ms": 600, "stall_at": 3}, {"rate": 2000}])
    for _ in range(2):
        started = time.monotonic()
        reply = fetch(connect(origin), origin, ["Range: bytes=0-9"])
        assert reply.body == payload[:10] and time.monotonic() - started >= 0.55
    started = time.monotonic()
    assert fetch(connect(origin), origin, ["Range: bytes=0-999"]).body == payload[:1000]
    assert time.monotonic() - started >= 0.3


@pytest.mark.parametrize("fault", [{"tls": "1.3"}, {"cert": "untrusted"}, {"cert": "wrong-name"}])
def test_connection_faults(origin, payload, fault):
    origin.script([fault])
    ctx = ssl.create_default_context(cafile=origin.pki.ca_file)
    ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    with pytest.raises(ssl.SSLError):
        ctx.wrap_socket(socket.create_connection(("127.0.0.1", origin.port), timeout=10),
                        server_hostname=origin.host)
    assert fetch(connect(origin), origin).status == 200  # the fault was for one connection only


def test_proxy_tunnels_and_records(origin, proxy, payload):
    reply = fetch(connect(origin, proxy), origin, ["Range: bytes=0-3"])
    assert reply.status == 206 and reply.body == payload[:4]
    [record] = proxy.connects()
    assert record.request_line == f"CONNECT {origin.host}:443 HTTP/1.1" and record.status == 200


def test_unknown_path_is_404(origin, payload):
    assert fetch(connect(origin), origin, path="/releases/other.7z").status == 404
