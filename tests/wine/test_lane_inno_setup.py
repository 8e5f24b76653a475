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
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from lane import (  # noqa: F401  (fixtures)
    STAND_IN, WINDOWS_BUILD, install_fetcher, lane, lane_network, lane_pki, lane_variant, origin, windows_path)
from conftest import booted_prefix
from support.download_run import RUN_TIMEOUT
from support.stand_in import held_handles, running_processes, still_running
from setup_runs import (  # noqa: F401  (fixtures)
    CANCEL_SENTENCE, INSTALLED_STAND_IN, NOT_PROTECTED, README_RUNS, README_SETUP, REFUSED, ROOT, SLOW_RATE,
    Installation, assert_a_kill_is_outlived_by_nothing_and_resumed, assert_only_its_pipe, assert_the_next_run_resumes,
    assert_the_readme_setup_ends_with, click, ended, installation, install_stand_in, kept_after_the_cancel,
    not_the_built_fetcher, probe_lines, public_installation, readme_script, stand_in, swapping, variant,
    wait_for_window, x_display)

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "inno-plugin"))
from build_sample_setup import ISCC, build_setup, iscc, setup_inputs  # noqa: E402

SETUP_NAME = "quorvane-sample"
WINDOW_PROBE = WINDOWS_BUILD / "wine" / "inno_window.exe"
# Refreshed by every window run; the README shows the committed copy (tools/inno-plugin/).
SCREENSHOT = WINDOWS_BUILD / "inno" / "download_page.png"


@pytest.fixture(scope="session")
def display():
    with x_display() as shown:
        yield shown


@pytest.fixture(scope="session")
def wine(tmp_path_factory, display):
    """The lane's prefix, booted with the display (this module's `lane` takes it)."""
    with booted_prefix(tmp_path_factory.mktemp("wineprefix") / "prefix", display) as booted:
        yield booted


@pytest.fixture(scope="session")
def setups(lane, variant, tmp_path_factory):
    """The sample setup around the lane's fetcher, and one made for a URL that the fetcher refuses."""
    assert ISCC.exists(), f"the Inno Setup compiler is not at {ISCC}: bash tools/setup.sh"
    directory = tmp_path_factory.mktemp("setups")
    return {
        "plain": build_setup(WINDOWS_BUILD, variant.name, directory / f"{SETUP_NAME}.exe", env=lane.env),
        "other-url": build_setup(WINDOWS_BUILD, variant.name, directory / "other-url" / f"{SETUP_NAME}.exe",
                                 url=variant.url.replace(".7z", ".zip"), env=lane.env),
        # Installs another program than the one its DLL was built with.
        "other-fetcher": build_setup(WINDOWS_BUILD, variant.name, directory / "other-fetcher" / f"{SETUP_NAME}.exe",
                                     fetcher=lane_variant("qf-8m").program, env=lane.env),
    }


class InnoInstallation(Installation):
    SILENT = ("/VERYSILENT", "/SUPPRESSMSGBOXES")


@pytest.fixture(scope="session")
def installation_kind():
    return InnoInstallation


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
    if exit_code in (6, REFUSED):
        assert origin.requests() == []


def test_a_setup_that_bundles_another_fetcher_than_its_dll_is_refused(installation, setups, origin):
    """The DLL starts only the fetcher it was built with, and says which pins it found and wants."""
    assert installation.run_silently(setups["other-fetcher"]) == REFUSED, installation.log()
    assert installation.log()[-1] == not_the_built_fetcher(lane_variant("qf-8m").program, installation.variant.program)
    assert not (installation.folder / "payload.7z").exists()
    assert origin.requests() == []


def test_a_swap_during_a_silent_setup_into_a_user_folder_never_runs(public_installation, setups, origin, stand_in):
    installation = public_installation
    with swapping(installation, stand_in) as swaps:
        code = installation.run_silently(setups["plain"], "/DIR=C:\\users\\Public\\Quorvane")
    assert swaps, "the setup never installed the fetcher there"
    assert not (installation.wine.drive_c / "stand-in.ran").exists(), "the swapped-in program ran"
    assert code == REFUSED, installation.log()
    assert installation.log() == [NOT_PROTECTED]
    assert origin.requests() == []


def kill_setup_and_outlive(setup, env, timeout):
    """Kills the setup's own process (Setup.exe only starts it: <name>.tmp runs the script and
    holds the fetcher's job) by its id, and waits for the fetchers of this prefix to end."""
    fetchers = running_processes("quorvane-fetch.exe", env)
    assert fetchers, "quorvane-fetch.exe was not running"
    script_processes = running_processes(f"{SETUP_NAME}.tmp", env)
    assert len(script_processes) == 1, script_processes
    os.kill(script_processes[0], signal.SIGKILL)
    killed = time.monotonic()
    while still_running(fetchers):
        assert time.monotonic() < killed + timeout, f"quorvane-fetch.exe {fetchers} outlived its setup"
        time.sleep(0.01)
    setup.wait(timeout)


