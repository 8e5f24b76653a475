"""How the segmented engine ends when a worker fails, the server stops serving ranges, or the
installer cancels: one outcome per call, every worker stopped and joined."""
import os
import time

import pytest

from support.control_groups import ControlGroup, ControlGroupUnavailable
from support.download_run import check_complete, check_failed
from support.required import unavailable
from support.download_scenario import download  # noqa: F401  (fixture)
from support.segments import MANIFEST, PROBE_RANGE, SEGMENT_FILES, range_of, segmented  # noqa: F401
from test_download_resume import COMPLETE_THEN_BROKEN


def test_a_worker_503_stops_the_others_and_the_attempt_is_retried(segmented):
    s = segmented("qf-8m")
    s.origin.script([{"match": s.segment_match(1), "stall_before_headers_ms": 300, "status": 503}]
                    + s.slow_segments(skip=(1,)))
    result = s.cache.run()
    check_complete(s.cache, result, attempt=2)
    retrying = [line for line in result.lines if line.stage == "retrying"]
    assert [(line.attempt, line.code) for line in retrying] == [(1, 100503)]

    probes, segments, _ = s.split_requests()
    assert len(probes) == 2 and len(segments) == 8
    # The three others were stopped part-way; attempt 2 continued each from its part file.
    stopped = [r for r in segments[:4] if r.status == 206]
    assert len(stopped) == 3
    for request in stopped:
        first, last = range_of(request)
        assert request.body_bytes < last - first + 1


def test_a_worker_404_ends_the_run_with_exit_3(segmented):
    s = segmented("qf-8m3")
    s.origin.script([{"match": s.segment_match(3), "status": 404}])
    result = s.cache.run()
    check_failed(s.cache, result, 3, "error", 100404)
    assert "retrying" not in result.stages
    # What the others received stays for the next run, under the manifest.
    assert MANIFEST in s.cache.files()
    assert "payload.7z" not in s.cache.files()


def test_refusal_of_ranges_wins_over_a_network_failure_and_single_stream_follows(segmented):
    s = segmented("qf-8m")
    # Worker 0 waits in a read that will fail; meanwhile worker 2 gets the whole entity (200).
    s.origin.script([
        {"match": s.segment_match(0), "cut_after": 65536, "stall_at": 65536, "stall_ms": 1500},
        {"match": s.segment_match(2), "stall_before_headers_ms": 500, "status": 200},
    ] + s.slow_segments(skip=(0, 2)))
    result = s.cache.run()
    check_complete(s.cache, result, attempt=1)
    assert "retrying" not in result.stages
    _, segments, single = s.split_requests()
    assert len(segments) == 4
    assert len(single) == 1 and single[0].header("Range") is None
    assert not set(SEGMENT_FILES + [MANIFEST]) & set(s.cache.files())


def test_a_single_stream_that_broke_off_is_continued_by_the_next_attempt_without_a_probe(segmented):
    # The probe is answered with the whole entity, so the first attempt goes single-stream; its
    # body breaks off. The partial file and its validator then belong to the single stream, and
    # the next attempt asks for the rest.
    s = segmented("qf-8m")
    cut = 1048576
    s.origin.script([{"match": {"Range": PROBE_RANGE}, "status": 200},
                     {"match": lambda request: request.header("Range") is None, "cut_after": cut}])
    result = s.cache.run()
    check_complete(s.cache, result, attempt=2)
    probes, segments, single = s.split_requests()
    assert len(probes) == 1 and segments == []
    assert [request.header("Range") for request in single] == [None, f"bytes={cut}-"]


def test_a_segment_body_that_ends_early_without_an_error_is_retried(segmented):
    # Without a length the body ends with the connection: a clean end, short of the range.
    s = segmented("qf-8m")
    cut = 65536
    s.origin.script([{"match": s.segment_match(2), "headers": {"Content-Length": None}, "cut_after": cut}]
                    + s.slow_segments(skip=(2,)))
    result = s.cache.run()
    check_complete(s.cache, result, attempt=2)
    retrying = [line for line in result.lines if line.stage == "retrying"]
    assert [(line.attempt, line.code) for line in retrying] == [(1, 38)]
    first, last = s.plan[2]
    _, segments, single = s.split_requests()
    assert single == []
    assert [range_of(r) for r in segments if range_of(r)[1] == last] == [(first, last), (first + cut, last)]


