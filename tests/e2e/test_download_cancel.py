"""Cancellation through the installer's event: before the start, in the body and in a pause,
against servers that are slow in every part of the exchange, and while an answer is awaited."""
import datetime
import os
import socket
import threading
import time

import pytest

from support.download_run import BUILD_DIR, check_complete, check_failed
from support.download_scenario import download  # noqa: F401  (fixture)
from support.segments import PROBE_RANGE, segmented  # noqa: F401  (fixture)

SMALL, LARGE = "qf-small", "qf-8m"


def test_an_event_signalled_before_the_start_wins_over_a_finished_payload(download):
    s = download(SMALL)
    s.cache.plant("payload.7z", s.cache.payload)
    s.cache.cancel()
    result = s.cache.run()
    check_failed(s.cache, result, 2, "cancelled", 1223)
    assert [(line.stage, line.attempt) for line in result.lines] == [("verifying", 0), ("cancelled", 0)]
    assert s.cache.read("payload.7z") == s.cache.payload
    assert s.requests() == []


def test_an_event_signalled_before_a_fresh_start(download):
    s = download(SMALL)
    s.cache.cancel()
    result = s.cache.run()
    check_failed(s.cache, result, 2, "cancelled", 1223)
    assert [(line.stage, line.done, line.attempt) for line in result.lines] == [("cancelled", 0, 1)]
    assert s.requests() == []


@pytest.mark.parametrize("reset", ["--manual", "--auto"])
def test_a_signal_in_the_body_keeps_the_bytes_for_the_next_run(download, reset):
    # An automatic-reset event is consumed by the poll that sees it: that one notice suffices.
    s = download(SMALL, faults=[{"rate": 256 * 1024}, {}], reset=reset)
    running = s.cache.start()
    running.wait_for(lambda line: line.stage == "downloading" and line.done > 0)
    s.cache.cancel()
    result = running.finish()
    check_failed(s.cache, result, 2, "cancelled", 1223)
    assert "retrying" not in result.stages
    kept = len(s.cache.read("payload.part"))
    assert 0 < kept < s.cache.size
    assert result.last.done == kept
    assert s.cache.read("validator.txt") == s.etag.encode()

    s.cache.ctl("event", "reset", s.cache.event_name)
    again = s.cache.run()
    check_complete(s.cache, again, attempt=1)
    assert s.requests()[1].header("Range") == f"bytes={kept}-"


def test_a_signal_in_the_pause_is_noticed_within_a_step(download):
    s = download(SMALL, faults=[{"status": 503}, {}])
    running = s.cache.start()
    running.wait_for_stage("retrying")
    signalled = time.monotonic()
    s.cache.cancel()
    result = running.finish()
    check_failed(s.cache, result, 2, "cancelled", 1223)
    assert result.last.attempt == 1
    # The pause lasts 1 s; ending well before it proves the poll between its 100 ms steps.
    noticed = result.ended_at - signalled
    assert noticed < 0.9, noticed
    assert len(s.requests()) == 1
    print(f"cancellation in the pause: process ended {noticed * 1000:.0f} ms after the signal")


# ---- a cancel against slow servers -------------------------------------------------------------
#
# Each row holds the program in one place of the exchange, sets the event once that place is
# reached and measures until the process has ended. The bounds are generous (seconds, not the
# minutes that WinHTTP's defaults allow): while body bytes arrive, a read never waits for more
# than has come; before the body, the head is bounded as a whole at 10 s, and every other wait
# by its timeout (receive 5 s; connect 10 s with resolving 5 s).
BODY_BOUND = 3
HEAD_BOUND = 25
FILLERS = {f"X-Filler-{n:02}": "trickled" for n in range(60)}
TRICKLED_HEAD = "head one line every 4 s"

def _trickled_head(match):
    return [{"match": match, "head_line_ms": 4000, "headers": FILLERS, "times": None}]


def _segment_request(request):
    return request.header("Range") not in (None, PROBE_RANGE)


# The payload of 8 MiB runs four segments after its probe; every other row streams 1 MiB.
SEGMENTED_ROWS = {
    "probe's head one line every 4 s": _trickled_head({"Range": PROBE_RANGE}),
    "segments' heads one line every 4 s": _trickled_head(_segment_request),
}
SLOW_SERVERS = {
    # row: (faults, what must have happened before the cancel, bound in seconds)
    **{row: (faults, "request", HEAD_BOUND) for row, faults in SEGMENTED_ROWS.items()},
    "body one byte a second": ([{"rate": 1, "times": None}], "body", BODY_BOUND),
    "body slows to two bytes a second after 200000": (
        [{"rate": 2, "rate_from": 200000, "times": None}], "slow body", BODY_BOUND),
    TRICKLED_HEAD: ([{"head_line_ms": 4000, "headers": FILLERS, "times": None}], "request", HEAD_BOUND),
    "102 Processing every 4 s": ([{"interim": 30, "interim_every_ms": 4000, "times": None}], "request", HEAD_BOUND),
    "nothing before the head": ([{"stall_before_headers_ms": 60000, "times": None}], "request", HEAD_BOUND),
    "handshake held": ([{"stall_handshake_ms": 60000, "times": None}], "connection", HEAD_BOUND),
}


# Each measured latency, appended with the date and the core count of the run, so that the
# figures the documents give come from runs anyone can repeat (ctest -R test_download_cancel).
LATENCY_RESULTS = BUILD_DIR / "results" / "cancel_latency.tsv"


