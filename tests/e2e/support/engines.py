"""Whether the build's run driver already calls the segmented engine: a run of an 8 MiB variant
then starts with the one-byte range probe. Rows that need four segments skip until it does."""
import tempfile

import pytest

from origin import Origin
from support.download_run import CacheDir
from support.variants import load_variant

_answer = {}


def segmented_engine_in_use(build_dir, pki):
    if "probe" not in _answer:
        variant = load_variant(build_dir, "qf-8m")
        with Origin(pki) as origin, tempfile.TemporaryDirectory() as root:
            origin.serve(variant.payload, url_path=variant.url_path)
            CacheDir(root, variant, origin.client_env()).run()
            requests = origin.requests()
            _answer["probe"] = bool(requests) and requests[0].header("Range") == "bytes=0-0"
    return _answer["probe"]


@pytest.fixture
def needs_segments(build_dir, test_pki):
    if not segmented_engine_in_use(build_dir, test_pki):
        pytest.skip("this build does not call the segmented engine yet")
