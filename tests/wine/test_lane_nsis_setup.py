"""The sample NSIS setup (tools/nsis-plugin/) under Wine, in the lane's namespaces against the test
origin: built here with makensis around the lane's fetcher, run silently for its outcomes, and
run in a real window under Xvfb, where the install page shows the download and Cancel stops it.
The README's script of one's own is built and run silently the same way, as the README writes it.

The setup's exit code is the fetcher's; each step's message goes into install.log in the install
folder, and the page shows it too.
"""
import os
import subprocess
import sys
from pathlib import Path

import pytest

from lane import (  # noqa: F401  (fixtures)
    STAND_IN, WINDOWS_BUILD, lane, lane_network, lane_pki, lane_variant, origin, windows_path)
from conftest import booted_prefix
from support.download_run import RUN_TIMEOUT
from support.stand_in import held_handles, kill_and_outlive
from setup_runs import (  # noqa: F401  (fixtures)
    INSTALLED_STAND_IN, NOT_PROTECTED, README_RUNS, README_SETUP, REFUSED, SLOW_RATE, Installation,
    assert_a_kill_is_outlived_by_nothing_and_resumed, assert_only_its_pipe, assert_the_next_run_resumes,
    assert_the_readme_setup_ends_with, click, ended, installation, install_stand_in, kept_after_the_cancel,
    not_the_built_fetcher, probe_lines, public_installation, readme_script, serve_the_payload, stand_in, swapping,
    variant, wait_for_window, x_display)

ROOT = Path(__file__).resolve().parents[2]
for folder in (ROOT / "tools" / "nsis-plugin", ROOT / "tools", ROOT / "tests" / "release"):
    sys.path.insert(0, str(folder))
from build_sample_setup import build_setup, makensis, setup_inputs  # noqa: E402
from pe_image import PeImage  # noqa: E402
from signing_pki import make_test_pki  # noqa: E402

SETUP_TITLE = "Quorvane Setup"
SETUP_WINDOW = WINDOWS_BUILD / "wine" / "setup_window.exe"
# Refreshed by every window run; the README shows the committed copy (tools/nsis-plugin/).
SCREENSHOT = WINDOWS_BUILD / "nsis" / "install_page.png"
PLUGIN_CALLS = Path(__file__).resolve().parent / "plugin_calls.nsi"


