"""What the segmented scenarios share: the segment plan and the manifest as the program builds
them, and a scenario of the `download` fixture seen through its segments.

    def test_x(segmented):
        s = segmented("qf-8m")                     # origin + proxy + a fresh cache directory
        s.origin.script([{"match": s.segment_match(2), "status": 404}])
        result = s.cache.run()
        probes, segments, single = s.split_requests()
"""
import pytest

PROBE_RANGE = "bytes=0-0"
SEGMENT_FILES = ["segment-0.part", "segment-1.part", "segment-2.part", "segment-3.part"]
MANIFEST = "segments.validator.txt"


def plan(size):
    """The four (first, last) pairs: quarters rounded up, the last one what remains."""
    quarter = (size + 3) // 4
    return [(i * quarter, min(i * quarter + quarter, size) - 1) for i in range(4)]


def manifest(digest, size, validator):
    return f"FAC_SEGMENTS_V1\n{digest}\n{size}\n4\n".encode() + validator.encode()


def range_of(request):
    """(first, last) of a closed Range header, (first, None) of an open one, None without one."""
    value = request.header("Range")
    if value is None:
        return None
    first, _, last = value[len("bytes="):].partition("-")
    return int(first), (int(last) if last else None)


def for_segment(first, last):
    """Matches a request for a range from anywhere in [first, last] to `last`; never the probe."""
    def match(request):
        wanted = range_of(request)
        return (wanted is not None and wanted[1] == last and first <= wanted[0] <= last
                and request.header("Range") != PROBE_RANGE)
    return match


class Segmented:
    """A download scenario with the program's segment plan beside it."""

    def __init__(self, scenario):
        self.scenario = scenario
        self.cache = scenario.cache
        self.origin = scenario.origin
        self.proxy = scenario.proxy
        self.etag = scenario.etag
        self.plan = plan(self.cache.size)

    def serve(self, etag, last_modified):
        """Serves the payload under other validators (None leaves a header out)."""
        variant = self.cache.variant
        self.origin.serve(variant.payload, url_path=variant.url_path, etag=etag, last_modified=last_modified)

    def length(self, index):
        first, last = self.plan[index]
        return last - first + 1

    def segment_match(self, index):
        return for_segment(*self.plan[index])

    def segment_bytes(self, index):
        first, last = self.plan[index]
        return self.cache.payload[first:last + 1]

    def split_requests(self, requests=None):
        """(probes, segment requests, single-stream requests) in order of arrival."""
        probes, segments, single = [], [], []
        for request in self.origin.requests() if requests is None else requests:
            wanted = range_of(request)
            if request.header("Range") == PROBE_RANGE and request.header("If-Range") is None:
                probes.append(request)
            elif wanted is not None and wanted[1] is not None:
                segments.append(request)
            else:
                single.append(request)
        return probes, segments, single

    def part_sizes(self):
        """The size of each part file, 0 for an absent one."""
        return [(self.cache.path / name).stat().st_size if (self.cache.path / name).exists() else 0
                for name in SEGMENT_FILES]

    def plant_segments(self, contents, validator=None):
        """A manifest for `validator` (the served ETag by default) and part files: for each segment
        None (absent), an int (that many leading bytes of the segment) or bytes (as given)."""
        self.cache.plant(MANIFEST, manifest(self.cache.digest, self.cache.size,
                                            self.etag if validator is None else validator))
        for index, content in enumerate(contents):
            if content is None:
                continue
            if isinstance(content, int):
                content = self.segment_bytes(index)[:content]
            self.cache.plant(SEGMENT_FILES[index], content)

    def check_tails_asked(self, requests, have):
        """Each segment that lacked bytes was asked once for exactly its missing tail, under If-Range;
        nothing went single-stream."""
        _, segments, single = self.split_requests(requests)
        assert single == []
        expected = sorted((first + got, last) for (first, last), got in zip(self.plan, have)
                          if got < last - first + 1)
        assert sorted(range_of(r) for r in segments) == expected
        assert all(r.header("If-Range") == self.etag for r in segments)

    def slow_segments(self, rate=1_000_000, skip=()):
        """Fault entries that slow the first request of each segment to `rate` bytes per second."""
        return [{"match": self.segment_match(i), "rate": rate} for i in range(4) if i not in skip]

    def reset_cancel(self):
        self.cache.ctl("event", "reset", self.cache.event_name)


@pytest.fixture
def segmented(download):
    def make(variant_name, env=None, reset="--manual"):
        scenario = download(variant_name, reset=reset)
        scenario.cache.env.update(env or {})
        return Segmented(scenario)

    return make
