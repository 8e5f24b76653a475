"""Resuming "payload.part" under its validator: what the next attempt or the next run asks for,
by what is on disk and by what the server answers."""
import pytest

from support.download_run import check_complete, check_failed
from support.download_scenario import download  # noqa: F401  (fixture)

SMALL = "qf-small"
SIZE = 1048576


def check_resumed_request(request, offset, validator):
    assert request.header("Range") == f"bytes={offset}-"
    assert request.header("If-Range") == validator


def check_retry(cache, result, code, attempt=1):
    retrying = [line for line in result.lines if line.stage == "retrying"]
    assert [(line.attempt, line.code) for line in retrying] == [(attempt, cache.expected_code(code))]


@pytest.mark.parametrize("cut, headers, code", [
    (1, {}, 12030),                                 # the connection breaks inside the announced length
    (65536, {}, 12030),
    (500000, {}, 12030),
    (SIZE - 1, {}, 12030),
    (500000, {"Content-Length": None}, 38),         # a body without length that simply ends early
])
def test_a_cut_body_is_resumed_by_the_next_attempt(download, cut, headers, code):
    s = download(SMALL, faults=[{"cut_after": cut, "headers": headers}, {}])
    result = s.cache.run()
    check_complete(s.cache, result, attempt=2)
    check_retry(s.cache, result, code)
    retrying = next(line for line in result.lines if line.stage == "retrying")
    assert retrying.done == cut
    second_connecting = [line for line in result.lines if line.stage == "connecting"][1]
    assert (second_connecting.done, second_connecting.attempt) == (cut, 2)
    requests = s.requests()
    assert len(requests) == 2 and requests[0].header("Range") is None
    check_resumed_request(requests[1], cut, s.etag)


def test_a_range_that_ends_early_is_kept_and_continued(download):
    s = download(SMALL)
    s.origin.script([{"status": 206, "body": s.cache.payload[1000:500000],
                      "headers": {"Content-Range": f"bytes 1000-499999/{SIZE}"}}, {}])
    s.cache.plant("payload.part", s.cache.payload[:1000])
    s.cache.plant("validator.txt", s.etag.encode())
    result = s.cache.run()
    check_complete(s.cache, result, attempt=2)
    check_retry(s.cache, result, 38)
    requests = s.requests()
    check_resumed_request(requests[0], 1000, s.etag)
    check_resumed_request(requests[1], 500000, s.etag)


@pytest.mark.parametrize("variant, kept", [(SMALL, 1), (SMALL, 1000), (SMALL, SIZE - 1), ("qf-8m", 4096)])
def test_a_partial_download_of_an_earlier_run_is_continued(download, variant, kept):
    s = download(variant)
    s.cache.plant("payload.part", s.cache.payload[:kept])
    s.cache.plant("validator.txt", s.etag.encode())
    result = s.cache.run()
    check_complete(s.cache, result, attempt=1)
    assert result.lines[0].stage == "connecting" and result.lines[0].done == kept
    # Even at 8 MiB and more, a single-stream partial is continued over one connection.
    assert len(s.requests()) == 1
    check_resumed_request(s.requests()[0], kept, s.etag)


@pytest.mark.parametrize("validator, ranged", [
    (b'"an older version"', True),    # If-Range no longer matches: the server sends it all (200)
    (b"a" * 1024, True),              # the longest validator that is used
    (b"a" * 1025, False),             # too long: counts as none
    (b'"tag"\n', False),              # a line feed: counts as none
    (b'"t\rg"', False),               # a carriage return: counts as none
    (b"", False),
    (None, False),                    # no validator file
])
def test_the_stored_validator_decides_whether_to_resume(download, validator, ranged):
    s = download(SMALL)
    s.cache.plant("payload.part", s.cache.payload[:1000])
    if validator is not None:
        s.cache.plant("validator.txt", validator)
    result = s.cache.run()
    check_complete(s.cache, result, attempt=1)
    request = s.requests()[0]
    if ranged:
        check_resumed_request(request, 1000, validator.decode())
    else:
        assert request.header("Range") is None and request.header("If-Range") is None
        assert result.lines[0].done == 0
    assert s.cache.read("validator.txt") == s.etag.encode()


