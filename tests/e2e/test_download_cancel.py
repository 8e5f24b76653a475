"""Cancellation through the installer's event: before the start, in the body and in a pause."""
import time

import pytest

from support.download_run import check_complete, check_failed
from support.download_scenario import download  # noqa: F401  (fixture)

SMALL = "qf-small"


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
