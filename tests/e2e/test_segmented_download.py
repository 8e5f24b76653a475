"""The segmented engine on a first run: one probe, four ranged requests on four connections,
the merge; and every answer to the probe that makes it decline or fail."""
import pytest

from support.download_run import check_complete, check_failed
from support.download_scenario import download  # noqa: F401  (fixture)
from support.segments import MANIFEST, SEGMENT_FILES, manifest, range_of, segmented  # noqa: F401


@pytest.mark.parametrize("variant", ["qf-8m", "qf-8m3", "qf-64m"])
def test_fresh_download_probes_then_asks_four_ranges_on_four_connections(segmented, variant):
    s = segmented(variant)
    result = s.cache.run()
    check_complete(s.cache, result, attempt=1)

    requests = s.origin.requests()
    probes, segments, single = s.split_requests(requests)
    assert len(probes) == 1 and requests[0] is probes[0] and single == []
    assert sorted(range_of(r) for r in segments) == s.plan
    assert all(r.header("If-Range") == s.etag for r in segments)
    assert all(r.header("Accept-Encoding") == "identity" for r in requests)
    assert all(r.status == 206 for r in requests)
    connections = {r.connection for r in segments}
    assert len(connections) == 4 and probes[0].connection not in connections
    assert len(s.proxy.connects()) == 5

    stages = result.stages
    assert stages[:2] == ["connecting", "downloading"]
    merge = stages.index("verifying")
    assert set(stages[1:merge]) == {"downloading"}
    assert result.lines[1].done == 0
    assert all(line.done == s.cache.size for line in result.lines[merge:])
    # The part files and the manifest stay until the cleanup mode removes them.
    assert s.part_sizes() == [s.length(i) for i in range(4)]
    assert s.cache.read(MANIFEST) == manifest(s.cache.digest, s.cache.size, s.etag)
    assert "validator.txt" not in s.cache.files()


LAST_MODIFIED = "Tue, 01 Dec 2026 10:00:00 GMT"

# Each of these makes the engine decline; the single-stream engine then fetches the payload in the
# same attempt.
DECLINES = {
    "probe-200": dict(faults=[{"match": {"Range": "bytes=0-0"}, "status": 200}]),
    "probe-416": dict(faults=[{"match": {"Range": "bytes=0-0"}, "status": 416}]),
    "weak-etag-only": dict(validators=('W/"weak"', None)),
    # Too long to be a validator, and no fall-back to Last-Modified then.
    "etag-over-1024-bytes": dict(validators=('"' + "e" * 1023 + '"', LAST_MODIFIED)),
    "isolated-pool-refused": dict(env={"W32_WINHTTP_REFUSE_ISOLATED_POOL": "1"}),
    # The pool is checked before the head bound, and the single stream goes on without the bound.
    "isolated-pool-and-head-bound-refused": dict(env={"W32_WINHTTP_REFUSE_ISOLATED_POOL": "1",
                                                      "W32_WINHTTP_REFUSE_HEAD_TIMEOUT": "1"}),
}


@pytest.mark.parametrize("case", DECLINES)
def test_engine_declines_and_single_stream_runs_in_the_same_attempt(segmented, case):
    decline = DECLINES[case]
    s = segmented("qf-8m", env=decline.get("env"))
    if "validators" in decline:
        s.serve(*decline["validators"])
    s.origin.script(decline.get("faults", []))
    # Leftovers of an earlier segmented run go with the decline.
    s.plant_segments([10, None, 5, None], validator='"old"')

    result = s.cache.run()
    check_complete(s.cache, result, attempt=1)
    assert "retrying" not in result.stages
    probes, segments, single = s.split_requests()
    assert segments == []
    assert len(single) == 1 and single[0].header("Range") is None
    assert len(probes) == (0 if case.startswith("isolated-pool") else 1)
    assert not set(SEGMENT_FILES + [MANIFEST]) & set(s.cache.files())


@pytest.mark.parametrize("answers", ["probe", "every"])
def test_range_unit_in_capitals_is_the_same_unit(segmented, answers):
    """RFC 9110: range unit names are case-insensitive. "BYTES 0-0/N" for the probe, or in every
    answer, is the same unit: four segments, no fallback."""
    s = segmented("qf-8m")
    match = {"Range": "bytes=0-0"} if answers == "probe" else None
    fault = {"range_unit": "BYTES", **({"match": match} if match else {"times": None})}
    s.origin.script([fault])
    result = s.cache.run()
    check_complete(s.cache, result, attempt=1)
    assert "retrying" not in result.stages
    probes, segments, single = s.split_requests()
    assert len(probes) == 1 and single == []
    assert sorted(range_of(r) for r in segments) == s.plan


def test_probe_with_another_total_fails_without_fallback(segmented):
    s = segmented("qf-8m")
    s.origin.script([{"match": {"Range": "bytes=0-0"},
                      "headers": {"Content-Range": f"bytes 0-0/{s.cache.size + 1}"}}])
    result = s.cache.run()
    check_failed(s.cache, result, 3, "error", 200001)
    assert len(s.origin.requests()) == 1


def test_manifest_over_the_small_file_limit_fails_after_a_successful_probe(segmented):
    s = segmented("qf-8m")
    s.cache.plant(MANIFEST, b"x" * 4097)
    result = s.cache.run()
    check_failed(s.cache, result, 5, "error", 13)
    assert len(s.origin.requests()) == 1
    assert s.cache.read(MANIFEST) == b"x" * 4097