def record_latency(row, seconds):
    LATENCY_RESULTS.parent.mkdir(parents=True, exist_ok=True)
    new = not LATENCY_RESULTS.exists()
    with open(LATENCY_RESULTS, "a") as results:
        if new:
            results.write("utc\tcpus\tbuild\trow\tseconds from the cancel to the end\n")
        now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M")
        results.write(f"{now}\t{len(os.sched_getaffinity(0))}\t{BUILD_DIR.name}\t{row}\t{seconds:.2f}\n")


def _reached(s, running, what):
    """Waits until the exchange is where the row wants the cancel to land."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if what == "request" and s.origin.requests():
            return
        if what == "connection" and s.origin.connection_count() > 0:
            return
        if what in ("body", "slow body"):
            least = 200000 + 2 if what == "slow body" else 2
            if any(line.stage == "downloading" and line.done >= least for line in running.lines):
                return
        if running.process.poll() is not None:
            break
        time.sleep(0.05)
    raise AssertionError(f"the exchange never reached the {what}; lines: {running.lines}")


def cancel_when(s, what, settle=1.0):
    """Starts the run, cancels once `what` has happened and a moment has passed, and returns the
    result with the seconds from the cancel to the process's end."""
    running = s.cache.start()
    _reached(s, running, what)
    time.sleep(settle)
    cancelled_at = time.monotonic()
    s.cache.cancel()
    result = running.finish(timeout=120)
    return result, result.ended_at - cancelled_at


@pytest.mark.parametrize("row", list(SLOW_SERVERS))
def test_a_cancel_ends_the_run_within_seconds_whatever_the_server_does(download, row):
    faults, what, bound = SLOW_SERVERS[row]
    s = download(LARGE if row in SEGMENTED_ROWS else SMALL, faults=faults)
    result, latency = cancel_when(s, what)
    print(f"{row}: ended {latency:.2f} s after the cancel")
    record_latency(row, latency)
    assert latency < bound, f"{row}: {latency:.1f} s"
    check_failed(s.cache, result, 2, "cancelled", 1223)
    assert "retrying" not in result.stages, "no retry may be shown after the event was set"
    if row not in SEGMENTED_ROWS:
        kept = s.cache.read("payload.part")
        assert kept == s.cache.payload[:len(kept)]


@pytest.mark.parametrize("proxy_kind", ["silent", "full backlog"])
def test_a_cancel_ends_the_run_while_the_proxy_says_nothing(download, proxy_kind):
    """The proxy accepts the connection and never answers the CONNECT, or never accepts it at
    all (its backlog is full, so the handshake's SYN goes unanswered)."""
    listener = socket.create_server(("127.0.0.1", 0), backlog=0)
    held = []
    if proxy_kind == "full backlog":
        # One connection fills the queue of a listener that never accepts.
        held.append(socket.create_connection(listener.getsockname()))
    else:
        threading.Thread(target=lambda: held.append(listener.accept()[0]), daemon=True).start()
    try:
        s = download(SMALL)
        for name in ("https_proxy", "HTTPS_PROXY"):
            s.cache.env.pop(name, None)
        s.cache.env["https_proxy"] = f"http://127.0.0.1:{listener.getsockname()[1]}"
        running = s.cache.start()
        running.wait_for_stage("connecting")
        time.sleep(1.5)
        cancelled_at = time.monotonic()
        s.cache.cancel()
        result = running.finish(timeout=120)
    finally:
        for conn in held:
            conn.close()
        listener.close()
    latency = result.ended_at - cancelled_at
    print(f"proxy {proxy_kind}: ended {latency:.2f} s after the cancel")
    record_latency(f"proxy {proxy_kind}", latency)
    assert latency < HEAD_BOUND, latency
    check_failed(s.cache, result, 2, "cancelled", 1223)
    assert "retrying" not in result.stages
    assert s.requests() == []


# ---- a cancel while a response is awaited ------------------------------------------------------
#
# The answer comes after the cancel, and would change the files if it were acted on: a 200 for
# a resumed single stream empties "payload.part", and a probe answered 200 discards the part
# files. The run must see the cancel as soon as the request returns.

def test_a_cancel_while_the_single_streams_answer_is_awaited_keeps_the_partial_file(download):
    s = download(SMALL, faults=[{"stall_before_headers_ms": 2500, "etag": '"another-entity"'}])
    kept = s.cache.payload[:300000]
    s.cache.plant("payload.part", kept)
    s.cache.plant("validator.txt", s.etag.encode())
    result, _ = cancel_when(s, "request", settle=0.2)
    check_failed(s.cache, result, 2, "cancelled", 1223)
    assert result.stages == ["connecting", "cancelled"]
    assert s.cache.read("payload.part") == kept
    assert s.cache.read("validator.txt") == s.etag.encode()
    assert len(s.requests()) == 1


def test_a_cancel_while_the_probes_answer_is_awaited_keeps_the_part_files(segmented):
    s = segmented(LARGE)
    s.origin.script([{"match": {"Range": PROBE_RANGE}, "stall_before_headers_ms": 2500, "status": 200}])
    s.plant_segments([1000, 2000, None, 3000])
    before = {name: s.cache.read(name) for name in s.cache.files() if name != "download.lock"}
    result, _ = cancel_when(s, "request", settle=0.2)
    check_failed(s.cache, result, 2, "cancelled", 1223)
    assert result.stages == ["connecting", "cancelled"]
    after = {name: s.cache.read(name) for name in s.cache.files() if name not in ("download.lock", "status.txt")}
    assert after == before
    assert [r.header("Range") for r in s.origin.requests()] == [PROBE_RANGE]
