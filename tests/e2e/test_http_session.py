"""HttpSession and the response checks against the real test origin, directly and through the
CONNECT proxy, by way of http_session_probe (one exchange per run, results printed)."""

import os
import subprocess
import time

import pytest

from release_version import USER_AGENT
SMALL = "qf-small"  # the probe is built with these settings


@pytest.fixture
def small(variant, origin):
    settings = variant(SMALL)
    origin.serve(settings.payload)
    return settings


@pytest.fixture(params=["direct", "proxy"])
def route(request, origin, small):
    """The environment of the probe for one way to the origin."""
    if request.param == "direct":
        return origin.client_env()
    proxy = request.getfixturevalue("proxy")
    return proxy.client_env()


def probe(build_dir, env, *args, timeout=60):
    """Runs the probe; returns (lines as {key: value}, seconds taken)."""
    program = os.path.join(build_dir, "probes", "http_session_probe")
    started = time.monotonic()
    done = subprocess.run([program, *map(str, args)], env=env, capture_output=True, text=True,
                          timeout=timeout, check=True)
    elapsed = time.monotonic() - started
    result = {"lines": done.stdout.splitlines()}
    for line in done.stdout.splitlines():
        key, _, value = line.partition(" ")
        result[key] = value
    assert result.get("open-handles") == "0", done.stdout  # every handle closed on every path
    return result, elapsed


def failure(category, code, retryable):
    return f"{category} {code} {1 if retryable else 0}"


# ---- the request as the origin received it --------------------------------------------------

FIXED = "Accept-Encoding: identity\r\nCache-Control: no-cache\r\n"


@pytest.mark.parametrize("args, block", [
    (["--offset", 0], FIXED),
    (["--offset", 1048576, "--validator", "abc"], FIXED + "Range: bytes=1048576-\r\nIf-Range: abc\r\n"),
    (["--closed", 0, 0], FIXED + "Range: bytes=0-0\r\n"),
    (["--closed", 0, 0, "--validator", "abc"], FIXED + "Range: bytes=0-0\r\nIf-Range: abc\r\n"),
    (["--closed", 1048575, 1048575], FIXED + "Range: bytes=1048575-1048575\r\n"),
])
def test_header_block_as_received(build_dir, origin, route, args, block):
    probe(build_dir, route, *args)
    [request] = origin.requests()
    assert request.request_line == f"GET {origin.path} HTTP/1.1"
    assert request.header_block() == block
    # WinHTTP's own lines and nothing else: no Accept, no content coding of its own.
    assert [name.lower() for name in request.header_names()[:2]] == ["host", "user-agent"]
    assert request.header("Host") == "downloads.quorvane.test"
    assert request.header("User-Agent") == USER_AGENT


def test_proxy_sees_connect_to_download_host(build_dir, origin, proxy, small):
    result, _ = probe(build_dir, proxy.client_env(), "--offset", 0)
    assert result["status"] == "200"
    [connect] = proxy.connects()
    assert connect.request_line == "CONNECT downloads.quorvane.test:443 HTTP/1.1"


# ---- statuses ---------------------------------------------------------------------------------

@pytest.mark.parametrize("status, retryable", [
    (408, True), (429, True), (500, True), (503, True), (404, False), (499, False), (301, False),
])
def test_fail_for_status(build_dir, origin, small, status, retryable):
    headers = {"Location": "https://downloads.quorvane.test/elsewhere.7z"} if status == 301 else {}
    origin.script([{"status": status, "headers": headers}])
    result, _ = probe(build_dir, origin.client_env(), "--offset", 0, "--fail-for-status")
    assert result["status"] == str(status)
    assert result["failure"] == failure(3, 100000 + status, retryable)
    assert len(origin.requests()) == 1  # a redirect is never followed


def test_query_headers_length_protocol(build_dir, origin, small):
    result, _ = probe(build_dir, origin.client_env(), "--closed", 0, 99, "--query-protocol")
    wchar = 4  # bytes per WCHAR on this platform; the length protocol counts bytes
    content_length = [line for line in result["lines"] if line.startswith("query 5 ")]
    assert content_length == [
        f"query 5 0 122 {(3 + 1) * wchar}",   # "100" and its NUL
        f"query 5 1 0 {3 * wchar}",           # success reports the text without the NUL
        f"query 5 0 122 {(3 + 1) * wchar}",   # one byte short: the full size again
    ]
    assert [line for line in result["lines"] if line.startswith("query 29 ")] == ["query 29 0 12150 0"]
    assert result["query-number"] == "0 122 4"


# ---- checkRangedResponse ---------------------------------------------------------------------

BAD_RANGE = {"Content-Range": "bytes 1-100/1048576"}
BAD_LENGTH = {"Content-Length": "99"}
GZIP = {"Content-Encoding": "gzip"}


