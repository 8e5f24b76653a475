"""What the lane's setup tests (NSIS and Inno Setup) share: an installation of a sample setup and
its fixtures, the runs that swap, kill or cancel its fetcher, the reading of its window on an X
server of their own, the README's script of one's own, and a program that stands in for a
swapped-in fetcher."""
import contextlib
import os
import re
import shutil
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

from lane import lane_variant
from origin import DEFAULT_LAST_MODIFIED
from support.download_run import RUN_TIMEOUT
from support.download_scenario import ETAG

# Exits 0 at once, as a swapped-in program would, and leaves a mark that it ran.
STAND_IN_SOURCE = r"""
#include <windows.h>
int main(void) {
  CloseHandle(CreateFileA("C:\\stand-in.ran", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL));
  return 0;
}
"""
MINGW_CC = "x86_64-w64-mingw32-gcc-posix"

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))
from authenticode_digest import authenticode_digest  # noqa: E402


@pytest.fixture(scope="session")
def stand_in(tmp_path_factory):
    directory = tmp_path_factory.mktemp("stand-in")
    (directory / "stand_in.c").write_text(STAND_IN_SOURCE)
    subprocess.run([MINGW_CC, "-O2", str(directory / "stand_in.c"), "-o", str(directory / "stand-in.exe")],
                   check=True, capture_output=True)
    return directory / "stand-in.exe"