STALL_AT, STALL_MS = 65536, 2500


@pytest.mark.parametrize("reset, stalled", [("--manual", False), ("--auto", False), ("--manual", True)],
                         ids=["manual", "auto", "a-worker-writes-after-the-cancel"])
def test_cancel_during_the_workers_then_the_next_run_resumes(segmented, reset, stalled):
    # An automatic-reset event is seen by one poll only, a worker's or the monitor's: either
    # way the one notice ends the whole call. A stalled worker waits in its read through the
    # cancel and writes the block that ends the stall before it sees the cancel.
    s = segmented("qf-64m", reset=reset)
    stall = [{"match": s.segment_match(1), "stall_at": STALL_AT, "stall_ms": STALL_MS}] if stalled else []
    s.origin.script(stall + s.slow_segments(skip=(1,) if stalled else ()))
    running = s.cache.start()
    running.wait_for(lambda line: line.stage == "downloading" and line.done > 500_000)
    s.cache.cancel()
    cancelled_at = time.monotonic()
    result = running.finish()
    check_failed(s.cache, result, 2, "cancelled", 1223)
    # Polled every 40 ms and before every body read; this slow origin's reads return within 50 ms,
    # the stalled one after its stall.
    assert result.ended_at - cancelled_at < 5
    have = s.part_sizes()
    assert all(size > 0 for size in have), have
    if stalled:
        assert have[1] > STALL_AT, "the stalled worker wrote nothing after the cancel"
    # Counted after the join: what the part files hold, which the next run keeps.
    assert result.last.done == sum(have), (result.last, have)

    s.reset_cancel()
    seen = len(s.origin.requests())
    again = s.cache.run()
    check_complete(s.cache, again, attempt=1)
    s.check_tails_asked(s.origin.requests()[seen + 1:], have)


@pytest.fixture
def slow_cpu():
    """A CPU control group that gives the program 2 % of one CPU: merging 64 MiB, which takes
    milliseconds from the page cache, then lasts seconds. This scenario must happen, so a machine
    without the group fails the test."""
    try:
        group = ControlGroup("cpu")
    except ControlGroupUnavailable as error:
        pytest.fail(str(error))
    group.limit_cpu(0.02)
    yield group
    group.remove()


def test_cancel_during_the_merge_and_the_next_run_merges_again(segmented, slow_cpu):
    s = segmented("qf-64m")
    s.plant_segments([s.length(i) for i in range(4)])
    running = s.cache.start(slow_cpu.wrap(s.cache.download_args()))
    running.wait_for_stage("verifying")  # the merge's first line, before its first block
    s.cache.cancel()
    result = running.finish()
    check_failed(s.cache, result, 2, "cancelled", 1223)
    assert result.stages[-2:] == ["verifying", "cancelled"], result.lines
    assert os.path.getsize(s.cache.path / "payload.part") < s.cache.size, "the cancel landed after the merge"
    assert "validator.txt" not in s.cache.files()
    assert s.part_sizes() == [s.length(i) for i in range(4)]

    s.reset_cancel()
    seen = len(s.origin.requests())
    again = s.cache.run()
    check_complete(s.cache, again, attempt=1)
    probes, segments, single = s.split_requests(s.origin.requests()[seen:])
    assert len(probes) == 1 and segments == [] and single == []


