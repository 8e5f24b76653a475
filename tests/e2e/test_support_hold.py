"""The helper that holds a cache file from another process: once wait_until_held returns, the
holder has the file, every time (a probe that opened the file itself could once take it first,
so that the holder failed and the scenario ran without the hold)."""
import subprocess

import pytest

from support.download_run import CacheDir, w32ctl_path
from support.variants import load_variant


@pytest.fixture
def cache(tmp_path, build_dir):
    cache = CacheDir(tmp_path, load_variant(build_dir, "qf-small"))
    cache.plant("download.lock", b"")
    return cache


def test_the_file_is_held_once_the_wait_returns(cache):
    for _ in range(20):
        holder = cache.hold("download.lock", 10000)
        try:
            cache.wait_until_held("download.lock")
            probe = subprocess.run([str(w32ctl_path()), "hold", cache.windows_path + "\\download.lock", "--share",
                                    "none", "--ms", "0"], env=cache.env, capture_output=True, timeout=30)
            assert probe.returncode != 0 and holder.poll() is None
        finally:
            holder.kill()
            holder.wait()


def test_a_hold_that_cannot_open_is_reported(cache):
    holder = cache.hold("no-such-file", 10000)
    with pytest.raises(AssertionError, match="not held"):
        cache.wait_until_held("no-such-file")
    holder.wait()