def test_a_killed_setup_takes_its_fetcher_with_it_and_the_next_setup_resumes(installation, setups, origin):
    """The fetcher runs in a job that ends with the setup: a setup killed during the download leaves
    no elevated fetcher behind holding the cache's lock, and the next setup resumes from the part
    file."""
    assert_a_kill_is_outlived_by_nothing_and_resumed(
        installation, setups["plain"], origin,
        lambda setup: kill_setup_and_outlive(setup, installation.wine.env, RUN_TIMEOUT))


# ---- in a real window ----------------------------------------------------------------------

WIZARD_TITLE = "Setup - Quorvane"


def read_wizard(wine):
    """{"window": [x, y, w, h], "progress": [[pos, low, high], ...], "text": [...],
    "button": {caption: [enabled, x, y]}} of the wizard, or None while there is none."""
    lines = probe_lines(wine, WINDOW_PROBE, WIZARD_TITLE)
    if lines is None:
        return None
    wizard = {"progress": [], "text": [], "button": {}}
    for line in lines:
        key, _, value = line.partition(" ")
        if key == "text":
            wizard["text"].append(value)
        elif key == "button":
            enabled, x, y, caption = value.split(" ", 3)
            wizard["button"][caption] = [int(enabled), int(x), int(y)]
        elif key == "progress":
            wizard["progress"].append([int(v) for v in value.split()])
        else:
            wizard[key] = [int(v) for v in value.split()]
    return wizard


def detail_line(wizard):
    return next((text for text in wizard["text"] if " of 1.0 MiB, " in text), "")


def part_way(wizard):
    bars = [(position - low) / (high - low) for position, low, high in wizard["progress"] if high > low]
    return (len(bars) == 1 and 0.2 <= bars[0] <= 0.8 and "Downloading the payload..." in wizard["text"]
            and detail_line(wizard) != "")


def test_the_download_page_shows_the_progress_and_cancel_keeps_it_for_the_next_run(installation, setups, origin):
    origin.script([{"rate": SLOW_RATE}])
    display = dict(os.environ, DISPLAY=installation.wine.env["DISPLAY"])
    with ended(installation.start(setups["plain"])) as setup:
        # Every page before the installation is left out but the last, which asks to install.
        wizard = wait_for_window(read_wizard, installation.wine, setup,
                                 lambda w: w["button"].get("&Install", [0])[0] == 1, "the ready page")
        _, install_x, install_y = wizard["button"]["&Install"]
        click(installation.wine, install_x, install_y)
        wizard = wait_for_window(read_wizard, installation.wine, setup, part_way, "the download part-way")
        detail = detail_line(wizard)
        assert re.fullmatch(r"\d+ KiB of 1\.0 MiB, \d+ KiB/s, \d+:\d\d left, attempt 1", detail), detail
        assert wizard["button"]["Cancel download"][0] == 1, wizard

        # The wizard's own X window (with no window manager the Windows coordinates of its frame
        # are not where X shows it).
        SCREENSHOT.unlink(missing_ok=True)
        found = subprocess.run(["xdotool", "search", "--name", f"^{WIZARD_TITLE}"], env=display, capture_output=True,
                               text=True, timeout=60)
        windows = found.stdout.split()
        assert len(windows) == 1, found
        subprocess.run(["import", "-display", display["DISPLAY"], "-window", windows[0], str(SCREENSHOT)], check=True,
                       timeout=60)
        size = subprocess.run(["identify", "-format", "%w %h", str(SCREENSHOT)], check=True, capture_output=True,
                              text=True).stdout
        assert [int(v) for v in size.split()] == wizard["window"][2:], size

        _, cancel_x, cancel_y = wizard["button"]["Cancel download"]
        click(installation.wine, cancel_x, cancel_y)
        assert setup.wait(RUN_TIMEOUT) == 2

    # The fetcher stopped on the event, and the setup waited for its last line; the next run,
    # silent, resumes where the cancelled one stopped.
    assert_the_next_run_resumes(installation, setups["plain"], origin, kept_after_the_cancel(installation))
    assert not installation.cache.exists()


# ---- the DLL's functions, called by a script of the test's own ------------------------------

INNO_CALLS = Path(__file__).resolve().parent / "inno_calls.iss"