@pytest.mark.parametrize("headers, outcome", [
    ({**BAD_RANGE, **BAD_LENGTH, **GZIP}, failure(3, 200001, False)),
    ({**BAD_LENGTH, **GZIP}, failure(3, 200003, False)),
    (GZIP, failure(3, 200005, False)),
    ({"Content-Encoding": "IDENTITY"}, None),
    ({"Content-Length": None}, None),
    ({"Content-Range": None}, failure(3, 200001, False)),
    ({"Content-Range": "bytes 0-99/1048577"}, failure(3, 200001, False)),
    ({"Content-Range": "bytes 0-98/1048576"}, failure(3, 200001, False)),
    ({"Content-Length": "+100"}, failure(3, 200003, False)),
])
def test_check_ranged_response(build_dir, origin, small, headers, outcome):
    origin.script([{"headers": headers}])
    result, _ = probe(build_dir, origin.client_env(), "--isolated", "--closed", 0, 99, "--check")
    assert result["status"] == "206"
    if outcome is None:
        assert "check" in result and "failure" not in result
    else:
        assert result["failure"] == outcome


# ---- extractValidator ------------------------------------------------------------------------

LM = "Tue, 01 Dec 2026 10:00:00 GMT"


@pytest.mark.parametrize("etag, last_modified, expected", [
    ('"abc"', LM, '"abc"'),
    ('W/"abc"', LM, LM),
    ('w/"abc"', LM, 'w/"abc"'),
    ('"caf\xe9"', LM, LM),
    (None, LM, LM),
    ('W/"abc"', None, ""),
    (None, None, ""),
])
def test_extract_validator(build_dir, origin, small, etag, last_modified, expected):
    origin.serve(small.payload, etag=etag, last_modified=last_modified)
    result, _ = probe(build_dir, origin.client_env(), "--offset", 0, "--extract")
    assert result["validator"] == expected


# ---- pools -------------------------------------------------------------------------------------

def test_isolated_pool_refused_is_parallel_unavailable(build_dir, origin, small):
    env = {**origin.client_env(), "W32_WINHTTP_REFUSE_ISOLATED_POOL": "1"}
    result, _ = probe(build_dir, env, "--isolated", "--closed", 0, 0)
    assert "parallel-unavailable" in result and "failure" not in result
    assert origin.requests() == []
    result, _ = probe(build_dir, env, "--offset", 0)  # the shared pool is still fine
    assert result["status"] == "200"


def test_shared_pool_reuses_its_connection(build_dir, origin, small, tmp_path):
    result, _ = probe(build_dir, origin.client_env(), "--repeat", 2, "--offset", 0, "--body-out", tmp_path / "b")
    assert result["lines"].count(f"body {small.size}") == 2
    assert [r.connection for r in origin.requests()] == [1, 1]


def test_isolated_pools_have_connections_of_their_own(build_dir, origin, small, tmp_path):
    result, _ = probe(build_dir, origin.client_env(), "--isolated", "--repeat", 2, "--closed", 0, 99,
                      "--body-out", tmp_path / "b")
    assert result["lines"].count("body 100") == 2
    assert [r.connection for r in origin.requests()] == [1, 2]


def test_parallel_sessions_on_threads(build_dir, origin, route, small, tmp_path):
    out = tmp_path / "body"
    result, _ = probe(build_dir, route, "--isolated", "--threads", 4, "--closed", 0, small.size - 1, "--check",
                      "--body-out", out)
    for part in range(4):
        assert f"part {part} check ok" in result["lines"], result["lines"]
    assert out.read_bytes() == open(small.payload, "rb").read()
    requests = origin.requests()
    assert sorted(r.header("Range") for r in requests) == sorted(
        f"bytes={small.size * i // 4}-{small.size * (i + 1) // 4 - 1}" for i in range(4))
    assert len({r.connection for r in requests}) == 4


# ---- bodies ------------------------------------------------------------------------------------

@pytest.mark.parametrize("read_size", [65536, 1000, 1 << 20])
def test_body_arrives_whole(build_dir, origin, route, small, tmp_path, read_size):
    out = tmp_path / "body"
    result, _ = probe(build_dir, route, "--offset", 0, "--body-out", out, "--read-size", read_size)
    assert result["body"] == str(small.size)
    assert out.read_bytes() == open(small.payload, "rb").read()


def test_resumed_range_body(build_dir, origin, small, tmp_path):
    out = tmp_path / "body"
    etag = '"' + small.digest[:16] + '"'  # the origin's tag for this payload
    result, _ = probe(build_dir, origin.client_env(), "--offset", 1000000, "--validator", etag, "--body-out", out)
    assert result["status"] == "206"
    assert out.read_bytes() == open(small.payload, "rb").read()[1000000:]


def test_encoded_body_is_not_decoded(build_dir, origin, small, tmp_path):
    out = tmp_path / "body"
    origin.script([{"headers": {"Content-Encoding": "gzip"}}])
    result, _ = probe(build_dir, origin.client_env(), "--offset", 0, "--body-out", out)
    assert out.read_bytes() == open(small.payload, "rb").read()


def test_cut_body_fails_on_read(build_dir, origin, small, tmp_path):
    origin.script([{"cut_after": 5000}])
    result, _ = probe(build_dir, origin.client_env(), "--offset", 0, "--body-out", tmp_path / "body")
    assert result["status"] == "200"
    assert result["failure"] == failure(3, 12030, True)


