"""The segmented engine across runs: each segment continues from its part file as long as the
manifest names the server's entity, and starts again when it does not."""
import pytest

from pki import TestPki
from support.download_run import check_complete, check_failed
from support.segments import MANIFEST, SegmentedWorld, manifest, range_of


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


def check_tails_asked(world, requests, have):
    """Every segment with missing bytes was asked for exactly its missing tail, once, under If-Range."""
    _, segments, single = world.split_requests(requests)
    assert single == []
    asked = sorted(range_of(r) for r in segments)
    expected = sorted((first + got, last) for (first, last), got in zip(world.plan, have)
                      if got < last - first + 1)
    assert asked == expected
    assert all(r.header("If-Range") == world.etag for r in segments)


def test_cut_segments_resume_from_their_part_files_in_the_next_run(world_for):
    world = world_for("qf-64m")
    # Segments 1 to 3 get a few bytes and then wait in a read until their connection is cut;
    # meanwhile segment 0 fails for good, so the run ends with those bytes in the part files.
    cuts = {1: 100000, 2: 3000000, 3: 7}
    world.origin.script([{"match": world.segment_match(0), "stall_before_headers_ms": 700, "status": 404}] + [
        {"match": world.segment_match(i), "cut_after": n, "stall_at": n, "stall_ms": 1500} for i, n in cuts.items()])
    first = world.cache.run()
    check_failed(world.cache, first, 3, "error", 100404)
    have = [size or 0 for size in world.part_sizes()]
    assert have == [0, 100000, 3000000, 7]

    seen = len(world.origin.requests())
    second = world.cache.run()
    check_complete(world.cache, second, attempt=1)
    check_tails_asked(world, world.origin.requests()[seen:], have)
    assert second.lines[1].stage == "downloading" and second.lines[1].done == sum(have)


def complete(world, index):
    first, last = world.plan[index]
    return last - first + 1


# Part files planted beside a matching manifest: None absent, an int that many correct bytes,
# "long" one byte more than the segment (emptied by the scan and fetched again).
PLANTED = {
    "empty-ten-complete-missing": lambda w: [0, 10, complete(w, 2), None],
    "one-too-long": lambda w: [complete(w, 0), "long", 4096, complete(w, 3)],
}


@pytest.mark.parametrize("case", PLANTED)
def test_resume_scan_counts_what_the_part_files_hold(world_for, case):
    world = world_for("qf-8m3")
    contents = PLANTED[case](world)
    planted = []
    for index, content in enumerate(contents):
        if content == "long":
            planted.append(world.segment_bytes(index) + b"\0")
        else:
            planted.append(content)
    world.plant_segments(planted)
    have = [0 if c is None or c == "long" else c for c in contents]

    result = world.cache.run()
    check_complete(world.cache, result, attempt=1)
    check_tails_asked(world, world.origin.requests()[1:], have)
    assert result.lines[1].stage == "downloading" and result.lines[1].done == sum(have)


def test_all_segments_complete_go_straight_to_the_merge(world_for):
    world = world_for("qf-8m")
    world.plant_segments([complete(world, i) for i in range(4)])
    world.cache.plant("payload.part", b"stale")
    result = world.cache.run()
    check_complete(world.cache, result, attempt=1)
    probes, segments, single = world.split_requests()
    assert len(probes) == 1 and segments == [] and single == []


def test_changed_validator_discards_every_part_file(world_for):
    world = world_for("qf-8m")
    world.plant_segments([100, 200, 300, None], validator="\"old-entity\"")
    result = world.cache.run()
    check_complete(world.cache, result, attempt=1)
    check_tails_asked(world, world.origin.requests()[1:], [0, 0, 0, 0])
    assert result.lines[1].done == 0
    assert world.cache.read(MANIFEST) == manifest(world.cache.digest, world.cache.size, world.etag)


def test_kill_during_the_workers_then_every_segment_resumes(world_for):
    world = world_for("qf-64m")
    # Slow enough that the kill lands while all four are receiving.
    world.origin.script([{"match": world.segment_match(i), "rate": 2_000_000} for i in range(4)])
    running = world.cache.start()
    running.wait_for(lambda line: line.stage == "downloading" and line.done > 1_000_000)
    running.kill()
    have = [size or 0 for size in world.part_sizes()]
    assert all(0 < got < complete(world, i) for i, got in enumerate(have)), have

    seen = len(world.origin.requests())
    result = world.cache.run()
    check_complete(world.cache, result, attempt=1)
    check_tails_asked(world, world.origin.requests()[seen:], have)
