"""What the segmented scenarios share: the segment plan and the manifest as the program builds
them, an origin behind the CONNECT proxy serving a variant's payload, and the requests the origin
saw sorted by role.

    world = SegmentedWorld(tmp_path, pki, "qf-8m")   # origin + proxy + a fresh cache directory
    result = world.cache.run()
    probe, segments, single = world.split_requests()
"""
import pathlib
import sys

SERVER_DIR = pathlib.Path(__file__).resolve().parents[2] / "server"
if str(SERVER_DIR) not in sys.path:
    sys.path.insert(0, str(SERVER_DIR))

from origin import Origin  # noqa: E402
from proxy import ConnectProxy  # noqa: E402

from support.download_run import CacheDir  # noqa: E402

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
    """Matches a segment request that asks for the range from `first` (any start within it) to `last`."""
    def match(request):
        wanted = range_of(request)
        return wanted is not None and wanted[1] == last and first <= wanted[0] <= last and wanted != (0, 0)
    return match


class SegmentedWorld:
    """An origin that serves the variant's payload, the proxy in front of it, and a cache directory
    whose program reaches the origin only through the proxy."""

    def __init__(self, tmp_path, pki, variant_name, etag="\"seg-v1\"", extra_env=None):
        self.origin = Origin(pki).start()
        self.proxy = ConnectProxy(self.origin).start()
        env = self.proxy.client_env()
        env.update(extra_env or {})
        self.cache = CacheDir(tmp_path, variant_name, env)
        self.etag = etag
        self.origin.serve(self.cache.variant["payload"], etag=etag)
        self.plan = plan(self.cache.size)

    def close(self):
        self.proxy.stop()
        self.origin.stop()

    def segment_match(self, index):
        return for_segment(*self.plan[index])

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
        sizes = []
        for name in SEGMENT_FILES:
            path = self.cache.path / name
            sizes.append(path.stat().st_size if path.exists() else None)
        return sizes

    def plant_segments(self, contents, validator=None):
        """A manifest for `validator` (the served ETag by default) and part files: for each segment
        None (absent), an int (that many leading bytes of the segment) or bytes (as given)."""
        self.cache.plant(MANIFEST, manifest(self.cache.digest, self.cache.size,
                                            self.etag if validator is None else validator))
        for index, content in enumerate(contents):
            if content is None:
                continue
            if isinstance(content, int):
                first, _ = self.plan[index]
                content = self.cache.payload[first:first + content]
            self.cache.plant(SEGMENT_FILES[index], content)

    def segment_bytes(self, index):
        first, last = self.plan[index]
        return self.cache.payload[first:last + 1]
