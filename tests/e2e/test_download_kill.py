"""A program killed at a random point of the body leaves a partial download that the next run
resumes to the right payload."""
import random
import time

import pytest

from support.download_run import check_complete
from support.download_scenario import download  # noqa: F401  (fixture)

SMALL = "qf-small"


@pytest.mark.parametrize("seed", [1, 2, 3, 4])
def test_kill_at_a_random_point_then_resume(download, seed):
    s = download(SMALL, faults=[{"rate": 512 * 1024}, {}])
    point = random.Random(seed).randrange(1, s.cache.size - 65536)
    running = s.cache.start()
    part = s.cache.path / "payload.part"
    deadline = time.monotonic() + 60
    while not (part.exists() and part.stat().st_size >= point):
        assert time.monotonic() < deadline and running.process.poll() is None
        time.sleep(0.005)
    running.kill()
    kept = part.stat().st_size
    assert 0 < kept < s.cache.size
    assert s.cache.read("payload.part") == s.cache.payload[:kept]

    result = s.cache.run()
    check_complete(s.cache, result, attempt=1)
    assert result.lines[0].done == kept
    assert s.requests()[1].header("Range") == f"bytes={kept}-"
    assert s.requests()[1].header("If-Range") == s.etag