def test_a_validator_file_larger_than_4096_bytes_ends_the_run(download):
    s = download(SMALL)
    s.cache.plant("payload.part", s.cache.payload[:1000])
    s.cache.plant("validator.txt", b"a" * 4097)
    result = s.cache.run()
    check_failed(s.cache, result, 5, "error", 13)
    assert s.requests() == []
    assert s.cache.read("payload.part") == s.cache.payload[:1000]


def test_a_partial_file_longer_than_the_payload_is_emptied(download):
    s = download(SMALL)
    s.cache.plant("payload.part", s.cache.payload[:SIZE - 10] + b"x" * 20)
    s.cache.plant("validator.txt", s.etag.encode())
    result = s.cache.run()
    check_complete(s.cache, result, attempt=1)
    assert s.requests()[0].header("Range") is None


# A 206 for the asked range, but of another version: both files reset.
CHANGED = {"status": 206, "etag": '"changed"', "headers": {"Content-Range": f"bytes 1000-{SIZE - 1}/{SIZE}"}}


@pytest.mark.parametrize("fault, code", [
    (CHANGED, 200002),
    ({"status": 416}, 100416),         # nothing to send from there: both files reset
])
def test_a_resumed_reply_that_breaks_the_pair_resets_both_files(download, fault, code):
    s = download(SMALL, faults=[fault, {}])
    s.cache.plant("payload.part", s.cache.payload[:1000])
    s.cache.plant("validator.txt", s.etag.encode())
    result = s.cache.run()
    check_complete(s.cache, result, attempt=2)
    check_retry(s.cache, result, code)
    retrying = next(line for line in result.lines if line.stage == "retrying")
    assert retrying.done == 0
    requests = s.requests()
    check_resumed_request(requests[0], 1000, s.etag)
    assert requests[1].header("Range") is None and requests[1].header("If-Range") is None


@pytest.mark.parametrize("cut", [None, 100000])
def test_a_resumed_reply_without_any_validator_is_accepted(download, cut):
    """The stored validator stays the one the partial file belongs to: a cut of such a reply is
    continued under it."""
    s = download(SMALL)
    bare = {"status": 206, "etag": None, "last_modified": None, "body": s.cache.payload[1000:],
            "headers": {"Content-Range": f"bytes 1000-{SIZE - 1}/{SIZE}"}}
    s.origin.script([bare] if cut is None else [dict(bare, cut_after=cut), {}])
    s.cache.plant("payload.part", s.cache.payload[:1000])
    s.cache.plant("validator.txt", s.etag.encode())
    result = s.cache.run()
    check_complete(s.cache, result, attempt=1 if cut is None else 2)
    requests = s.requests()
    check_resumed_request(requests[0], 1000, s.etag)
    if cut is not None:
        assert len(requests) == 2
        check_resumed_request(requests[1], 1000 + cut, s.etag)
    assert s.cache.read("validator.txt") == s.etag.encode()


RATE = 64 * 1024


def test_a_resumed_run_reports_the_rate_of_its_own_bytes(download):
    """The rate counts the bytes of this transfer, not the ones already on disk: a resumed run at
    64 KiB/s never reports much more than that."""
    kept = SIZE - 160 * 1024  # about 2.5 s of body at the served rate
    s = download(SMALL, faults=[{"rate": RATE}])
    s.cache.plant("payload.part", s.cache.payload[:kept])
    s.cache.plant("validator.txt", s.etag.encode())
    result = s.cache.run()
    check_complete(s.cache, result, attempt=1)
    check_resumed_request(s.requests()[0], kept, s.etag)
    assert max(line.rate for line in result.lines) <= 2 * RATE, result.lines
    assert result.last.rate >= RATE // 4, result.lines


def test_last_modified_serves_as_validator_when_there_is_no_strong_etag(download):
    s = download(SMALL, faults=[{"etag": 'W/"weak"', "cut_after": 5000}, {"etag": 'W/"weak"'}])
    result = s.cache.run()
    check_complete(s.cache, result, attempt=2)
    assert s.cache.read("validator.txt") == s.last_modified.encode()
    check_resumed_request(s.requests()[1], 5000, s.last_modified)


def test_without_any_validator_a_cut_download_starts_again_from_zero(download):
    bare = {"etag": None, "last_modified": None}
    s = download(SMALL, faults=[dict(bare, cut_after=5000), bare])
    result = s.cache.run()
    check_complete(s.cache, result, attempt=2)
    assert s.cache.read("validator.txt") == b""
    assert [r.header("Range") for r in s.requests()] == [None, None]


