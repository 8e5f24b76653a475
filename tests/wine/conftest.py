"""Running the Windows build under Wine: one fresh prefix per test session, in a temporary
directory, and the builds beside it (build/windows here, build/linux as its sibling)."""
import contextlib
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

# The setup tests' shared checks report as the tests' own do.
pytest.register_assert_rewrite("setup_runs")

from wine_start import WineDidNotStart, check_started, server_state  # noqa: E402

TESTS_DIR = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TESTS_DIR))

WINDOWS_BUILD = Path(os.environ.get("QUORVANE_BUILD_DIR", TESTS_DIR.parent / "build" / "windows"))
LINUX_BUILD = WINDOWS_BUILD.parent / "linux"


class Wine:
    def __init__(self, prefix):
        self.prefix = prefix
        self.env = dict(
            os.environ,
            WINEPREFIX=str(prefix),
            # Wine's messages off, but for the one that says why a program could not start: a
            # start-up mapping that fails (err:virtual, e.g. "failed to map the shared user data:
            # c0000017") makes wine exit 1 with nothing on either stream otherwise.
            WINEDEBUG="-all,err+virtual",
            # No Mono or Gecko installer: nothing here needs them, and they would only slow the boot.
            WINEDLLOVERRIDES="mscoree,mshtml=",
            # Arguments reach the program as UTF-16 converted from UTF-8.
            LC_ALL="C.UTF-8",
        )
        self.env.pop("DISPLAY", None)

    @property
    def drive_c(self):
        return self.prefix / "drive_c"

    def run(self, program, arguments=(), cwd=None, extra_env=None, timeout=120):
        env = dict(self.env, **(extra_env or {}))
        return subprocess.run(["wine", str(program), *arguments], cwd=cwd, env=env,
                              capture_output=True, timeout=timeout)

    def run_own(self, program, arguments=(), cwd=None, extra_env=None, timeout=120):
        """run() for the fetcher or the installer client, which never answer 1: a 1 is Wine's
        failure to start it, raised as WineDidNotStart (wine_start.py)."""
        done = self.run(program, arguments, cwd, extra_env, timeout)
        check_started(["wine", program, *arguments], done.returncode, done.stdout, done.stderr, self.env)
        return done


@contextlib.contextmanager
def booted_prefix(prefix, display=None):
    """A Wine object for a fresh prefix at `prefix`, booted, whose server is stopped and which is
    removed at the end. display: the X display its windows go to (none: no window can open)."""
    w = Wine(prefix)
    if display is not None:
        # Set before the boot, so that the prefix's desktop process starts with the display too.
        w.env["DISPLAY"] = display
    try:
        # A server that outlives each program, started first, so that the prefix's services
        # start once, with no pipe of ours: otherwise every run boots them again (seconds), and
        # a service still holding a run's output pipe keeps that run from ending.
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        w.prefix.mkdir()
        subprocess.run(["wineserver", "-p"], env=w.env, timeout=60, check=True, **quiet)
        subprocess.run(["wineboot", "--init"], env=w.env, timeout=300, check=True, **quiet)
        # The boot is done when the prefix starts a program and hands back its exit code.
        state = server_state(w.env)
        if state != "the prefix still starts programs":
            raise WineDidNotStart(f"the prefix at {prefix} was booted but {state}")
        yield w
    finally:
        # Stops the wine server of this prefix, and only that one, while the prefix still exists;
        # then the prefix goes (about 700 MB each).
        subprocess.run(["wineserver", "-k"], env=w.env, capture_output=True, timeout=60)
        shutil.rmtree(w.prefix, ignore_errors=True)


@pytest.fixture(scope="session")
def wine(tmp_path_factory):
    if shutil.which("wine") is None:
        pytest.skip("wine is not installed (Debian packages wine and wine64)")
    with booted_prefix(tmp_path_factory.mktemp("wineprefix") / "prefix") as w:
        yield w


@pytest.fixture(scope="session")
def linux_build():
    """The Linux build beside this one, or a skip that says how to make it."""
    if not (LINUX_BUILD / "quorvane-fetch").exists():
        pytest.skip(f"the Linux build is not at {LINUX_BUILD}: run cmake --preset linux && cmake --build build/linux")
    return LINUX_BUILD
