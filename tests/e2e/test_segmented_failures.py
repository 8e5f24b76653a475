"""How the segmented engine ends when a worker fails, the server stops serving ranges, or the
installer cancels: one outcome per call, every worker stopped and joined."""
import os
import time

import pytest

from pki import TestPki
from support.download_run import check_complete, check_failed
from support.segments import MANIFEST, SEGMENT_FILES, SegmentedWorld, range_of


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    return TestPki(str(tmp_path_factory.mktemp("pki")))


@pytest.fixture
def world_for(tmp_path, pki):
    worlds = []

    def make(variant, **kwargs):
        worlds.append(SegmentedWorld(tmp_path, pki, variant, **kwargs))
        return worlds[-1]

    yield make
    for world in worlds:
        world.close()


def slow_segments(world, rate=1_000_000, skip=()):
    return [{"match": world.segment_match(i), "rate": rate} for i in range(4) if i not in skip]


def test_a_worker_503_stops_the_others_and_the_attempt_is_retried(world_for):
    world = world_for("qf-8m")
    world.origin.script([{"match": world.segment_match(1), "stall_before_headers_ms": 300, "status": 503}]
                        + slow_segments(world, skip=(1,)))
    result = world.cache.run()
    check_complete(world.cache, result, attempt=2)
    retrying = [line for line in result.lines if line.stage == "retrying"]
    assert [(line.attempt, line.code) for line in retrying] == [(1, 100503)]

    probes, segments, _ = world.split_requests()
    assert len(probes) == 2
    first_attempt = segments[:4]
    # The three others were stopped part-way, and attempt 2 continued each from its part file.
    stopped = [r for r in first_attempt if r.status == 206]
    assert len(stopped) == 3
    for request in stopped:
        first, last = range_of(request)
        assert request.body_bytes < last - first + 1
    assert len(segments) == 8


def test_a_worker_404_ends_the_run_with_exit_3(world_for):
    world = world_for("qf-8m3")
    world.origin.script([{"match": world.segment_match(3), "status": 404}])
    result = world.cache.run()
    check_failed(world.cache, result, 3, "error", 100404)
    assert "retrying" not in result.stages
    # What the others received stays for the next run, under the manifest.
    assert MANIFEST in world.cache.files()
    assert "payload.7z" not in world.cache.files()


def test_refusal_of_ranges_wins_over_a_network_failure_and_single_stream_follows(world_for):
    world = world_for("qf-8m")
    # Worker 0 waits in a read that will fail; meanwhile worker 2 gets the whole entity (200).
    world.origin.script([
        {"match": world.segment_match(0), "cut_after": 65536, "stall_at": 65536, "stall_ms": 1500},
        {"match": world.segment_match(2), "stall_before_headers_ms": 500, "status": 200},
    ] + slow_segments(world, skip=(0, 2)))
    result = world.cache.run()
    check_complete(world.cache, result, attempt=1)
    assert "retrying" not in result.stages
    _, segments, single = world.split_requests()
    assert len(segments) == 4
    assert len(single) == 1 and single[0].header("Range") is None
    assert not set(SEGMENT_FILES + [MANIFEST]) & set(world.cache.files())


def test_cancel_during_the_workers_then_the_next_run_resumes(world_for):
    world = world_for("qf-64m")
    world.origin.script(slow_segments(world))
    running = world.cache.start()
    running.wait_for(lambda line: line.stage == "downloading" and line.done > 500_000)
    world.cache.cancel()
    cancelled_at = time.monotonic()
    result = running.finish()
    check_failed(world.cache, result, 2, "cancelled", 1223)
    # Polled every 40 ms and before every body read; a read of this slow origin returns within 50 ms.
    assert result.ended_at - cancelled_at < 5
    have = [size or 0 for size in world.part_sizes()]
    assert all(size > 0 for size in have)

    world.cache.ctl("event", "reset", world.cache.event_name)
    seen = len(world.origin.requests())
    again = world.cache.run()
    check_complete(world.cache, again, attempt=1)
    _, segments, _ = world.split_requests(world.origin.requests()[seen:])
    assert sorted(range_of(r) for r in segments) == sorted(
        (first + got, last) for (first, last), got in zip(world.plan, have))


def cancel_once_the_merge_writes(world):
    """Starts a run on complete part files and cancels as soon as "payload.part" grows."""
    part = world.cache.path / "payload.part"
    running = world.cache.start()
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            if part.stat().st_size > 0:
                break
        except FileNotFoundError:
            pass
        time.sleep(0.0005)
    world.cache.cancel()
    return running.finish()


def test_cancel_during_the_merge_and_the_next_run_merges_again(world_for):
    world = world_for("qf-64m")
    # The merge of 64 MiB from the page cache is short; try a few times to land inside it.
    for _ in range(5):
        world.plant_segments([last - first + 1 for first, last in world.plan])
        result = cancel_once_the_merge_writes(world)
        check_failed(world.cache, result, 2, "cancelled", 1223)
        if os.path.getsize(world.cache.path / "payload.part") < world.cache.size:
            break
        world.cache.ctl("event", "reset", world.cache.event_name)
        os.unlink(world.cache.path / "payload.part")
    else:
        pytest.skip("the cancel never landed inside the merge")
    assert "validator.txt" not in world.cache.files()
    assert "verifying" in result.stages

    world.cache.ctl("event", "reset", world.cache.event_name)
    seen = len(world.origin.requests())
    again = world.cache.run()
    check_complete(world.cache, again, attempt=1)
    probes, segments, single = world.split_requests(world.origin.requests()[seen:])
    assert len(probes) == 1 and segments == [] and single == []
