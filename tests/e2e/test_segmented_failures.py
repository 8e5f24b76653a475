"""How the segmented engine ends when a worker fails, the server stops serving ranges, or the
installer cancels: one outcome per call, every worker stopped and joined."""
import os
import pathlib
import time
import uuid

import pytest

from support.download_run import check_complete, check_failed
from support.download_scenario import download  # noqa: F401  (fixture)
from support.segments import MANIFEST, SEGMENT_FILES, range_of, segmented  # noqa: F401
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


@pytest.mark.parametrize("reset", ["--manual", "--auto"])
def test_cancel_during_the_workers_then_the_next_run_resumes(segmented, reset):
    # An automatic-reset event is seen by one poll only, a worker's or the monitor's: either
    # way the one notice ends the whole call.
    s = segmented("qf-64m", reset=reset)
    s.origin.script(s.slow_segments())
    running = s.cache.start()
    running.wait_for(lambda line: line.stage == "downloading" and line.done > 500_000)
    s.cache.cancel()
    cancelled_at = time.monotonic()
    result = running.finish()
    check_failed(s.cache, result, 2, "cancelled", 1223)
    # Polled every 40 ms and before every body read; this slow origin's reads return within 50 ms.
    assert result.ended_at - cancelled_at < 5
    have = s.part_sizes()
    assert all(size > 0 for size in have), have
    # Counted after the join: what the part files hold, which the next run keeps.
    assert result.last.done == sum(have), (result.last, have)

    s.reset_cancel()
    seen = len(s.origin.requests())
    again = s.cache.run()
    check_complete(s.cache, again, attempt=1)
    s.check_tails_asked(s.origin.requests()[seen + 1:], have)


def cancel_once_the_merge_writes(s):
    """Starts a run on complete part files and cancels as soon as "payload.part" grows."""
    part = s.cache.path / "payload.part"
    running = s.cache.start()
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            if part.stat().st_size > 0:
                break
        except FileNotFoundError:
            pass
        time.sleep(0.0005)
    s.cache.cancel()
    return running.finish()


def test_cancel_during_the_merge_and_the_next_run_merges_again(segmented):
    s = segmented("qf-64m")
    # Merging 64 MiB from the page cache is quick; try a few times to land inside it.
    for _ in range(5):
        s.plant_segments([s.length(i) for i in range(4)])
        result = cancel_once_the_merge_writes(s)
        check_failed(s.cache, result, 2, "cancelled", 1223)
        if os.path.getsize(s.cache.path / "payload.part") < s.cache.size:
            break
        s.reset_cancel()
        os.unlink(s.cache.path / "payload.part")
    else:
        pytest.skip("the cancel never landed inside the merge")
    assert "validator.txt" not in s.cache.files()
    assert "verifying" in result.stages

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


PIDS_CGROUPS = pathlib.Path("/sys/fs/cgroup/pids")


@pytest.fixture
def task_limit():
    """A pids control group of its own; run(args, n) wraps a command so that it runs inside the
    group with at most n tasks (threads included)."""
    group = PIDS_CGROUPS / f"quorvane-e2e-{uuid.uuid4().hex}"
    try:
        group.mkdir()
    except OSError:
        pytest.skip("no writable pids control group on this machine")

    def wrap(args, limit):
        (group / "pids.max").write_text(str(limit))
        return ["sh", "-c", 'echo $$ > "$0/cgroup.procs" && exec "$@"', str(group)] + args

    yield wrap
    group.rmdir()  # empty again once the wrapped program has ended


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