# A segment answer that breaks a rule: the engine declines (and single stream fetches the payload)
# or the run fails with the rule's code; never is a payload assembled from what was refused.
BAD_SEGMENT_ANSWERS = {
    "206-of-another-entity": (dict(headers={"ETag": '"another-entity"'}), None),
    "206-without-validator": (dict(headers={"ETag": None, "Last-Modified": None}), None),
    "validator-changed-on-the-server": (dict(etag='"changed"'), None),
    "wrong-content-range": (dict(headers={"Content-Range": "bytes 0-9/10"}), (3, 200001)),
    "wrong-content-length": (dict(headers={"Content-Length": "12"}), (3, 200003)),
    "encoded-body": (dict(headers={"Content-Encoding": "gzip"}), (3, 200005)),
    "more-body-than-asked": (dict(headers={"Content-Length": None}, extra_bytes=1), (4, 200004)),
    "416-for-a-segment": (dict(status=416), None),
}


@pytest.mark.parametrize("case", BAD_SEGMENT_ANSWERS)
def test_a_bad_segment_answer_declines_or_fails_with_its_code(segmented, case):
    fault, failure = BAD_SEGMENT_ANSWERS[case]
    s = segmented("qf-8m")
    s.origin.script([dict(fault, match=s.segment_match(2))])
    result = s.cache.run()
    _, _, single = s.split_requests()
    if failure is None:
        check_complete(s.cache, result, attempt=1)
        assert len(single) == 1 and single[0].header("Range") is None
        assert not set(SEGMENT_FILES + [MANIFEST]) & set(s.cache.files())
    else:
        check_failed(s.cache, result, failure[0], "error", failure[1])
        assert single == []
        assert not {"payload.7z", "payload.part"} & set(s.cache.files())
        kept = (s.cache.path / SEGMENT_FILES[2]).stat().st_size
        if case == "more-body-than-asked":
            # The bytes before the block that overran stay; that block is not written, so the
            # part file never holds more than its segment.
            assert 0 < kept <= s.length(2)
        else:
            assert kept == 0  # headers refused before any body byte was used


@pytest.fixture
def task_limit():
    """A pids control group of its own; run(args, n) wraps a command so that it runs inside the
    group with at most n tasks (threads included)."""
    try:
        group = ControlGroup("pids")
    except ControlGroupUnavailable as error:
        unavailable(str(error))

    def wrap(args, limit):
        group.limit_tasks(limit)
        return group.wrap(args)

    yield wrap
    group.remove()


def test_a_worker_thread_that_cannot_be_created_stops_and_joins_the_started_ones(segmented, task_limit):
    s = segmented("qf-8m")
    # The main thread and workers 0 and 1 fit; creating worker 2 fails.
    result = s.cache.run(task_limit(s.cache.download_args(), 3))
    # Not a Failure: no retry, and the entry point reports an unexpected error. A thread left
    # unjoined would have ended the process by abort instead.
    check_failed(s.cache, result, 5, "error", 574)
    assert "retrying" not in result.stages
    assert MANIFEST in s.cache.files() and "payload.7z" not in s.cache.files()

    again = s.cache.run()
    check_complete(s.cache, again, attempt=1)


# A segment's whole body, whose connection then breaks: the attempt fails with every byte on disk.
@pytest.mark.parametrize("fault", COMPLETE_THEN_BROKEN.values(), ids=COMPLETE_THEN_BROKEN.keys())
@pytest.mark.parametrize("wrong", [False, True], ids=["right", "wrong"])
def test_a_whole_segment_whose_connection_breaks_is_joined_not_fetched_again(segmented, fault, wrong):
    """The next attempt joins that segment without asking for it again; a wrong one ends the run
    with exit 4 even though the server would send the right bytes when asked again."""
    s = segmented("qf-8m")
    body = s.segment_bytes(2)
    if wrong:
        body = bytes(b ^ 0x5A for b in body[:4096]) + body[4096:]
    s.origin.script([dict(fault, match=s.segment_match(2), body=body)])
    result = s.cache.run()
    if wrong:
        check_failed(s.cache, result, 4, "error", 23)
        assert result.last.attempt == 2
        assert s.cache.files() == ["download.lock", "status.txt"]
    else:
        check_complete(s.cache, result, attempt=2)
    probes, segments, single = s.split_requests()
    assert len(probes) == 2 and single == []
    # The others may have been stopped part-way by the failure and continued; segment 2 never.
    assert [range_of(r) for r in segments].count(s.plan[2]) == 1
