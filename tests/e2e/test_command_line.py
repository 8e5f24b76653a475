"""The command line and the URL-check mode of the Linux build, run as a process: exit codes,
no output at all, and nothing created on disk."""
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from cases import command_lines, urls  # noqa: E402

BUILD_DIR = Path(os.environ.get("QUORVANE_BUILD_DIR", Path(__file__).resolve().parents[2] / "build" / "linux"))


def variant(name):
    return json.loads((BUILD_DIR / "variants" / f"{name}.json").read_text())


PROGRAM = variant("quorvane-fetch")


@pytest.fixture
def empty_places(tmp_path):
    """An empty drive C: and an empty working directory; both must still be empty afterwards."""
    drive_c = tmp_path / "drive_c"
    work = tmp_path / "work"
    drive_c.mkdir()
    work.mkdir()
    yield drive_c, work
    assert list(drive_c.iterdir()) == []
    assert list(work.iterdir()) == []


def run(program, arguments, places):
    drive_c, work = places
    env = dict(os.environ, W32_DRIVE_C=str(drive_c))
    return subprocess.run([program["program"], *arguments], cwd=work, env=env, capture_output=True, timeout=60)


@pytest.mark.parametrize("arguments", [c[1] for c in command_lines.MISUSES], ids=[c[0] for c in command_lines.MISUSES])
def test_misuse_ends_with_5_and_says_nothing(arguments, empty_places):
    result = run(PROGRAM, arguments, empty_places)
    assert result.returncode == command_lines.MISUSE_EXIT_CODE
    assert result.stdout == b""
    assert result.stderr == b""


@pytest.mark.parametrize("template,exit_code", [(c[1], c[2]) for c in urls.URL_CASES], ids=[c[0] for c in urls.URL_CASES])
def test_url_check(template, exit_code, empty_places):
    url = urls.fill(template, PROGRAM["host"], PROGRAM["digest"])
    result = run(PROGRAM, ["--validate-url-only", url], empty_places)
    assert result.returncode == exit_code
    assert result.stdout == b""
    assert result.stderr == b""


def test_url_check_answers_for_its_own_build(empty_places):
    """Each build permits its own URL only: a variant with another payload refuses the main one's."""
    other = variant("qf-small")
    assert other["digest"] != PROGRAM["digest"]
    own = urls.fill("{url}", other["host"], other["digest"])
    main = urls.fill("{url}", PROGRAM["host"], PROGRAM["digest"])
    assert run(other, ["--validate-url-only", own], empty_places).returncode == urls.PERMITTED_EXIT_CODE
    assert run(other, ["--validate-url-only", main], empty_places).returncode == urls.REFUSED_EXIT_CODE
