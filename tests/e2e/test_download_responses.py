"""Replies that break the transfer rules: each ends the run with its code, and none leaves a
"payload.7z" behind."""
import pytest

from support.download_run import check_failed
from support.download_scenario import download  # noqa: F401  (fixture)

SMALL = "qf-small"
SIZE = 1048576

FRESH = [
    # (fault of the only request, exit code, failure code)
    ({"status": 206}, 3, 200001),                                          # a range nobody asked for
    ({"headers": {"Content-Length": str(SIZE - 1)}}, 3, 200003),
    ({"headers": {"Content-Length": "12x"}}, 3, 200003),
    ({"headers": {"Content-Length": "+" + str(SIZE)}}, 3, 200003),
    ({"headers": {"Content-Encoding": "gzip"}}, 3, 200005),                # never the payload's bytes
    ({"headers": {"Content-Length": None}, "extra_bytes": 10}, 4, 200004),  # more than the payload
]


@pytest.mark.parametrize("fault, exit_code, code", FRESH)
def test_a_bad_reply_to_a_fresh_request(download, fault, exit_code, code):
    s = download(SMALL, faults=[fault])
    result = s.cache.run()
    check_failed(s.cache, result, exit_code, "error", code)
    assert "retrying" not in result.stages
    assert len(s.requests()) == 1
    assert "payload.7z" not in s.cache.files()
    if code == 200004:
        # Not one byte of the overlong chunk is written.
        kept = s.cache.read("payload.part")
        assert len(kept) <= SIZE and kept == s.cache.payload[:len(kept)]


def test_content_encoding_identity_is_accepted(download):
    s = download(SMALL, faults=[{"headers": {"Content-Encoding": "IDENTITY"}}])
    assert s.cache.run().exit_code == 0


RESUMED = [
    ({"headers": {"Content-Range": f"bytes 999-{SIZE - 1}/{SIZE}"}}, 200001),   # not the first byte asked for
    ({"headers": {"Content-Range": f"bytes 1000-{SIZE - 1}/{SIZE + 1}"}}, 200001),
    ({"headers": {"Content-Range": f"bytes 1000-{SIZE}/{SIZE}"}}, 200001),
    ({"headers": {"Content-Range": None}}, 200001),
    ({"headers": {"Content-Length": str(SIZE)}}, 200003),
]


@pytest.mark.parametrize("fault, code", RESUMED)
def test_a_bad_reply_to_a_resumed_request_keeps_the_partial_file(download, fault, code):
    s = download(SMALL, faults=[fault])
    s.cache.plant("payload.part", s.cache.payload[:1000])
    s.cache.plant("validator.txt", s.etag.encode())
    result = s.cache.run()
    check_failed(s.cache, result, 3, "error", code)
    assert s.cache.read("payload.part") == s.cache.payload[:1000]
    assert s.cache.read("validator.txt") == s.etag.encode()
