"""The sample Inno Setup setup (tools/inno-plugin/) under Wine, in the lane's namespaces against the
test origin: compiled here by the real Inno Setup compiler (ISCC.exe, a 32-bit program, under the
32-bit Wine) around the lane's fetcher, run with /VERYSILENT for its outcomes, and run as a wizard
in a real window under Xvfb, where the download page shows the progress and Cancel stops it. The
README's script is compiled and run silently the same way, as the README writes it.

Inno Setup's Setup needs an X display even when silent, so the whole module shares one Xvfb and a
prefix booted with it. The setup's exit code is the fetcher's; each step's sentence goes into
install.log in the install folder.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

from lane import WINDOWS_BUILD, lane, lane_network, lane_pki, lane_variant, origin, windows_path  # noqa: F401
from conftest import booted_prefix
from origin import DEFAULT_LAST_MODIFIED
from support.download_run import RUN_TIMEOUT
from support.download_scenario import ETAG
from support.stand_in import running_processes, still_running

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "inno-plugin"))
from build_sample_setup import ISCC, build_setup, iscc, setup_inputs  # noqa: E402

SETUP_NAME = "quorvane-sample"
WINDOW_PROBE = WINDOWS_BUILD / "wine" / "inno_window.exe"
# Refreshed by every window run; the README shows the committed copy (tools/inno-plugin/).
SCREENSHOT = WINDOWS_BUILD / "inno" / "download_page.png"
# Slow enough that the page can be seen part-way: 1 MiB in about 6 s.
SLOW_RATE = 160 * 1024
REFUSED = 65
CANCEL_SENTENCE = ("Cancelled: the download stopped: ERROR_CANCELLED (1223). What was fetched stays in the cache "
                   "for the next run.")


@pytest.fixture(scope="session")
def display():
    """An X server of its own (Xvfb), on a display number it picks itself."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as said:
        number = said.readline().strip()
    assert number, "Xvfb did not start"
    yield f":{number}"
    server.terminate()
    server.wait(30)


@pytest.fixture(scope="session")
def wine(tmp_path_factory, display):
    """The lane's prefix, booted with the display (this module's `lane` takes it)."""
    with booted_prefix(tmp_path_factory.mktemp("wineprefix") / "prefix", display) as booted:
        yield booted


@pytest.fixture(scope="session")
def variant():
    return lane_variant("qf-small")


@pytest.fixture(scope="session")
def setups(lane, variant, tmp_path_factory):
    """The sample setup around the lane's fetcher, and one made for a URL that the fetcher refuses."""
    assert ISCC.exists(), f"the Inno Setup compiler is not at {ISCC}: bash tools/setup.sh"
    directory = tmp_path_factory.mktemp("setups")
    return {
        "plain": build_setup(WINDOWS_BUILD, variant.name, directory / f"{SETUP_NAME}.exe", env=lane.env),
        "other-url": build_setup(WINDOWS_BUILD, variant.name, directory / "other-url" / f"{SETUP_NAME}.exe",
                                 url=variant.url.replace(".7z", ".zip"), env=lane.env),
    }


class Installation:
    """What the prefix holds of the sample setup: its install folder and the cache."""

    def __init__(self, wine, variant, folder=("Program Files", "Quorvane")):
        self.wine = wine
        self.variant = variant
        self.folder = wine.drive_c.joinpath(*folder)
        self.cache = wine.drive_c / "ProgramData" / "Quorvane" / "InstallerCache" / variant.digest

    def clear(self):
        shutil.rmtree(self.folder, ignore_errors=True)
        shutil.rmtree(self.cache.parents[1], ignore_errors=True)

    def start(self, setup, *arguments):
        return subprocess.Popen(["wine", str(setup), *arguments], env=self.wine.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def run_silently(self, setup, *arguments):
        return self.start(setup, "/VERYSILENT", "/SUPPRESSMSGBOXES", *arguments).wait(RUN_TIMEOUT)

    def log(self):
        return (self.folder / "install.log").read_text(encoding="utf-8-sig").splitlines()

    def last_status(self):
        return (self.cache / "status.txt").read_text().strip()

    def payload_in_place(self):
        return (self.folder / "payload.7z").read_bytes() == Path(self.variant.payload).read_bytes()


@pytest.fixture
def installation(lane, variant, origin):
    origin.serve(variant.payload, url_path=variant.url_path, etag=ETAG, last_modified=DEFAULT_LAST_MODIFIED)
    made = Installation(lane, variant)
    made.clear()
    return made


DONE = [
    "The URL is the permitted download URL.",
    "Done: the payload is verified and in place as payload.7z.",
    "Done: the cache directory and every file in it have been removed (the folders above it stay).",
]


def test_a_silent_setup_puts_the_payload_in_place_over_an_earlier_one_and_removes_the_cache(installation, setups,
                                                                                             origin):
    installation.folder.mkdir(parents=True)
    (installation.folder / "payload.7z").write_bytes(b"an earlier payload")
    assert installation.run_silently(setups["plain"]) == 0, installation.log()
    assert installation.payload_in_place()
    assert installation.log() == DONE
    assert not installation.cache.exists()
    assert [r.header("Range") for r in origin.requests()] == [None]


@pytest.mark.parametrize("setup, script, exit_code, message", [
    # The installed fetcher was built for another URL than the setup: nothing is fetched.
    ("other-url", [], 6, "URL policy: the URL is not the permitted download URL."),
    ("plain", [{"status": 404, "times": None}], 3,
     "Network failure: the server answered HTTP 404. What was fetched stays in the cache for the next run."),
])
def test_a_silent_setup_that_fails_ends_with_the_fetchers_exit_code(installation, setups, origin, setup, script,
                                                                    exit_code, message):
    origin.script(script)
    assert installation.run_silently(setups[setup]) == exit_code, installation.log()
    assert installation.log()[-1] == message
    assert not (installation.folder / "payload.7z").exists()
    if exit_code == 6:
        assert origin.requests() == []
