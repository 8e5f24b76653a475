"""Hostile and broken origins: certificates that must be refused, TLS versions other than 1.2,
plain HTTP where TLS is expected, a redirect to another host, a body that never comes, one that
trickles, and more bytes than were asked for. Each row: the exit code, the last line and the
files left in the cache directory."""
import os
import pathlib
import socket
import subprocess
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

from origin import DEFAULT_LAST_MODIFIED, Origin
from pki import TestPki
from support.download_run import CacheDir, check_complete

SMALL, LARGE = "qf-small", "qf-8m"
ETAG = '"tls-matrix-v1"'
OTHER_HOST = "elsewhere.quorvane.test"
SECURE_FAILURE = 12175    # ERROR_WINHTTP_SECURE_FAILURE
TIMEOUT = 12002           # ERROR_WINHTTP_TIMEOUT
CONNECTION_ERROR = 12030  # ERROR_WINHTTP_CONNECTION_ERROR
INVALID_RESPONSE = 12152  # ERROR_WINHTTP_INVALID_SERVER_RESPONSE
HEAD_BOUND = 10           # WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT as the program sets it, in seconds
CANCELLED = 1223
ENOUGH = 10               # connection faults for every attempt a run may make

# The files a run leaves when it failed before or during a body.
BEFORE_BODY = ["download.lock", "payload.part", "status.txt"]
DURING_BODY = ["download.lock", "payload.part", "status.txt", "validator.txt"]
SEGMENTS = ["download.lock", "segment-0.part", "segment-1.part", "segment-2.part", "segment-3.part",
            "segments.validator.txt", "status.txt"]

CA_CONFIG = """[ca]
default_ca = test
[test]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = anything
unique_subject = no
[anything]
commonName = supplied
"""