@contextlib.contextmanager
def x_display():
    """An X server of its own (Xvfb), on a display number it picks itself: yields ":N"."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as said:
        number = said.readline().strip()
    try:
        assert number, "Xvfb did not start"
        yield f":{number}"
    finally:
        server.terminate()
        server.wait(30)


PUBLIC_FOLDER = ("users", "Public", "Quorvane")


@contextlib.contextmanager
def changeable_by_users(made):
    """`made`, an installation into C:\\users\\Public\\Quorvane (PUBLIC_FOLDER), in a folder every
    user may change: on Windows Users may write C:\\Users\\Public; under Wine, whose folders carry
    the rights of their Unix modes, C:\\users\\Public gets write for others meanwhile. Cleared
    before and after, and no mark of the stand-in left."""
    made.clear()
    public = made.folder.parent
    mode = public.stat().st_mode & 0o7777
    os.chmod(public, 0o777)
    (made.wine.drive_c / "stand-in.ran").unlink(missing_ok=True)
    try:
        yield made
    finally:
        os.chmod(public, mode)
        made.clear()


def filled_in(script, values):
    """`script` with each (placeholder, value) replaced; each placeholder must be in it."""
    for placeholder, value in values:
        assert placeholder in script, f"the README's script has no {placeholder}"
        script = script.replace(placeholder, value)
    return script


INSTALLED_STAND_IN = "C:\\Program Files\\Quorvane Stand-in\\quorvane-fetch.exe"


def install_stand_in(drive_c, stand_in):
    """Copies `stand_in` (tests/wine/stand_in_fetcher.cpp) to INSTALLED_STAND_IN, in folders that
    only their owner may change, where a plugin built with it starts it."""
    folder = Path(drive_c) / "Program Files" / "Quorvane Stand-in"
    folder.mkdir(parents=True, exist_ok=True)
    for path in (Path(drive_c), folder.parent, folder):
        os.chmod(path, 0o755)
    shutil.copyfile(stand_in, folder / "quorvane-fetch.exe")


def not_the_built_fetcher(found: Path, built: Path) -> str:
    return ("The fetcher was not started: it is not the quorvane-fetch.exe that this setup was built with (its pin"
            f" begins {authenticode_digest(Path(found).read_bytes())[:16]}; this setup starts only the one whose pin begins"
            f" {authenticode_digest(Path(built).read_bytes())[:16]}). Put the quorvane-fetch.exe that came with it in a"
            " folder that only administrators can change, such as Program Files.")


# ---- an installation of a sample setup, whichever framework made it ------------------------

# The fetcher's code for a program it would not start.
REFUSED = 65
NOT_PROTECTED = ("The fetcher was not started: someone other than the administrators can change it or a folder above"
                 " it. Put quorvane-fetch.exe in a folder that only administrators can change, such as Program Files.")
CANCEL_SENTENCE = ("Cancelled: the download stopped: ERROR_CANCELLED (1223). What was fetched stays in the cache "
                   "for the next run.")
# Slow enough that a page can be seen part-way: 1 MiB in about 6 s.
SLOW_RATE = 160 * 1024


@pytest.fixture(scope="session")
def variant():
    return lane_variant("qf-small")


class Installation:
    """What one Wine prefix holds of a sample setup: its install folder and the cache. A framework's
    class names the switches that make its setups silent."""
    SILENT = ()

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

    def start_silently(self, setup, *arguments):
        return self.start(setup, *self.SILENT, *arguments)

    def run_silently(self, setup, *arguments):
        return self.start_silently(setup, *arguments).wait(RUN_TIMEOUT)

    def log(self):
        return (self.folder / "install.log").read_text(encoding="utf-8-sig").splitlines()

    def last_status(self):
        return (self.cache / "status.txt").read_text().strip()

    def payload_in_place(self):
        return (self.folder / "payload.7z").read_bytes() == Path(self.variant.payload).read_bytes()


def serve_the_payload(origin, variant):
    origin.serve(variant.payload, url_path=variant.url_path, etag=ETAG, last_modified=DEFAULT_LAST_MODIFIED)


@pytest.fixture
def installation(lane, variant, origin, installation_kind):
    """An installation_kind (the test module's Installation class) in the lane's prefix, cleared,
    with the payload served."""
    serve_the_payload(origin, variant)
    made = installation_kind(lane, variant)
    made.clear()
    return made


@pytest.fixture
def public_installation(lane, variant, origin, installation_kind):
    """An installation into a folder every user may change (changeable_by_users)."""
    serve_the_payload(origin, variant)
    with changeable_by_users(installation_kind(lane, variant, PUBLIC_FOLDER)) as made:
        yield made


@contextlib.contextmanager
def ended(setup):
    """`setup` (a Popen), killed at the end if it is still running then."""
    try:
        yield setup
    finally:
        if setup.poll() is None:
            setup.kill()
            setup.wait()


@contextlib.contextmanager
def swapping(installation, stand_in):
    """Meanwhile, what any user may do in the installation's folder: puts `stand_in` in the
    fetcher's place whenever one is there. Yields the list of swaps made so far."""
    fetcher = installation.folder / "quorvane-fetch.exe"
    stop = threading.Event()
    swaps = []

    def swap():
        while not stop.is_set():
            if fetcher.exists():
                shutil.copyfile(stand_in, installation.folder / "swapped.tmp")
                os.replace(installation.folder / "swapped.tmp", fetcher)
                swaps.append(1)
            time.sleep(0.001)

    swapper = threading.Thread(target=swap)
    swapper.start()
    try:
        yield swaps
    finally:
        stop.set()
        swapper.join()


def assert_a_kill_is_outlived_by_nothing_and_resumed(installation, setup, origin, kill):
    """Starts `setup` silently on a slow download and, once the part file holds a byte, calls
    kill(process), which kills the setup and waits for its fetcher to end; then the fetcher has
    gone no further and the next run asks only for the rest."""
    origin.script([{"rate": SLOW_RATE}])
    part = installation.cache / "payload.part"
    with ended(installation.start_silently(setup)) as running:
        deadline = time.monotonic() + RUN_TIMEOUT
        while not part.exists() or part.stat().st_size == 0:
            assert time.monotonic() < deadline and running.poll() is None, "the download did not start"
            time.sleep(0.05)
        kill(running)
    assert not (installation.cache / "payload.7z").exists(), "the fetcher went on without the setup"
    kept = part.stat().st_size
    assert 0 < kept < installation.variant.size
    assert_the_next_run_resumes(installation, setup, origin, kept)


def kept_after_the_cancel(installation):
    """What the part file kept of a download cancelled on its page: what the status file counts,
    with the cancel's sentence last in the log and no payload."""
    fields = installation.last_status().split("|")
    stage, done, total, code = fields[1], int(fields[2]), int(fields[3]), int(fields[6])
    assert (stage, code) == ("cancelled", 1223)
    kept = (installation.cache / "payload.part").stat().st_size
    assert 0 < kept < total and kept == done
    assert installation.log()[-1] == CANCEL_SENTENCE
    assert not (installation.folder / "payload.7z").exists()
    return kept


def assert_the_next_run_resumes(installation, setup, origin, kept):
    """A silent run of `setup` after one that kept `kept` bytes asks only for the rest."""
    origin.script([])
    assert installation.run_silently(setup) == 0, installation.log()
    assert installation.payload_in_place()
    assert origin.requests()[-1].header("Range") == f"bytes={kept}-"


def assert_only_its_pipe(held):
    """HeldHandles of a fetcher that got the write end of its pipe and nothing else of its caller's."""
    assert held.others == [], held
    assert held.input in (None, "Device") and held.error in (None, "Device"), held
    assert held.output_is_a_pipe, held


# ---- in a real window ----------------------------------------------------------------------

def probe_lines(wine, probe, title):
    """The lines that `probe` (a window reader of tests/wine) prints of the window titled `title`,
    or None while there is none."""
    shown = subprocess.run(["wine", str(probe), title], env=wine.env, capture_output=True, timeout=60)
    return shown.stdout.decode().splitlines() if shown.returncode == 0 else None


def wait_for_window(read, wine, setup, condition, what, timeout=RUN_TIMEOUT):
    """What read(wine) returns once it meets `condition`, while `setup` (a Popen) runs."""
    deadline = time.monotonic() + timeout
    shown = None
    while time.monotonic() < deadline:
        assert setup.poll() is None, \
            f"the setup ended ({setup.returncode}) before {what}; its window last showed {shown}"
        shown = read(wine)
        if shown is not None and condition(shown):
            return shown
        time.sleep(0.2)
    raise AssertionError(f"no {what} within {timeout} s; the window last showed {shown}")


def click(wine, x, y):
    """A click of the mouse at (x, y) on the prefix's display."""
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"],
                   env=dict(os.environ, DISPLAY=wine.env["DISPLAY"]), check=True, timeout=60)


