"""The reference installer client driving the built program against the test origin, through
the CONNECT proxy, exactly as an installer would."""
import hashlib
import signal
import time

import pytest

from support.download_run import BUILD_DIR, RUN_TIMEOUT
from support.installer_client import client_driver

CLIENT = BUILD_DIR / "quorvane-installer-client"
SLOW = {"rate": 256 * 1024, "times": None}  # about 4 s for the 1 MiB payload


@pytest.fixture
def client(variant, proxy, tmp_path):
    v = variant("qf-small")
    drive = tmp_path / "drive-c"
    (drive / "ProgramData").mkdir(parents=True)
    objects = tmp_path / "objects"
    objects.mkdir(mode=0o700)
    env = proxy.client_env()
    env.update({"W32_DRIVE_C": str(drive), "W32_OBJECT_DIR": str(objects)})
    cache = drive / "ProgramData" / "Quorvane" / "InstallerCache" / v.digest
    return client_driver([str(CLIENT), "--program", str(v.program)], v, cache, env)


def payload_ok(client):
    payload = client.directory / "payload.7z"
    return payload.exists() and hashlib.sha256(payload.read_bytes()).hexdigest() == client.variant.digest


def test_download_shows_each_stage_and_ends_with_the_verified_payload(client, origin):
    origin.serve(client.variant.payload)
    code, out, err = client.run("--digest", client.variant.digest, "download")
    assert (code, err) == (0, "")
    lines = out.splitlines()
    assert [line.split()[0] for line in lines[:-1]] == ["connecting", "downloading", "verifying", "complete"]
    assert lines[-1] == "Done: the payload is verified and in place as payload.7z."
    assert payload_ok(client)
    assert len(origin.requests()) == 1


def test_cancel_half_way_then_a_second_run_resumes(client, origin):
    origin.serve(client.variant.payload)
    origin.script([SLOW])
    code, out, _ = client.run("--digest", client.variant.digest, "download", "--cancel-at", "50")
    assert code == 2
    assert out.splitlines()[-1].startswith("Cancelled:")
    assert "cancelled" in out and "code 1223" in out
    kept = (client.directory / "payload.part").stat().st_size
    assert 0 < kept < client.variant.size

    code, out, _ = client.run("--digest", client.variant.digest, "download")
    assert code == 0, out
    assert origin.requests()[-1].header("Range") == f"bytes={kept}-"
    assert payload_ok(client)


def test_ctrl_c_signals_the_event_and_the_fetcher_ends_cleanly(client, origin):
    origin.serve(client.variant.payload)
    origin.script([SLOW])
    started = client.start("--digest", client.variant.digest, "download")
    deadline = time.monotonic() + RUN_TIMEOUT
    while not (client.directory / "payload.part").exists() or (client.directory / "payload.part").stat().st_size == 0:
        assert time.monotonic() < deadline and started.poll() is None
        time.sleep(0.05)
    started.send_signal(signal.SIGINT)  # only the client: the fetcher has a process group of its own
    out, err = started.communicate(timeout=RUN_TIMEOUT)
    assert started.returncode == 2, (out, err)
    assert "cancelled" in out and out.splitlines()[-1].startswith("Cancelled:")
    status = (client.directory / "status.txt").read_text()
    assert status.startswith("FAC_PROGRESS|cancelled|") and status.endswith("|1223\n")


@pytest.mark.parametrize("suffix, expected", [("", 0), ("?v=2", 6)])
def test_url_check(client, suffix, expected):
    code, out, _ = client.run("check-url", client.variant.url + suffix)
    assert code == expected
    assert ("permitted download URL" in out) and (("not" in out) == (expected == 6))


def test_cleanup_removes_the_cache_directory(client, origin):
    origin.serve(client.variant.payload)
    assert client.run("--digest", client.variant.digest, "download")[0] == 0
    code, out, _ = client.run("--digest", client.variant.digest, "cleanup")
    assert code == 0 and "removed" in out
    assert not client.directory.exists() and client.directory.parent.exists()


def test_failures_are_named_in_words(client, origin):
    origin.serve(client.variant.payload)
    origin.script([{"status": 404}])
    code, out, _ = client.run("--digest", client.variant.digest, "download")
    assert code == 3
    assert out.splitlines()[-1] == ("Network failure: the server answered HTTP 404."
                                    " What was fetched stays in the cache for the next run.")


@pytest.mark.parametrize("arguments", [
    ["download"],  # no digest
    ["--digest", "\uff11" * 64, "download"],  # fullwidth digits
    ["--digest", "a" * 61 + "..\\", "cleanup"],
])
def test_bad_usage_is_refused_without_starting_anything(client, arguments):
    code, out, err = client.run(*arguments)
    assert code == 64 and out == "" and "usage" in err
    assert not client.directory.parent.exists()