class MatrixPki(TestPki):
    """The shared test certificates and one more: the download host's, expired a long time ago."""

    def __init__(self, directory):
        super().__init__(directory)
        d = pathlib.Path(directory)
        (d / "ca.cnf").write_text(CA_CONFIG)
        (d / "index.txt").write_text("")
        (d / "serial").write_text("1000\n")
        (d / "expired.ext").write_text(f"subjectAltName=DNS:{self.host}\nbasicConstraints=CA:FALSE\n"
                                       "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n")
        run = dict(cwd=directory, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        subprocess.run(["openssl", "req", "-new", *self.key_options,
                        "-nodes", "-keyout", "expired.key", "-out", "expired.csr", "-subj", f"/CN={self.host}"], **run)
        subprocess.run(["openssl", "ca", "-batch", "-config", "ca.cnf", "-cert", "test-ca.pem", "-keyfile",
                        "test-ca.key", "-in", "expired.csr", "-out", "expired.pem", "-extfile", "expired.ext",
                        "-startdate", "20200101000000Z", "-enddate", "20200201000000Z", "-notext"], **run)
        self.expired = type(self.server)(str(d / "expired.pem"), str(d / "expired.key"))

    def pair(self, kind):
        return self.expired if kind == "expired" else super().pair(kind)


@pytest.fixture(scope="module")
def matrix_pki(tmp_path_factory):
    return MatrixPki(str(tmp_path_factory.mktemp("matrix-pki")))


@pytest.fixture
def tls_origin(matrix_pki):
    with Origin(matrix_pki) as server:
        yield server


class Listener:
    """A loopback port that only counts the connections it gets: another host must get none."""

    def __init__(self):
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.accepted = 0
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted += 1
            conn.close()

    def close(self):
        self.sock.close()


class PlainHttp:
    """A plain HTTP server that serves the payload where the program expects TLS."""

    def __init__(self, payload):
        data = pathlib.Path(payload).read_bytes()
        self.requests = []
        outer = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                outer.requests.append(self.requestline)
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def scenario(tmp_path, build_dir, tls_origin, variant):
    """scenario(variant_name, env_extra) -> (cache, origin), the origin serving that payload."""
    def make(name, connect_to=None, partial=0):
        v = variant(name)
        # Every run also proves that it closed all its handles but the lock and the event.
        env = dict(tls_origin.client_env(), W32_HANDLE_CHECK="1")
        if connect_to:
            env["W32_WINHTTP_CONNECT_TO"] = connect_to
        cache = CacheDir(tmp_path, v, env)
        tls_origin.serve(v.payload, url_path=v.url_path, etag=ETAG, last_modified=DEFAULT_LAST_MODIFIED)
        if partial:
            cache.plant("payload.part", cache.payload[:partial])
            cache.plant("validator.txt", ETAG.encode())
        return cache
    return make


def last(result):
    return (result.last.stage, result.last.code) if result.lines else None


def check_row(cache, result, exit_code, last_line, files):
    assert result.exit_code == exit_code, result.lines
    stage, code = last_line
    assert last(result) == (stage, cache.expected_code(code)), result.lines
    assert cache.files() == files
    if "payload.part" in files:  # whatever stayed is the start of the payload, for the next run
        kept = cache.read("payload.part")
        assert kept == cache.payload[:len(kept)]


def retried(cache, result, code):
    code = cache.expected_code(code)
    return [line.code for line in result.lines if line.stage == "retrying"] == [code, code]


# ---- certificates and protocol versions: refused on every attempt ---------------------------

@pytest.mark.parametrize("fault", [{"cert": "untrusted"}, {"cert": "expired"}, {"cert": "wrong-name"},
                                   {"tls": "1.3"}, {"tls": "1.1"}],
                         ids=["untrusted issuer", "expired", "wrong name", "TLS 1.3 only", "TLS 1.1 only"])
def test_refused_handshake(scenario, tls_origin, fault):
    cache = scenario(SMALL)
    tls_origin.script([fault] * ENOUGH)
    result = cache.run()
    check_row(cache, result, 3, ("error", SECURE_FAILURE), BEFORE_BODY)
    assert retried(cache, result, SECURE_FAILURE)
    assert tls_origin.requests() == [], "no request may cross a refused handshake"
    assert tls_origin.connection_count() == 3, "one connection per attempt"
    assert cache.read("payload.part") == b""


def test_plain_http_on_443(scenario, variant):
    plain = PlainHttp(variant(SMALL).payload)
    try:
        cache = scenario(SMALL, connect_to=f"downloads.quorvane.test:443:127.0.0.1:{plain.port}")
        result = cache.run()
    finally:
        plain.close()
    check_row(cache, result, 3, ("error", SECURE_FAILURE), BEFORE_BODY)
    assert plain.requests == [], "nothing may be sent in the clear"


# ---- answers that must not be followed or believed ------------------------------------------

def test_redirect_to_another_host(scenario, tls_origin):
    elsewhere = Listener()
    try:
        cache = scenario(SMALL, connect_to=None)
        cache.env["W32_WINHTTP_CONNECT_TO"] += f",{OTHER_HOST}:443:127.0.0.1:{elsewhere.port}"
        tls_origin.script([{"status": 302, "headers": {"Location": f"https://{OTHER_HOST}/payload.7z"},
                            "times": None}])
        result = cache.run()
    finally:
        elsewhere.close()
    check_row(cache, result, 3, ("error", 100302), BEFORE_BODY)
    assert len(tls_origin.requests()) == 1, "a 3xx is final: no retry"
    assert elsewhere.accepted == 0, "the redirect was followed"


def test_server_closes_after_the_headers(scenario, tls_origin):
    cache = scenario(SMALL)
    tls_origin.script([{"cut_after": 0, "times": None}])
    result = cache.run()
    # The connection ends before the announced length: the read fails, as WinHTTP's does.
    check_row(cache, result, 3, ("error", CONNECTION_ERROR), DURING_BODY)
    assert retried(cache, result, CONNECTION_ERROR)
    assert len(tls_origin.requests()) == 3
    assert cache.read("payload.part") == b""


def test_trickle_below_the_receive_timeout_ends_within_its_attempts(scenario, tls_origin):
    """One byte, then one more only after the receive timeout: each attempt's read times out."""
    cache = scenario(SMALL)
    tls_origin.script([{"rate": 1000.0 / 6500, "times": None}])
    started = time.monotonic()
    result = cache.run()
    elapsed = time.monotonic() - started
    check_row(cache, result, 3, ("error", TIMEOUT), DURING_BODY)
    assert retried(cache, result, TIMEOUT)
    assert len(tls_origin.requests()) == 3
    assert elapsed < 60, "each read must end at its receive timeout"  # 3 x 5 s and the pauses


def test_trickle_of_one_byte_a_second_is_read_and_can_be_cancelled(scenario, tls_origin):
    """Every read returns with its byte, so the run goes on (its body limit is 30 minutes) and
    the installer's cancellation ends it within a read."""
    cache = scenario(SMALL)
    tls_origin.script([{"rate": 1, "times": None}])
    running = cache.start()
    running.wait_for_stage("downloading")
    part = cache.path / "payload.part"
    time.sleep(4)
    grown = part.stat().st_size
    assert grown >= 2, "the trickle's bytes must arrive read by read"
    cancelled_at = time.monotonic()
    cache.cancel()
    result = running.finish()
    assert result.ended_at - cancelled_at < 3, "a read must not outlast its byte"
    check_row(cache, result, 2, ("cancelled", CANCELLED), DURING_BODY)
    assert "retrying" not in result.stages


# ---- more than was asked for ----------------------------------------------------------------

def test_fresh_answer_longer_than_announced(scenario, tls_origin):
    """Content-Length counts the extra bytes: it is not the payload's size."""
    cache = scenario(SMALL)
    tls_origin.script([{"extra_bytes": 10}])
    result = cache.run()
    check_row(cache, result, 3, ("error", 200003), ["download.lock", "payload.part", "status.txt"])
    assert len(tls_origin.requests()) == 1


def test_resumed_range_longer_than_asked(scenario, tls_origin):
    """A 206 that runs past the end, close-delimited: the overlong block is never written."""
    cache = scenario(SMALL, partial=100000)
    tls_origin.script([{"extra_bytes": 10, "headers": {"Content-Length": None}}])
    result = cache.run()
    check_row(cache, result, 4, ("error", 200004), DURING_BODY)
    assert tls_origin.requests()[0].header("Range") == "bytes=100000-"
    assert len(cache.read("payload.part")) >= 100000  # a prefix, so no extra byte in the file


def test_resumed_range_that_ends_early_and_runs_past_it(scenario, tls_origin):
    """A 206 whose Content-Range ends before the payload does, with 10 bytes past that end: the
    overlong block is refused by the range's length, since the payload's size would still
    allow it, and never written."""
    cache = scenario(SMALL, partial=100000)
    body = cache.payload[100000:200000] + b"\xAA" * 10
    tls_origin.script([{"body": body, "headers": {"Content-Range": f"bytes 100000-199999/{cache.size}",
                                                  "Content-Length": None}}])
    result = cache.run()
    check_row(cache, result, 4, ("error", 200004), DURING_BODY)
    kept = cache.read("payload.part")
    assert 100000 <= len(kept) <= 200000  # a prefix (checked by check_row): no byte past the range


def test_segment_longer_than_its_range(scenario, tls_origin):
    cache = scenario(LARGE)
    tls_origin.script([{"match": lambda r: r.header("Range") != "bytes=0-0", "times": None, "extra_bytes": 10,
                        "headers": {"Content-Length": None}}])
    result = cache.run()
    check_row(cache, result, 4, ("error", 200004), SEGMENTS)
    for index in range(4):
        kept = cache.read(f"segment-{index}.part")
        start = index * (cache.size // 4)
        assert kept == cache.payload[start:start + len(kept)] and len(kept) <= cache.size // 4


def test_fresh_answer_longer_than_the_payload(scenario, tls_origin):
    """A close-delimited 200 that runs past the payload's size: the overlong block is not written."""
    cache = scenario(SMALL)
    tls_origin.script([{"extra_bytes": 10, "headers": {"Content-Length": None}}])
    result = cache.run()
    check_row(cache, result, 4, ("error", 200004), DURING_BODY)  # no extra byte in the file


def test_probe_answer_longer_than_one_byte(scenario, tls_origin):
    """Two bytes for the one-byte probe arrive in its first read: not the byte asked for."""
    cache = scenario(LARGE)
    tls_origin.script([{"match": {"Range": "bytes=0-0"}, "extra_bytes": 1, "headers": {"Content-Length": None},
                        "times": None}])
    result = cache.run()
    check_row(cache, result, 3, ("error", 38), ["download.lock", "status.txt"])
    assert retried(cache, result, 38)
    assert [r.header("Range") for r in tls_origin.requests()] == ["bytes=0-0"] * 3


# ---- servers that say nothing ---------------------------------------------------------------

class Silent(Listener):
    """Accepts connections and never sends a byte, holding them open until closed."""

    def _accept(self):
        self.held = []
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted += 1
            self.held.append(conn)

    def close(self):
        super().close()
        for conn in getattr(self, "held", []):
            conn.close()


def test_no_answer_after_the_request(scenario, tls_origin):
    """The handshake completes, the headers never come: each attempt ends at the receive timeout."""
    cache = scenario(SMALL)
    tls_origin.script([{"stall_before_headers_ms": 8000, "times": None}])
    started = time.monotonic()
    result = cache.run()
    check_row(cache, result, 3, ("error", TIMEOUT), BEFORE_BODY)
    assert retried(cache, result, TIMEOUT)
    assert time.monotonic() - started < 60, "did not hang"


def test_head_trickled_line_by_line_is_bounded_then_retried(scenario, tls_origin):
    """A header line every 2 s keeps each receive within its timeout; the bound on the whole head
    ends the attempt, the next one gets a plain answer."""
    cache = scenario(SMALL)
    filler = {f"X-Filler-{n:02}": "trickled" for n in range(60)}  # 2 minutes of head at 2 s a line
    tls_origin.script([{"head_line_ms": 2000, "headers": filler}])
    result = cache.run(timeout=HEAD_BOUND + 60)
    check_row(cache, result, 0, ("complete", 0), ["download.lock", "payload.7z", "status.txt", "validator.txt"])
    retrying = [line for line in result.lines if line.stage == "retrying"]
    assert [(line.attempt, line.code) for line in retrying] == [(1, TIMEOUT)]
    # Checked as each line arrives: the attempt ends with the first line after the bound.
    head_time = retrying[0].at - result.lines[0].at
    assert HEAD_BOUND <= head_time < HEAD_BOUND + 2 + 1, head_time
    assert len(tls_origin.requests()) == 2
    print(f"trickled head ended after {head_time:.1f} s")


@pytest.mark.parametrize("interim, every_ms, retries", [
    (10, 100, []),                   # WinHTTP ignores up to ten informational responses
    (11, 500, [INVALID_RESPONSE]),   # one more, within the head's bound: not a response, so the attempt ends
])
def test_informational_responses_before_the_answer(scenario, tls_origin, interim, every_ms, retries):
    cache = scenario(SMALL)
    tls_origin.script([{"interim": interim, "interim_every_ms": every_ms}])
    result = cache.run()
    check_row(cache, result, 0, ("complete", 0), ["download.lock", "payload.7z", "status.txt", "validator.txt"])
    assert [line.code for line in result.lines if line.stage == "retrying"] == retries
    assert len(tls_origin.requests()) == 1 + len(retries)
    # The refused attempt ends before the body: the next one asks for everything again.
    assert [r.header("Range") for r in tls_origin.requests()] == [None] * (1 + len(retries))
    assert cache.read("payload.7z") == cache.payload


def test_accepts_and_never_shakes_hands(scenario):
    silent = Silent()
    try:
        cache = scenario(SMALL, connect_to=f"downloads.quorvane.test:443:127.0.0.1:{silent.port}")
        started = time.monotonic()
        result = cache.run()
        elapsed = time.monotonic() - started
    finally:
        silent.close()
    check_row(cache, result, 3, ("error", TIMEOUT), BEFORE_BODY)
    assert retried(cache, result, TIMEOUT)
    assert silent.accepted == 3
    assert elapsed < 90, "did not hang"


# ---- heads beyond WinHTTP's rules ---------------------------------------------------------------

HEADER_SIZE_OVERFLOW = 12182  # ERROR_WINHTTP_HEADER_SIZE_OVERFLOW


@pytest.mark.parametrize("fault, last_code, attempts, files", [
    # over WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE (64 KiB): refused before the body, every attempt
    ({"headers": {f"X-Filler-{n:02}": "f" * 1000 for n in range(70)}}, HEADER_SIZE_OVERFLOW, 3, BEFORE_BODY),
    # two lengths, the first not the payload's size: WinHTTP frames and reports by the first
    ({"headers": {"Content-Length": "1000"}, "added_headers": [["Content-Length", "SIZE"]]}, 200003, 1, BEFORE_BODY),
    # the first the payload's size, a later one shorter: a body that ends at the later one is cut short
    ({"added_headers": [["Content-Length", "1000"]]}, CONNECTION_ERROR, 3, DURING_BODY),
], ids=["head over 64 KiB", "two lengths, the first wrong", "two lengths, a later one shorter"])
def test_heads_beyond_the_rules(scenario, tls_origin, fault, last_code, attempts, files):
    cache = scenario(SMALL)
    fault = dict(fault, times=None)
    fault["added_headers"] = [[k, str(cache.size) if v == "SIZE" else v] for k, v in fault.get("added_headers", [])]
    tls_origin.script([fault])
    result = cache.run()
    check_row(cache, result, 3, ("error", last_code), files)
    assert len(tls_origin.requests()) == attempts


def test_a_connection_whose_framing_broke_is_not_used_again(scenario, tls_origin):
    """Two lengths cut the first attempt short at the later one; what the server sent past it is
    still on that connection, so the next attempt goes on a new one and completes."""
    cache = scenario(SMALL)
    tls_origin.script([{"added_headers": [["Content-Length", "1000"]]}])
    result = cache.run()
    check_complete(cache, result, attempt=2)
    assert [line.code for line in result.lines if line.stage == "retrying"] == [cache.expected_code(CONNECTION_ERROR)]
    first, second = tls_origin.requests()
    assert second.connection != first.connection
    assert second.header("Range") == "bytes=1000-"
