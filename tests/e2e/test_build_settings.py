"""Configure-time checks of the build settings: bad ones stop configure with a clear message,
good ones end up in the program's description."""
import hashlib
import json
import subprocess
from pathlib import Path

import pytest

SOURCE_DIR = Path(__file__).resolve().parents[2]
DIGEST = "ab" * 32


def configure(tmp_path, *settings, cwd=None):
    build = tmp_path / "build"
    return subprocess.run(["cmake", "-S", str(SOURCE_DIR), "-B", str(build), "-G", "Ninja", "-DBUILD_TESTING=OFF",
                           *settings], capture_output=True, text=True, timeout=300, cwd=cwd), build


def described(build):
    return json.loads((build / "variants" / "quorvane-fetch.json").read_text())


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
    (["-DQUORVANE_PAYLOAD=/nonexistent/payload.7z", "-DQUORVANE_EXPECTED_DIGEST=" + DIGEST,
      "-DQUORVANE_EXPECTED_SIZE=10"], "exclude each other"),
    (["-DQUORVANE_PAYLOAD=/nonexistent/payload.7z", "-DQUORVANE_EXPECTED_SIZE=10"], "exclude each other"),
], ids=["digest-short", "digest-long", "digest-not-hex", "size-zero", "size-zero-alone", "digest-alone",
        "size-not-number", "payload-missing", "host-with-path", "host-with-user", "payload-and-digest-and-size",
        "payload-and-size"])
def test_bad_settings_stop_configure(tmp_path, settings, message):
    result, _ = configure(tmp_path, *settings)
    assert result.returncode != 0
    assert message in " ".join(result.stderr.split())  # CMake wraps long messages


LABEL_63 = "a" * 63


@pytest.mark.parametrize("host, fault", [
    ("a..b", "an empty label"),
    (".quorvane.test", "an empty label"),
    ("quorvane.test.", "an empty label"),
    ("", "0 characters"),
    ("1.2.3.4", "all digits"),
    ("2130706433", "all digits"),
    ("a" * 64 + ".test", "has 64 characters"),
    ("-downloads.quorvane.test", "starts or ends with a hyphen"),
    ("downloads-.quorvane.test", "starts or ends with a hyphen"),
    ("downloads.quorvane.-test", "starts or ends with a hyphen"),
    (".".join([LABEL_63] * 3 + ["b" * 62]), "254 characters"),
    ("dl_1.quorvane.test", "only letters, digits, hyphens and dots"),
])
def test_a_download_host_that_is_no_dns_name_stops_configure(tmp_path, host, fault):
    result, _ = configure(tmp_path, "-DQUORVANE_DOWNLOAD_HOST=" + host, "-DQUORVANE_EXPECTED_DIGEST=" + DIGEST,
                          "-DQUORVANE_EXPECTED_SIZE=10")
    assert result.returncode != 0
    message = " ".join(result.stderr.split())
    assert f"QUORVANE_DOWNLOAD_HOST '{host}' is not a DNS host name: " in message and fault in message


@pytest.mark.parametrize("host", [
    ".".join([LABEL_63] * 3 + ["b" * 61]),  # 253 characters, labels of 63
    "xn--bcher-kva.example",
    "1-2.3com.test",
    "DL.Example.Test",
    "localhost",
])
def test_dns_names_at_the_limits_are_accepted(tmp_path, host):
    result, build = configure(tmp_path, "-DQUORVANE_DOWNLOAD_HOST=" + host, "-DQUORVANE_EXPECTED_DIGEST=" + DIGEST,
                              "-DQUORVANE_EXPECTED_SIZE=10")
    assert result.returncode == 0, result.stderr
    assert described(build)["host"] == host


@pytest.mark.parametrize("typed", ["", ":FILEPATH"])
def test_a_relative_payload_is_taken_from_where_configure_started(tmp_path, typed):
    started_in = tmp_path / "release-inputs"
    started_in.mkdir()
    (started_in / "payload.7z").write_bytes(b"quorvane" * 10)
    result, build = configure(tmp_path, f"-DQUORVANE_PAYLOAD{typed}=payload.7z", cwd=started_in)
    assert result.returncode == 0, result.stderr
    assert described(build)["payload"] == str(started_in / "payload.7z") and described(build)["size"] == 80
    # A configure run again from elsewhere (as the build does when a CMake file changes) keeps the file.
    again = subprocess.run(["cmake", str(build)], capture_output=True, text=True, timeout=300, cwd=build)
    assert again.returncode == 0, again.stderr
    assert described(build)["payload"] == str(started_in / "payload.7z") and described(build)["size"] == 80


def test_empty_payload_stops_configure(tmp_path):
    result, _ = configure(tmp_path, f"-DQUORVANE_PAYLOAD={empty_file(tmp_path)}")
    assert result.returncode != 0
    assert "not a positive number" in result.stderr


def test_payload_gives_its_size_and_digest(tmp_path):
    payload = tmp_path / "payload.7z"
    payload.write_bytes(b"quorvane" * 1000)
    result, build = configure(tmp_path, f"-DQUORVANE_PAYLOAD={payload}", "-DQUORVANE_DOWNLOAD_HOST=dl.example.test")
    assert result.returncode == 0, result.stderr
    assert described(build)["size"] == 8000
    assert described(build)["digest"] == hashlib.sha256(payload.read_bytes()).hexdigest()
    assert described(build)["host"] == "dl.example.test"


def test_digest_is_built_in_lower_case(tmp_path):
    result, build = configure(tmp_path, "-DQUORVANE_EXPECTED_DIGEST=" + DIGEST.upper(), "-DQUORVANE_EXPECTED_SIZE=42")
    assert result.returncode == 0, result.stderr
    assert described(build)["digest"] == DIGEST
    assert described(build)["size"] == 42