def test_an_overlong_etag_is_stored_as_no_validator(download):
    # Stored as it came, it could never be read back, and every later run would fail.
    etag = '"' + "e" * 5000 + '"'
    s = download(SMALL, faults=[{"etag": etag, "cut_after": 5000}, {"etag": etag}])
    result = s.cache.run()
    check_complete(s.cache, result, attempt=2)
    assert s.cache.read("validator.txt") == b""
    assert [r.header("Range") for r in s.requests()] == [None, None]


# A complete body whose attempt still fails: the connection reset after the last byte of a body
# without length, or a chunked body without its last chunk.
COMPLETE_THEN_BROKEN = {
    "reset-after-the-last-byte": {"headers": {"Content-Length": None}, "reset": True},
    "no-last-chunk": {"chunked": True, "last_chunk": False},
}
# Retryable failures before the broken attempt: it is the first, the second or the last one.
EARLIER_FAILURES = {"first-attempt": [], "second-attempt": [{"status": 503}],
                    "last-attempt": [{"status": 503}, {"status": 500}]}


def check_judged_at_once(s, result, broken):
    """The broken attempt's payload.part was verified right after it: no "retrying" line for it,
    and no further request."""
    verifying = result.stages.index("verifying")
    assert "retrying" not in result.stages[verifying:], result.lines
    assert [line.attempt for line in result.lines if line.stage == "retrying"] == list(range(1, broken))
    assert result.lines[verifying].attempt == broken and result.lines[verifying].done == SIZE
    requests = s.requests()
    assert len(requests) == broken, "nothing asked for after the broken attempt"
    assert all(r.header("Range") is None for r in requests)


@pytest.mark.parametrize("fault", COMPLETE_THEN_BROKEN.values(), ids=COMPLETE_THEN_BROKEN.keys())
@pytest.mark.parametrize("earlier", EARLIER_FAILURES.values(), ids=EARLIER_FAILURES.keys())
def test_a_complete_body_whose_attempt_fails_is_verified_not_fetched_again(download, fault, earlier):
    """Every byte arrived: "payload.part" is verified and renamed at the end of that attempt (the
    last one too) instead of being asked for past its end."""
    s = download(SMALL, faults=earlier + [dict(fault), {}])
    result = s.cache.run()
    broken = len(earlier) + 1
    check_complete(s.cache, result, attempt=broken)
    check_judged_at_once(s, result, broken)


@pytest.mark.parametrize("fault", COMPLETE_THEN_BROKEN.values(), ids=COMPLETE_THEN_BROKEN.keys())
@pytest.mark.parametrize("earlier", EARLIER_FAILURES.values(), ids=EARLIER_FAILURES.keys())
@pytest.mark.parametrize("times", [1, None], ids=["then-good", "every-time"])
def test_a_complete_but_wrong_body_whose_attempt_fails_ends_the_run(download, fault, earlier, times):
    """A wrong digest ends the run, whatever ended the connection: the download is deleted and
    not asked for again, even where the next answer would be right."""
    s = download(SMALL)
    s.origin.script(earlier + [dict(fault, body=s.cache.other_payload(), times=times)])
    result = s.cache.run()
    broken = len(earlier) + 1
    check_failed(s.cache, result, 4, "error", 23)
    assert result.stages[-2] == "verifying" and result.last.attempt == broken
    check_judged_at_once(s, result, broken)
    assert s.cache.files() == ["download.lock", "status.txt"]

    # The next run starts from zero.
    again = s.cache.run()
    if times is None:
        check_failed(s.cache, again, 4, "error", 23)
    else:
        check_complete(s.cache, again, attempt=1)
    assert s.requests()[broken].header("Range") is None


@pytest.mark.parametrize("unit", ["BYTES", "Bytes"])
def test_a_resumed_range_unit_in_capitals_is_the_same_unit(download, unit):
    """Range unit names are case-insensitive: "BYTES 100000-..." continues the file."""
    s = download(SMALL, faults=[{"range_unit": unit}])
    s.cache.plant("payload.part", s.cache.payload[:100000])
    s.cache.plant("validator.txt", s.etag.encode())
    result = s.cache.run()
    check_complete(s.cache, result, attempt=1)
    requests = s.requests()
    assert len(requests) == 1
    check_resumed_request(requests[0], 100000, s.etag)
    assert requests[0].body_bytes == SIZE - 100000