# ---- the README's script of one's own, as written there -----------------------------------------

README = ROOT / "README.md"
README_SETUP = "quorvane-install.exe"


def readme_script(language, inputs, plugin):
    """The README's `language` block after "In a script of your own", its placeholders filled in
    from the build's `inputs`: the plugin's (placeholder, value), the fetcher's path, the URL and
    the SHA-256, each of which the script must hold."""
    found = re.search(rf"In a script of your own[^\n]*\n\n```{language}\n(.*?)```", README.read_text(), re.DOTALL)
    assert found, f"README.md holds no {language} block after \"In a script of your own\""
    return filled_in(found.group(1), (
        plugin,
        ("path\\to\\build\\windows\\quorvane-fetch.exe", inputs["FETCHER"]),
        ("https://...", inputs["DOWNLOAD_URL"]),
        ("<sha256 of the payload>", inputs["PAYLOAD_DIGEST"])))


# The README's setup run with the payload served, and with it not found (the fetcher's code 3).
README_RUNS = pytest.mark.parametrize("script, exit_code", [
    ([], 0),
    ([{"status": 404, "times": None}], 3),
], ids=["served", "not-found"])


def assert_the_readme_setup_ends_with(installation, readme_setup, origin, script, exit_code):
    """A silent run of the README's setup, with the origin's `script`, ends with `exit_code`, having
    installed the fetcher and asked once for the whole payload: in place and the cache removed when
    served, the error in the status file when not."""
    origin.script(script)
    assert installation.run_silently(readme_setup) == exit_code
    assert (installation.folder / "quorvane-fetch.exe").read_bytes() == Path(installation.variant.program).read_bytes()
    assert [r.header("Range") for r in origin.requests()] == [None]
    if exit_code == 0:
        assert installation.payload_in_place()
        assert not installation.cache.exists()
    else:
        assert installation.last_status().split("|")[1::5] == ["error", "100404"]
