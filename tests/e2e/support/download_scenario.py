"""The `download` fixture: one scenario of the download mode, with a fresh drive, a fresh origin
behind the CONNECT proxy, and its own cancel event.

    def test_x(download):
        s = download("qf-small", faults=[{"status": 503}, {}])   # the origin's fault script
        result = s.cache.run()
        s.requests()                                             # what the origin saw
"""
from dataclasses import dataclass

import pytest

from support.download_run import CacheDir
from support.variants import load_variant

ETAG = '"quorvane-payload-v1"'


@dataclass
class Scenario:
    cache: CacheDir
    origin: object
    proxy: object
    etag: str
    last_modified: str

    def requests(self):
        return self.origin.requests()


@pytest.fixture
def download(tmp_path, build_dir, origin, proxy):
    from origin import DEFAULT_LAST_MODIFIED

    made = []

    def make(variant_name, faults=None, payload=None, reset="--manual"):
        """payload: None to serve the variant's payload, "other" for bytes of its size that are not
        it, or the bytes to serve in its place. reset: how the cancel event resets, "--manual" or
        "--auto"."""
        variant = load_variant(build_dir, variant_name)
        # Each scenario of a test has a drive of its own; all of them share the origin.
        root = tmp_path / f"scenario-{len(made)}"
        root.mkdir()
        made.append(root)
        cache = CacheDir(root, variant, proxy.client_env(), reset)
        served = variant.payload
        if payload is not None:
            served = root / "served.7z"
            served.write_bytes(cache.other_payload() if payload == "other" else payload)
        origin.serve(str(served), url_path=variant.url_path, etag=ETAG, last_modified=DEFAULT_LAST_MODIFIED)
        origin.script(faults or [])
        return Scenario(cache, origin, proxy, ETAG, DEFAULT_LAST_MODIFIED)

    return make
