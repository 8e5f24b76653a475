"""The Windows build under Wine over the same command-line and URL tables as the Linux build:
the same exit codes, nothing on standard output, nothing created."""
import json
import os
import subprocess

import pytest
from conftest import WINDOWS_BUILD
from cases import command_lines, urls

PROGRAM = json.loads((WINDOWS_BUILD / "variants" / "quorvane-fetch.json").read_text())


@pytest.fixture
def untouched(wine, tmp_path):
    """A fresh working directory; it and the prefix's ProgramData must gain nothing."""
    program_data = wine.drive_c / "ProgramData"
    before = sorted(p.name for p in program_data.iterdir()) if program_data.exists() else []
    yield tmp_path
    assert list(tmp_path.iterdir()) == []
    after = sorted(p.name for p in program_data.iterdir()) if program_data.exists() else []
    assert after == before


def linux_exit_code(linux_build, arguments, tmp_path):
    """The Linux build's exit code for the same arguments, on an empty drive C:."""
    drive_c = tmp_path.parent / (tmp_path.name + "-drive_c")
    drive_c.mkdir(exist_ok=True)
    env = dict(os.environ, W32_DRIVE_C=str(drive_c))
    return subprocess.run([str(linux_build / "quorvane-fetch"), *arguments], cwd=drive_c, env=env,
                          capture_output=True, timeout=60).returncode


@pytest.mark.parametrize("arguments", [c[1] for c in command_lines.MISUSES], ids=[c[0] for c in command_lines.MISUSES])
def test_misuse(wine, untouched, arguments):
    result = wine.run_own(PROGRAM["program"], arguments, cwd=untouched)
    assert result.returncode == command_lines.MISUSE_EXIT_CODE
    assert result.stdout == b""  # standard error also carries Wine's own messages


@pytest.mark.parametrize("template,exit_code", [(c[1], c[2]) for c in urls.URL_CASES], ids=[c[0] for c in urls.URL_CASES])
def test_url_check(wine, untouched, template, exit_code):
    url = urls.fill(template, PROGRAM["host"], PROGRAM["digest"])
    result = wine.run_own(PROGRAM["program"], ["--validate-url-only", url], cwd=untouched)
    assert result.returncode == exit_code
    assert result.stdout == b""


def test_same_exit_codes_as_the_linux_build(wine, linux_build, tmp_path):
    """Both builds side by side over both tables (they share the demo payload, hence the URL)."""
    linux_program = json.loads((linux_build / "variants" / "quorvane-fetch.json").read_text())
    assert linux_program["digest"] == PROGRAM["digest"] and linux_program["host"] == PROGRAM["host"]
    rows = [(c[0], c[1]) for c in command_lines.MISUSES]
    rows += [(c[0], ["--validate-url-only", urls.fill(c[1], PROGRAM["host"], PROGRAM["digest"])])
             for c in urls.URL_CASES]
    differing = []
    for name, arguments in rows:
        windows = wine.run_own(PROGRAM["program"], arguments, cwd=tmp_path)
        linux = linux_exit_code(linux_build, arguments, tmp_path)
        if windows.returncode != linux:
            # Wine's own messages, if any, say whether the program ran at all.
            differing.append((name, windows.returncode, linux, windows.stderr[-600:]))
    assert differing == []