@pytest.fixture(scope="session")
def shop_signed(variant, tmp_path_factory):
    """The lane's fetcher as a shop ships it: signed after the build with a key of the shop's own;
    and the same signed file with one byte of its code changed."""
    directory = tmp_path_factory.mktemp("shop-signed")
    key = make_test_pki(directory / "key", "the shop's own password")
    signed = directory / "signed" / "quorvane-fetch.exe"
    signed.parent.mkdir()
    done = subprocess.run(["osslsigncode", "sign", "-pkcs12", str(key.pkcs12), "-readpass", str(key.password_file),
                           "-h", "sha256", "-in", str(variant.program), "-out", str(signed)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    data = bytearray(signed.read_bytes())
    data[PeImage(bytes(data)).section(".text").raw_offset + 0x100] ^= 0x01
    changed = directory / "changed" / "quorvane-fetch.exe"
    changed.parent.mkdir()
    changed.write_bytes(data)
    return {"signed": signed, "changed": changed}


@pytest.fixture(scope="session")
def setups(variant, shop_signed, tmp_path_factory):
    """The sample setup around the lane's fetcher, and one made for a URL that the fetcher refuses."""
    directory = tmp_path_factory.mktemp("setups")
    return {
        # Around the fetcher signed after the build, and around that file with a code byte changed.
        "shop-signed": build_setup(WINDOWS_BUILD, variant.name, directory / "quorvane-sample-shop-signed.exe",
                                   fetcher=shop_signed["signed"]),
        "shop-signed-changed": build_setup(WINDOWS_BUILD, variant.name, directory / "quorvane-sample-changed.exe",
                                           fetcher=shop_signed["changed"]),
        "plain": build_setup(WINDOWS_BUILD, variant.name, directory / "quorvane-sample.exe"),
        "other-url": build_setup(WINDOWS_BUILD, variant.name, directory / "quorvane-sample-other-url.exe",
                                 url=variant.url.replace(".7z", ".zip")),
        # Bundles another program than the one its plugin was built with.
        "other-fetcher": build_setup(WINDOWS_BUILD, variant.name, directory / "quorvane-sample-other-fetcher.exe",
                                     fetcher=lane_variant("qf-8m").program),
    }


class NsisInstallation(Installation):
    SILENT = ("/S",)


@pytest.fixture(scope="session")
def installation_kind():
    return NsisInstallation


def test_a_silent_setup_installs_the_payload_and_removes_the_cache(installation, setups, origin):
    assert installation.run_silently(setups["plain"]) == 0, installation.log()
    assert installation.payload_in_place()
    assert installation.log() == [
        "The URL is the permitted download URL.",
        "Done: the payload is verified and in place as payload.7z.",
        "Done: the cache directory and every file in it have been removed (the folders above it stay).",
    ]
    assert not installation.cache.exists()
    assert [r.header("Range") for r in origin.requests()] == [None]


@pytest.mark.parametrize("setup, script, exit_code, message", [
    # The bundled fetcher was built for another URL than the setup: nothing is fetched.
    ("other-url", [], 6, "URL policy: the URL is not the permitted download URL."),
    ("plain", [{"status": 404, "times": None}], 3, "Network failure: the server answered HTTP 404. What was fetched stays in the cache for the next run."),
    ("plain", [{"status": 503, "times": None}], 3, "Network failure: the server answered HTTP 503. What was fetched stays in the cache for the next run."),
])
def test_a_silent_setup_that_fails_says_why_in_its_exit_code_and_log(installation, setups, origin, setup, script,
                                                                     exit_code, message):
    origin.script(script)
    assert installation.run_silently(setups[setup]) == exit_code
    assert installation.log()[-1] == message
    assert not (installation.folder / "payload.7z").exists()
    if exit_code == 6:
        assert origin.requests() == []


# ---- the README's script, as written there ----------------------------------------------------

@pytest.fixture(scope="session")
def readme_setup(variant, tmp_path_factory):
    directory = tmp_path_factory.mktemp("readme-setup")
    script = directory / "own_setup.nsi"
    inputs = setup_inputs(WINDOWS_BUILD, variant.name)
    script.write_text(readme_script("nsis", inputs, (
        "path\\to\\build\\windows\\nsis\\amd64-unicode", str(Path(inputs["PLUGIN_DIR"]) / "amd64-unicode"))))
    makensis(script)  # makensis works in the script's folder: the OutFile lands beside it
    return directory / README_SETUP


@README_RUNS
def test_the_readme_script_as_written_installs_the_payload_or_ends_with_the_fetchers_code(
        installation, readme_setup, origin, script, exit_code):
    assert_the_readme_setup_ends_with(installation, readme_setup, origin, script, exit_code)
    if exit_code != 0:
        assert not (installation.folder / "payload.7z").exists()


@pytest.mark.parametrize("kind", ["sample", "readme"])
def test_a_reinstall_over_an_earlier_payload_puts_the_new_one_in_place(installation, setups, readme_setup, origin,
                                                                        kind):
    """An earlier version's payload.7z in the install folder (a reinstall, an upgrade) gives way to
    the verified one, and the cache is removed only after that."""
    installation.folder.mkdir(parents=True)
    os.chmod(installation.folder, 0o755)
    (installation.folder / "payload.7z").write_bytes(b"an earlier version's payload")
    setup = setups["plain"] if kind == "sample" else readme_setup
    assert installation.run_silently(setup) == 0, installation.log() if kind == "sample" else ""
    assert installation.payload_in_place()
    assert not installation.cache.exists()
    if kind == "sample":
        assert installation.log()[-1] == \
            "Done: the cache directory and every file in it have been removed (the folders above it stay)."


# ---- the fetcher that the setup starts -----------------------------------------------------

def test_a_swap_during_a_silent_setup_into_a_user_folder_never_runs(public_installation, setups, origin, stand_in):
    installation = public_installation
    with swapping(installation, stand_in):
        code = installation.run_silently(setups["plain"], "/D=C:\\users\\Public\\Quorvane")
    assert not (installation.wine.drive_c / "stand-in.ran").exists(), "the swapped-in program ran"
    assert code == REFUSED, installation.log()
    assert installation.log() == [NOT_PROTECTED]
    assert origin.requests() == []


def test_a_setup_that_bundles_another_fetcher_than_its_plugins_is_refused(installation, setups, origin):
    assert installation.run_silently(setups["other-fetcher"]) == REFUSED
    assert installation.log() == [not_the_built_fetcher(lane_variant("qf-8m").program, installation.variant.program)]
    assert origin.requests() == [] and not installation.cache.exists()


def test_a_fetcher_signed_after_the_build_with_another_key_installs(installation, setups, origin):
    """The setup's plugin pins the fetcher's code, which a signature of the shop's own leaves as it is."""
    assert installation.run_silently(setups["shop-signed"]) == 0, installation.log()
    assert installation.payload_in_place()
    assert installation.log()[-2] == "Done: the payload is verified and in place as payload.7z."


def test_the_signed_fetcher_with_one_code_byte_changed_is_refused(installation, setups, origin, shop_signed):
    assert installation.run_silently(setups["shop-signed-changed"]) == REFUSED
    assert installation.log() == [not_the_built_fetcher(shop_signed["changed"], installation.variant.program)]
    assert origin.requests() == [] and not installation.cache.exists()


def test_the_bundle_check_takes_the_signed_fetcher_and_refuses_the_changed_one(variant, shop_signed):
    """What the release pipeline runs before it ships the two setups above, on the same files."""
    plugin = Path(setup_inputs(WINDOWS_BUILD, variant.name)["PLUGIN_DIR"]) / "amd64-unicode" / "QuorvaneFetch.dll"
    codes = {}
    for name, fetcher in shop_signed.items():
        codes[name] = subprocess.run([sys.executable, str(ROOT / "tools" / "check_bundle.py"), "--fetcher",
                                      str(fetcher), "--caller", str(plugin)], capture_output=True).returncode
    assert codes == {"signed": 0, "changed": 1}


def test_a_killed_setup_takes_its_fetcher_with_it_and_the_next_setup_resumes(installation, setups, origin):
    """The fetcher runs in a job that ends with the setup: a setup killed during the download leaves
    no elevated fetcher behind holding the cache's lock, and the next setup resumes from the part
    file."""
    assert_a_kill_is_outlived_by_nothing_and_resumed(
        installation, setups["plain"], origin,
        lambda setup: kill_and_outlive(setup, "quorvane-fetch.exe", installation.wine.env, RUN_TIMEOUT))


@pytest.fixture
def plugin_calls(lane, variant, tmp_path):
    """Runs tests/wine/plugin_calls.nsi silently; returns ({call: (code, message, below, ran)},
    HeldHandles of the stand-in's one run, the download)."""
    log, report = tmp_path / "calls.log", tmp_path / "handles.txt"
    setup = tmp_path / "plugin-calls.exe"
    # The plugin built with the stand-in starts it from a folder that only administrators can change.
    install_stand_in(lane.drive_c, STAND_IN)
    defines = {"PLUGIN_DIR": str(WINDOWS_BUILD / "nsis" / "stand-in"),
               "STAND_IN": INSTALLED_STAND_IN,
               "DIGEST": variant.digest, "REPORT": windows_path(report), "LOG": windows_path(log),
               "OUTFILE": str(setup)}
    built = subprocess.run(["makensis", "-V2", "-WX", *(f"-D{k}={v}" for k, v in defines.items()), str(PLUGIN_CALLS)],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    assert built.returncode == 0, built.stdout.decode(errors="replace")
    env = dict(lane.env, QF_STAND_IN_REPORT=windows_path(report))
    ran = subprocess.run(["wine", str(setup), "/S"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         timeout=RUN_TIMEOUT)
    assert ran.returncode == 0
    calls = {}
    for line in log.read_text().splitlines():
        name, code, message, below, stand_in_ran = line.split("|")
        calls[name] = (code, message, below, stand_in_ran)
    kept = Path(str(report) + ".kept")  # the setup moves it away before its last line
    assert kept.exists(), "the stand-in did not run"
    return calls, held_handles(kept.read_text().splitlines())


def test_the_plugin_takes_exactly_its_arguments_passes_nothing_of_the_setups_and_believes_only_completion(
        plugin_calls):
    calls, held = plugin_calls
    not_digits = "The fetcher could not be run: the payload digest must be 64 ASCII hexadecimal digits."
    usage = "The fetcher could not be run: Download takes the fetcher's path and the payload digest."
    assert calls == {
        "fullwidth digest": ("64", not_digits, "below", "not run"),
        "fullwidth cleanup": ("64", not_digits, "below", "not run"),
        "no arguments": ("64", usage, "below", "not run"),
        "download": ("66", "The fetcher ended without reporting completion (exit code 0 without a last \"complete\" "
                           "line), so the payload is not known to be in place.", "below", "ran"),
        "end": ("", "", "empty", "not run"),
    }
    # The setup held a file, a named event and both ends of a pipe, all inheritable. Started with
    # CREATE_NO_WINDOW, the stand-in has a console of its own, whose unnamed device handles Wine
    # puts in place of the standard input and error that were not passed.
    assert_only_its_pipe(held)
    assert held.directory.lower() == "c:\\windows\\system32", held  # not the setup's working directory


# ---- in a real window ----------------------------------------------------------------------

@pytest.fixture
def display():
    with x_display() as shown:
        yield shown


@pytest.fixture
def window_installation(lane, display, variant, origin, tmp_path):
    """An installation in a prefix of its own whose windows go to `display`."""
    serve_the_payload(origin, variant)
    with booted_prefix(tmp_path / "prefix", display) as wine:
        yield NsisInstallation(wine, variant)


def read_page(wine):
    """{"progress": [pos, low, high], "detail": text, "cancel": [enabled, x, y], "window": [x, y, w, h]}
    of the setup's install page, or None while there is none."""
    lines = probe_lines(wine, SETUP_WINDOW, SETUP_TITLE)
    if lines is None:
        return None
    page = {}
    for line in lines:
        key, _, value = line.partition(" ")
        page[key] = value if key == "detail" else [int(v) for v in value.split()]
    return page


def part_way(page):
    position, low, high = page["progress"]
    return high == 1000 and 200 <= position - low <= 800 and page["detail"].startswith("Downloading: ")


def test_the_install_page_shows_the_download_and_cancel_keeps_it_for_the_next_run(window_installation, setups,
                                                                                  origin):
    installation = window_installation
    origin.script([{"rate": SLOW_RATE}])
    with ended(installation.start(setups["plain"])) as setup:
        page = wait_for_window(read_page, installation.wine, setup, part_way, "download part-way")
        assert page["cancel"][0] == 1, "Cancel is not enabled during the download"
        assert " of 1.0 MiB, " in page["detail"] and " left, attempt 1" in page["detail"], page["detail"]

        x, y, width, height = page["window"]
        SCREENSHOT.unlink(missing_ok=True)
        subprocess.run(["import", "-display", installation.wine.env["DISPLAY"], "-window", "root",
                        "-crop", f"{width}x{height}+{x}+{y}", "+repage", str(SCREENSHOT)], check=True, timeout=60)
        size = subprocess.run(["identify", "-format", "%wx%h", str(SCREENSHOT)], check=True, capture_output=True,
                              text=True).stdout
        assert size == f"{width}x{height}"

        _, cancel_x, cancel_y = page["cancel"]
        click(installation.wine, cancel_x, cancel_y)
        assert setup.wait(RUN_TIMEOUT) == 2

    # The fetcher stopped on the event and kept what it had; the next run, silent, resumes where
    # the cancelled one stopped.
    assert_the_next_run_resumes(installation, setups["plain"], origin, kept_after_the_cancel(installation))
    assert not installation.cache.exists()