def test_the_callback_asks_for_the_cancel_and_bad_arguments_are_answered_not_thrown(installation, origin,
                                                                                   tmp_path):
    """Download's callback returning True stops the fetcher through its event, and the call waits
    for the fetcher's last line: 2, with what was fetched kept. Arguments the DLL cannot use are
    answered 64 with a sentence, and LastMessage cuts a sentence to the buffer it is given."""
    fetcher = install_fetcher(installation.wine.drive_c, installation.variant.program)
    log = tmp_path / "calls.log"
    defines = {"PLUGIN_DLL": windows_path(WINDOWS_BUILD / "inno" / "wine-qf-small" / "QuorvaneFetchInno.dll"),
               "FETCHER": "C:\\Program Files\\Quorvane\\quorvane-fetch.exe", "DIGEST": installation.variant.digest,
               "LOG": windows_path(log), "OUTPUT_DIR": windows_path(tmp_path), "OUTPUT_NAME": "inno-calls"}
    iscc(INNO_CALLS, defines, installation.wine.env)
    origin.script([{"rate": SLOW_RATE}])
    installation.run_silently(tmp_path / "inno-calls.exe")
    assert fetcher.exists()
    answers = dict(line.split("|", 1) for line in log.read_text(encoding="utf-8-sig").splitlines())

    assert answers["callback cancel"] == f"2|{len(CANCEL_SENTENCE)}|{CANCEL_SENTENCE}"
    stages = answers["stages"].split()
    assert "1" in stages and stages[-1] == "5" and "5" not in stages[:-1], stages
    stage, done, _, code = (lambda f: (f[1], int(f[2]), int(f[3]), int(f[6])))(installation.last_status().split("|"))
    assert (stage, code) == ("cancelled", 1223)
    assert 0 < (installation.cache / "payload.part").stat().st_size == done < installation.variant.size

    not_digits = "The fetcher could not be run: the payload digest must be 64 ASCII hexadecimal digits."
    assert answers["fullwidth digest"] == f"64|{len(not_digits)}|{not_digits}"
    assert answers["empty arguments"] == f"64|{len(not_digits)}|{not_digits}"
    assert answers["short buffer"] == f"64|{len(not_digits)}|{not_digits[:11]}"


# ---- the README, as written there -------------------------------------------------------------

README_BUILD = "/usr/bin/python3 tools/inno-plugin/build_sample_setup.py --variant wine-qf-small"


def test_the_readme_command_builds_the_sample(lane, variant):
    built = subprocess.run(README_BUILD, shell=True, cwd=ROOT, env=dict(lane.env, QUORVANE_BUILD_DIR=str(WINDOWS_BUILD)),
                           capture_output=True, text=True, timeout=300)
    assert built.returncode == 0, built.stderr
    setup = WINDOWS_BUILD / "inno" / f"{variant.name}-setup.exe"
    assert built.stdout.strip() == str(setup) and setup.stat().st_size > 0


@pytest.fixture(scope="session")
def readme_setup(lane, variant, tmp_path_factory):
    directory = tmp_path_factory.mktemp("readme-setup")
    script = directory / "own_setup.iss"
    inputs = setup_inputs(WINDOWS_BUILD, variant.name)
    script.write_text(readme_script("iss", inputs, (
        "path\\to\\build\\windows\\inno\\QuorvaneFetchInno.dll", inputs["PLUGIN_DLL"])))
    iscc(script, {}, lane.env)  # OutputDir=. is the script's folder
    return directory / README_SETUP


@README_RUNS
def test_the_readme_script_as_written_installs_the_payload_or_ends_with_the_fetchers_code(
        installation, readme_setup, origin, script, exit_code):
    installation.folder.mkdir(parents=True)
    (installation.folder / "payload.7z").write_bytes(b"an earlier payload")
    assert_the_readme_setup_ends_with(installation, readme_setup, origin, script, exit_code)
    if exit_code != 0:
        assert (installation.folder / "payload.7z").read_bytes() == b"an earlier payload"


INNO_HANDLES = Path(__file__).resolve().parent / "inno_handles.iss"


def test_the_32_bit_setup_passes_the_fetcher_its_pipe_alone_and_believes_only_completion(lane, variant, tmp_path):
    """From the 32-bit Setup too, the fetcher (here the lane's stand-in, which lists what it holds)
    gets the write end of its pipe and nothing of the setup's inheritable handles; its exit 0
    without a last "complete" line is 66."""
    install_stand_in(lane.drive_c, STAND_IN)
    log, report = tmp_path / "handles.log", tmp_path / "handles.txt"
    defines = {"PLUGIN_DLL": windows_path(WINDOWS_BUILD / "inno" / "stand-in" / "QuorvaneFetchInno.dll"),
               "STAND_IN": INSTALLED_STAND_IN, "DIGEST": variant.digest,
               "LOG": windows_path(log), "OUTPUT_DIR": windows_path(tmp_path), "OUTPUT_NAME": "inno-handles"}
    iscc(INNO_HANDLES, defines, lane.env)
    env = dict(lane.env, QF_STAND_IN_REPORT=windows_path(report))
    subprocess.run(["wine", str(tmp_path / "inno-handles.exe"), "/VERYSILENT", "/SUPPRESSMSGBOXES"], env=env,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=RUN_TIMEOUT)
    assert report.exists(), "the stand-in did not run"
    made, code, sentence = log.read_text(encoding="utf-8-sig").split("|", 2)
    assert made == "4", "the setup made no inheritable handles of its own"
    assert (code, sentence) == ("66", "The fetcher ended without reporting completion (exit code 0 without a last "
                                      "\"complete\" line), so the payload is not known to be in place.")
    assert_only_its_pipe(held_handles(report.read_text().splitlines()))
