"""The download mode against nginx: a fresh download, a resume under nginx's own ETag, and a
stale validator that nginx answers with the whole payload."""
import pytest

from proxy import ConnectProxy
from support.download_run import CacheDir, check_complete
from support.nginx_origin import NginxOrigin
from support.variants import load_variant


@pytest.fixture
def nginx_cache(tmp_path, build_dir, test_pki):
    variant = load_variant(build_dir, "qf-small")
    with NginxOrigin(tmp_path, test_pki) as server, ConnectProxy(upstream=server.address) as proxy:
        server.serve(variant.payload, variant.url_path)
        env = proxy.client_env()
        env["SSL_CERT_FILE"] = test_pki.ca_file
        yield CacheDir(tmp_path, variant, env), server


def test_fresh_download_then_resume_under_nginxs_etag(nginx_cache):
    cache, server = nginx_cache
    check_complete(cache, cache.run(), attempt=1)
    etag = cache.read("validator.txt").decode()
    assert etag.startswith('"') and not etag.startswith("W/")
    assert server.requests() == [("200", "", "")]

    # The same cache as a run that broke off after 300000 bytes left it.
    (cache.path / "payload.7z").unlink()
    cache.plant("payload.part", cache.payload[:300000])
    result = cache.run()
    check_complete(cache, result, attempt=1)
    assert result.lines[0].done == 300000
    assert server.requests()[1] == ("206", "bytes=300000-", etag)


def test_a_stale_validator_gets_the_whole_payload_from_nginx(nginx_cache):
    cache, server = nginx_cache
    cache.plant("payload.part", cache.other_payload()[:300000])
    cache.plant("validator.txt", b'"an-older-version"')
    result = cache.run()
    check_complete(cache, result, attempt=1)
    assert server.requests() == [("200", "bytes=300000-", '"an-older-version"')]
    assert cache.read("validator.txt").startswith(b'"')
