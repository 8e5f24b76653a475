"""What the lane's setup tests (NSIS and Inno Setup) share: an X server of their own, and a
program that stands in for a swapped-in fetcher."""
import contextlib
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

# Exits 0 at once, as a swapped-in program would, and leaves a mark that it ran.
STAND_IN_SOURCE = r"""
#include <windows.h>
int main(void) {
  CloseHandle(CreateFileA("C:\\stand-in.ran", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL));
  return 0;
}
"""
MINGW_CC = "x86_64-w64-mingw32-gcc-posix"

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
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
