"""The three attempts: which failures are repeated, the pauses between attempts, and the failure
that ends the run."""
import pytest

from support.download_run import check_complete, check_failed
from support.download_scenario import download  # noqa: F401  (fixture)

SMALL = "qf-small"


def retry_lines(result):
    return [(line.attempt, line.code) for line in result.lines if line.stage == "retrying"]


def test_two_retryable_failures_then_success(download):
    s = download(SMALL, faults=[{"status": 503}, {"status": 503}, {}])
    result = s.cache.run()
    check_complete(s.cache, result, attempt=3)
    assert retry_lines(result) == [(1, 100503), (2, 100503)]
    assert len(s.requests()) == 3
    # The pause after attempt n is n seconds: the next attempt's first line comes after it.
    connecting = [line for line in result.lines if line.stage == "connecting"]
    retrying = [line for line in result.lines if line.stage == "retrying"]
    pauses = [connecting[i + 1].at - retrying[i].at for i in range(2)]
    # Ten and twenty sleeps of 100 ms, each after a poll (measured 1.004 s and 2.006 s): the
    # bound leaves room for a loaded machine, not for a longer pause.
    assert 0.95 <= pauses[0] < 1.4 and 1.95 <= pauses[1] < 2.4, pauses
    print(f"pauses after attempts 1 and 2: {pauses[0]:.3f} s, {pauses[1]:.3f} s")


@pytest.mark.parametrize("faults, code, attempt, requests", [
    ([{"status": 404}], 100404, 1, 1),                        # not retryable: ends at once
    ([{"status": 301}], 100301, 1, 1),                        # a redirect is not followed
    ([{"status": 403}], 100403, 1, 1),
    ([{"status": 416}], 100416, 1, 1),                        # 416 without a range is not retried
    ([{"status": 503}, {"status": 500}, {"status": 503}], 100503, 3, 3),  # the third is final
    ([{"status": 429}, {"status": 408}, {"status": 502}], 100502, 3, 3),
])
def test_failures_that_end_the_run(download, faults, code, attempt, requests):
    s = download(SMALL, faults=faults)
    result = s.cache.run()
    check_failed(s.cache, result, 3, "error", code)
    assert result.last.attempt == attempt
    assert retry_lines(result) == [(n + 1, 100000 + faults[n]["status"]) for n in range(attempt - 1)]
    assert len(s.requests()) == requests
    assert "payload.7z" not in s.cache.files()