def test_slow_body_completes(build_dir, origin, small, tmp_path):
    origin.script([{"rate": 4 * 1024 * 1024}])
    result, _ = probe(build_dir, origin.client_env(), "--offset", 0, "--body-out", tmp_path / "body")
    assert result["body"] == str(small.size)


# ---- TLS and network faults ----------------------------------------------------------------------

@pytest.mark.parametrize("fault", [{"cert": "untrusted"}, {"cert": "wrong-name"}, {"tls": "1.3"},
                                   {"tls": "1.1"}])
def test_tls_refused(build_dir, origin, route, fault):
    origin.script([fault])
    result, _ = probe(build_dir, route, "--offset", 0)
    assert result["failure"] == failure(3, 12175, True)
    assert origin.requests() == []


def test_test_ca_is_trusted_only_through_ssl_cert_file(build_dir, origin, route):
    env = {key: value for key, value in route.items() if key != "SSL_CERT_FILE"}
    result, _ = probe(build_dir, env, "--offset", 0)
    assert result["failure"] == failure(3, 12175, True)


def test_closed_port_directly(build_dir, origin, small, closed_port):
    env = {**origin.client_env(), "W32_WINHTTP_CONNECT_TO": f"downloads.quorvane.test:443:127.0.0.1:{closed_port}"}
    result, _ = probe(build_dir, env, "--offset", 0)
    assert result["failure"] == failure(3, 12029, True)


def test_closed_port_behind_proxy(build_dir, origin, proxy, small, closed_port):
    proxy.upstream = ("127.0.0.1", closed_port)
    result, _ = probe(build_dir, proxy.client_env(), "--offset", 0)
    assert result["failure"] == failure(3, 12029, True)
    assert [c.status for c in proxy.connects()] == [502]


def test_closed_proxy_port(build_dir, origin, small, closed_port):
    env = {**origin.client_env(), "https_proxy": f"http://127.0.0.1:{closed_port}"}
    result, _ = probe(build_dir, env, "--offset", 0)
    assert result["failure"] == failure(3, 12029, True)


@pytest.mark.parametrize("fault, status", [
    ({"stall_before_headers_ms": 9000}, None),
    ({"stall_ms": 9000, "stall_at": 65536}, "200"),
])
def test_stall_times_out_after_receive_timeout(build_dir, origin, route, small, tmp_path, fault, status):
    origin.script([fault])
    result, elapsed = probe(build_dir, route, "--offset", 0, "--body-out", tmp_path / "body")
    assert result.get("status") == status
    assert result["failure"] == failure(3, 12002, True)
    assert 4.0 <= elapsed < 8.5  # the 5 s receive timeout, not the stall's end


def test_stalled_handshake_ends_with_the_connect_timeout(build_dir, origin, small):
    # libcurl bounds resolving, connecting and the TLS handshake together by the resolve plus
    # connect timeouts (5 s + 10 s).
    origin.script([{"stall_handshake_ms": 30000}])
    result, elapsed = probe(build_dir, origin.client_env(), "--isolated", "--closed", 0, 0)
    assert result["failure"] == failure(3, 12002, True)
    assert elapsed < 25


# ---- connections after a broken exchange ------------------------------------------------------

FRAMED_BODY = bytes(range(256)) * 256  # 64 KiB


@pytest.mark.parametrize("first_fault, first_row, reused", [
    # the later length ends libcurl's body early: cut short, and the rest of the body is still on
    # that connection, so it is closed
    ({"added_headers": [["Content-Length", "1000"]]}, "fail|12030|bytes=1000", False),
    # the same length twice frames the body as one: the connection goes on
    ({"added_headers": [["Content-Length", str(len(FRAMED_BODY))]]}, f"ok|bytes={len(FRAMED_BODY)}", True),
    ({}, f"ok|bytes={len(FRAMED_BODY)}", True),
], ids=["two-lengths-later-shorter", "two-equal-lengths", "plain"])
def test_a_connection_is_reused_only_after_an_exchange_that_ended_in_its_framing(
        build_dir, origin, tmp_path, first_fault, first_row, reused):
    """conformance/winhttp_response_probe on the POSIX platform: two GETs in one process; the second one
    finds the first one's connection in the pool only when the first body ended where its
    framing said."""
    body = tmp_path / "framed.bin"
    body.write_bytes(FRAMED_BODY)
    origin.serve(str(body), url_path="/framed.bin", etag='"framed-v1"')
    origin.script([dict(first_fault, match=lambda r: r.target.endswith("?first"))])
    program = os.path.join(build_dir, "conformance", "winhttp_response_probe")
    done = subprocess.run([program, origin.host, "/framed.bin?first", "/framed.bin?second"], env=origin.client_env(),
                          capture_output=True, text=True, timeout=60, check=True)
    first, second = done.stdout.splitlines()
    assert first.endswith(first_row), first
    assert second == f"/framed.bin?second|ok|length={len(FRAMED_BODY)}|ok|bytes={len(FRAMED_BODY)}"
    connections = [request.connection for request in origin.requests()]
    assert len(connections) == 2 and (connections[0] == connections[1]) == reused, connections
