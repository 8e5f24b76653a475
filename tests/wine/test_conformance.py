"""Conformance of the POSIX platform with the real Windows API as Wine provides it: each probe of
tests/conformance runs in both builds and must print the same lines, row for row.

A probe is tests/conformance/<name>.cpp (built for both presets into <build>/conformance/) plus
one entry in PROBES below; see tests/conformance/README.md.
"""
import difflib
import os
import subprocess
from dataclasses import dataclass, field
from typing import Callable, Optional

import pytest
from conftest import WINDOWS_BUILD


@dataclass(frozen=True)
class Probe:
    name: str
    arguments: tuple = ()
    # Extra environment for a run, given the side ("linux" or "wine") and the run's fresh working
    # directory (for example W32_DRIVE_C for the POSIX platform).
    environment: Optional[Callable] = field(default=None, compare=False)


PROBES = [
    Probe("crack_url_probe"),
    Probe("wcsicmp_probe"),
    Probe("protection_verdict_probe"),
    Probe("cng_sha256_probe"),
    Probe("process_setup_probe",
          environment=lambda side, work: {"W32_DRIVE_C": str(work)} if side == "linux" else {}),
    # Its names meet no others: the Linux side keeps its objects in the run's own directory,
    # Wine's in the session's fresh prefix.
    Probe("event_probe",
          environment=lambda side, work: {"W32_OBJECT_DIR": str(work)} if side == "linux" else {}),
    Probe("file_calls_probe",
          environment=lambda side, work: {"W32_DRIVE_C": str(work)} if side == "linux" else {}),
    # The Linux side's working directory is its drive C:'s root, so that nothing outside the
    # run's own directory decides the current directory.
    Probe("full_path_name_probe",
          environment=lambda side, work: {"W32_DRIVE_C": str(work)} if side == "linux" else {}),
    # The working directory outside drive C:: the Linux side's drive is a directory below it,
    # Wine's is its prefix.
    Probe("full_path_name_probe", arguments=("outside",),
          environment=lambda side, work: {"W32_DRIVE_C": str(made(work / "drive-c"))} if side == "linux" else {}),
]


def made(directory):
    directory.mkdir(exist_ok=True)
    return directory


def lines(output):
    return output.decode("ascii").replace("\r\n", "\n").splitlines()


@pytest.mark.parametrize("probe", PROBES, ids=["-".join((p.name,) + p.arguments) for p in PROBES])
def test_probe_prints_the_same_on_both_builds(probe, wine, linux_build, tmp_path):
    linux_program = linux_build / "conformance" / probe.name
    windows_program = WINDOWS_BUILD / "conformance" / (probe.name + ".exe")
    if not linux_program.exists():
        pytest.skip(f"{linux_program} is not built: cmake --build build/linux")
    runs = {}
    for side in ("linux", "wine"):
        work = tmp_path / side
        work.mkdir()
        extra = probe.environment(side, work) if probe.environment else {}
        if side == "linux":
            result = subprocess.run([str(linux_program), *probe.arguments], cwd=work,
                                    env=dict(os.environ, **extra), capture_output=True, timeout=120)
        else:
            result = wine.run(windows_program, probe.arguments, cwd=work, extra_env=extra)
        assert result.returncode == 0, f"{side}: exit code {result.returncode}"
        runs[side] = lines(result.stdout)
    assert runs["linux"], "the probe printed nothing"
    assert len(runs["linux"]) == len(runs["wine"]), "different numbers of rows"
    differing = list(difflib.unified_diff(runs["wine"], runs["linux"], "wine", "linux", lineterm="", n=0))
    assert differing == [], "\n".join(differing)
