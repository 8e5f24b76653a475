"""The segmented engine on a first run: one probe, four ranged requests on four connections,
the merge; and every answer to the probe that makes it decline or fail."""
import pytest

from pki import TestPki
from support.download_run import check_complete, check_failed
from support.segments import MANIFEST, SEGMENT_FILES, SegmentedWorld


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


@pytest.mark.parametrize("variant", ["qf-8m", "qf-8m3", "qf-64m"])
def test_fresh_download_probes_then_asks_four_ranges_on_four_connections(world_for, variant):
    world = world_for(variant)
    result = world.cache.run()
    check_complete(world.cache, result, attempt=1)

    requests = world.origin.requests()
    probes, segments, single = world.split_requests(requests)
    assert requests[0] is probes[0] and len(probes) == 1 and single == []
    assert probes[0].header("If-Range") is None
    assert sorted((int(r.header("Range")[6:].split("-")[0]), int(r.header("Range").split("-")[1]))
                  for r in segments) == world.plan
    assert all(r.header("If-Range") == world.etag for r in segments)
    assert all(r.status == 206 for r in requests)
    connections = {r.connection for r in segments}
    assert len(connections) == 4 and probes[0].connection not in connections
    assert len(world.proxy.connects()) == 5

    stages = result.stages
    assert stages[0] == "connecting" and stages[1] == "downloading"
    first_verifying = stages.index("verifying")
    assert set(stages[1:first_verifying]) == {"downloading"}
    assert result.lines[1].done == 0
    assert result.lines[first_verifying].done == world.cache.size
    # The part files and the manifest stay until the cleanup mode removes them.
    assert world.part_sizes() == [last - first + 1 for first, last in world.plan]
    assert world.cache.read(MANIFEST) == (
        f"FAC_SEGMENTS_V1\n{world.cache.digest}\n{world.cache.size}\n4\n{world.etag}".encode())


def big_etag():
    return '"' + "e" * 1023 + '"'


# Each of these makes the engine decline before it writes anything; the single-stream engine then
# fetches the payload in the same attempt.
DECLINES = {
    "probe-200": dict(script=[{"match": {"Range": "bytes=0-0"}, "status": 200}]),
    "probe-416": dict(script=[{"match": {"Range": "bytes=0-0"}, "status": 416}]),
    "weak-etag-only": dict(etag='W/"weak"', last_modified=None),
    "etag-over-1024-bytes": dict(etag=big_etag()),
    "isolated-pool-refused": dict(env={"W32_WINHTTP_REFUSE_ISOLATED_POOL": "1"}),
}


@pytest.mark.parametrize("case", DECLINES)
def test_engine_declines_and_single_stream_runs_in_the_same_attempt(world_for, case):
    spec = DECLINES[case]
    world = world_for("qf-8m", extra_env=spec.get("env"))
    if "etag" in spec:
        world.origin.serve(world.cache.variant["payload"], etag=spec["etag"],
                           last_modified=spec.get("last_modified", "Tue, 01 Dec 2026 10:00:00 GMT"))
    world.origin.script(spec.get("script", []))
    # Leftovers of an earlier segmented run are deleted by the decline.
    world.plant_segments([10, None, 5, None], validator="\"old\"")

    result = world.cache.run()
    check_complete(world.cache, result, attempt=1)
    assert "retrying" not in result.stages
    probes, segments, single = world.split_requests()
    assert segments == []
    assert len(single) == 1 and single[0].header("Range") is None
    expected_probes = 0 if case == "isolated-pool-refused" else 1
    assert len(probes) == expected_probes
    assert not set(SEGMENT_FILES + [MANIFEST]) & set(world.cache.files())


def test_probe_with_another_total_fails_without_fallback(world_for):
    world = world_for("qf-8m")
    wrong = world.cache.size + 1
    world.origin.script([{"match": {"Range": "bytes=0-0"}, "headers": {"Content-Range": f"bytes 0-0/{wrong}"}}])
    result = world.cache.run()
    check_failed(world.cache, result, 3, "error", 200001)
    assert len(world.origin.requests()) == 1
    assert "payload.7z" not in world.cache.files()


def test_manifest_over_the_small_file_limit_fails_on_a_successful_probe(world_for):
    world = world_for("qf-8m")
    world.cache.plant(MANIFEST, b"x" * 4097)
    result = world.cache.run()
    check_failed(world.cache, result, 5, "error", 13)
    assert len(world.origin.requests()) == 1
    assert world.cache.read(MANIFEST) == b"x" * 4097
