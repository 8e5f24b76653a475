"""The segmented engine across runs: each segment continues from its part file as long as the
manifest names the server's entity, and starts again when it does not."""
import os

import pytest

from support.download_run import check_complete, check_failed
from support.download_scenario import download  # noqa: F401  (fixture)
from support.segments import MANIFEST, manifest, segmented  # noqa: F401


def test_cut_segments_resume_from_their_part_files_in_the_next_run(segmented):
    s = segmented("qf-64m")
    # Segments 1 to 3 get a few bytes and then wait in a read until their connection is cut;
    # meanwhile segment 0 fails for good, so the run ends with those bytes in the part files.
    cuts = {1: 100000, 2: 3000000, 3: 7}
    s.origin.script([{"match": s.segment_match(0), "stall_before_headers_ms": 700, "status": 404}] + [
        {"match": s.segment_match(i), "cut_after": n, "stall_at": n, "stall_ms": 1500} for i, n in cuts.items()])
    first = s.cache.run()
    check_failed(s.cache, first, 3, "error", 100404)
    have = s.part_sizes()
    assert have == [0, 100000, 3000000, 7]

    seen = len(s.origin.requests())
    second = s.cache.run()
    check_complete(s.cache, second, attempt=1)
    s.check_tails_asked(s.origin.requests()[seen + 1:], have)
    assert second.lines[1].stage == "downloading" and second.lines[1].done == sum(have)


# Part files planted beside a matching manifest: None absent, an int that many correct bytes,
# "long" one byte more than the segment (emptied by the scan and fetched again).
PLANTED = {
    "empty-ten-complete-missing": lambda s: [0, 10, s.length(2), None],
    "one-too-long": lambda s: [s.length(0), "long", 4096, s.length(3)],
}


@pytest.mark.parametrize("case", PLANTED)
def test_resume_scan_counts_what_the_part_files_hold(segmented, case):
    s = segmented("qf-8m3")
    contents = PLANTED[case](s)
    s.plant_segments([s.segment_bytes(i) + b"\0" if c == "long" else c for i, c in enumerate(contents)])
    have = [0 if c is None or c == "long" else c for c in contents]

    result = s.cache.run()
    check_complete(s.cache, result, attempt=1)
    s.check_tails_asked(s.origin.requests()[1:], have)
    assert result.lines[1].stage == "downloading" and result.lines[1].done == sum(have)


# (the part file with a second name, a single-stream payload.part of that many bytes without its
# validator or None, the count of the last line)
REFUSED_IN_THE_SCAN = {
    "second-part": (1, None, 1000),
    "second-part-after-a-partial": (1, 5000, 1000),
    "first-part-after-a-partial": (0, 5000, 0),
}


@pytest.mark.parametrize("case", REFUSED_IN_THE_SCAN)
def test_a_part_file_that_fails_the_scan_ends_the_run_with_the_bytes_counted_before_it(segmented, tmp_path, case):
    """A part file with a second name is refused (5); the last line counts the part files scanned
    before it, whatever the count was before the scan."""
    linked, partial, done = REFUSED_IN_THE_SCAN[case]
    s = segmented("qf-8m")
    s.plant_segments([1000, 10, 20, None])
    os.link(s.cache.path / f"segment-{linked}.part", tmp_path / "second-name")
    if partial:
        s.cache.plant("payload.part", s.cache.payload[:partial])
    result = s.cache.run()
    check_failed(s.cache, result, 5, "error", 5)
    assert result.last.done == done, result.lines


def test_all_segments_complete_go_straight_to_the_merge(segmented):
    s = segmented("qf-8m")
    s.plant_segments([s.length(i) for i in range(4)])
    s.cache.plant("payload.part", b"stale")
    result = s.cache.run()
    check_complete(s.cache, result, attempt=1)
    probes, segments, single = s.split_requests()
    assert len(probes) == 1 and segments == [] and single == []


def test_changed_validator_discards_every_part_file(segmented):
    s = segmented("qf-8m")
    s.plant_segments([100, 200, 300, None], validator='"old-entity"')
    result = s.cache.run()
    check_complete(s.cache, result, attempt=1)
    s.check_tails_asked(s.origin.requests()[1:], [0, 0, 0, 0])
    assert result.lines[1].done == 0
    assert s.cache.read(MANIFEST) == manifest(s.cache.digest, s.cache.size, s.etag)


def test_kill_during_the_workers_then_every_segment_resumes(segmented):
    s = segmented("qf-64m")
    # Slow enough that the kill lands while all four are receiving.
    s.origin.script(s.slow_segments(rate=2_000_000))
    running = s.cache.start()
    running.wait_for(lambda line: line.stage == "downloading" and line.done > 1_000_000)
    running.kill()
    have = s.part_sizes()
    assert all(0 < got < s.length(i) for i, got in enumerate(have)), have

    seen = len(s.origin.requests())
    result = s.cache.run()
    check_complete(s.cache, result, attempt=1)
    s.check_tails_asked(s.origin.requests()[seen + 1:], have)


RATE = 64 * 1024


def test_a_resumed_run_reports_the_rate_of_its_own_bytes(segmented):
    """Four segments at 64 KiB/s each, most of each already on disk: the rate counts only what
    this run receives."""
    s = segmented("qf-8m")
    missing = 128 * 1024  # about 2 s of body per segment
    s.origin.script([{"match": s.segment_match(i), "rate": RATE} for i in range(4)])
    s.plant_segments([s.length(i) - missing for i in range(4)])
    result = s.cache.run()
    check_complete(s.cache, result, attempt=1)
    s.check_tails_asked(s.origin.requests()[1:], [s.length(i) - missing for i in range(4)])
    assert max(line.rate for line in result.lines) <= 2 * 4 * RATE, result.lines
    assert result.last.rate >= RATE // 4, result.lines


def test_an_empty_payload_part_beside_a_validator_leaves_a_large_payload_to_the_segments(segmented):
    # An empty file is no partial download: nothing binds the next attempt to one connection.
    s = segmented("qf-8m")
    s.cache.plant("payload.part", b"")
    s.cache.plant("validator.txt", s.etag.encode())
    result = s.cache.run()
    check_complete(s.cache, result, attempt=1)
    probes, segments, single = s.split_requests()
    assert (len(probes), len(segments), single) == (1, 4, [])
