"""Configure-time checks of the build settings: bad ones stop configure with a clear message,
good ones end up in the program's description."""
import hashlib
import json
import subprocess
from pathlib import Path

import pytest

SOURCE_DIR = Path(__file__).resolve().parents[2]
DIGEST = "ab" * 32


def configure(tmp_path, *settings):
    build = tmp_path / "build"
    return subprocess.run(["cmake", "-S", str(SOURCE_DIR), "-B", str(build), "-G", "Ninja", "-DBUILD_TESTING=OFF",
                           *settings], capture_output=True, text=True, timeout=300), build


def empty_file(tmp_path):
    path = tmp_path / "empty.7z"
    path.write_bytes(b"")
    return path


@pytest.mark.parametrize("settings,message", [
    (["-DQUORVANE_EXPECTED_DIGEST=" + DIGEST[:63], "-DQUORVANE_EXPECTED_SIZE=10"], "not 64 hexadecimal characters"),
    (["-DQUORVANE_EXPECTED_DIGEST=" + DIGEST + "0", "-DQUORVANE_EXPECTED_SIZE=10"], "not 64 hexadecimal characters"),
    (["-DQUORVANE_EXPECTED_DIGEST=" + "g" * 64, "-DQUORVANE_EXPECTED_SIZE=10"], "not 64 hexadecimal characters"),
    (["-DQUORVANE_EXPECTED_DIGEST=" + DIGEST, "-DQUORVANE_EXPECTED_SIZE=0"], "not a positive number"),
    (["-DQUORVANE_EXPECTED_SIZE=0"], "go together"),
    (["-DQUORVANE_EXPECTED_DIGEST=" + DIGEST], "go together"),
    (["-DQUORVANE_EXPECTED_DIGEST=" + DIGEST, "-DQUORVANE_EXPECTED_SIZE=12x"], "not a positive number"),
    (["-DQUORVANE_PAYLOAD=/nonexistent/payload.7z"], "does not exist"),
    (["-DQUORVANE_DOWNLOAD_HOST=evil.test/path?x"], "not a DNS host name"),
    (["-DQUORVANE_DOWNLOAD_HOST=user@evil.test"], "not a DNS host name"),
], ids=["digest-short", "digest-long", "digest-not-hex", "size-zero", "size-zero-alone", "digest-alone",
        "size-not-number", "payload-missing", "host-with-path", "host-with-user"])
def test_bad_settings_stop_configure(tmp_path, settings, message):
    result, _ = configure(tmp_path, *settings)
    assert result.returncode != 0
    assert message in " ".join(result.stderr.split())  # CMake wraps long messages


def test_empty_payload_stops_configure(tmp_path):
    result, _ = configure(tmp_path, f"-DQUORVANE_PAYLOAD={empty_file(tmp_path)}")
    assert result.returncode != 0
    assert "not a positive number" in result.stderr


def test_payload_gives_its_size_and_digest(tmp_path):
    payload = tmp_path / "payload.7z"
    payload.write_bytes(b"quorvane" * 1000)
    result, build = configure(tmp_path, f"-DQUORVANE_PAYLOAD={payload}", "-DQUORVANE_DOWNLOAD_HOST=dl.example.test")
    assert result.returncode == 0, result.stderr
    described = json.loads((build / "variants" / "quorvane-fetch.json").read_text())
    assert described["size"] == 8000
    assert described["digest"] == hashlib.sha256(payload.read_bytes()).hexdigest()
    assert described["host"] == "dl.example.test"


def test_digest_is_built_in_lower_case(tmp_path):
    result, build = configure(tmp_path, "-DQUORVANE_EXPECTED_DIGEST=" + DIGEST.upper(), "-DQUORVANE_EXPECTED_SIZE=42")
    assert result.returncode == 0, result.stderr
    described = json.loads((build / "variants" / "quorvane-fetch.json").read_text())
    assert described["digest"] == DIGEST
    assert described["size"] == 42
