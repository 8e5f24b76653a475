"""No DLL planting: a DLL placed beside the Windows programs, under the name of a system DLL that
they load late (WINHTTP.dll, bcrypt.dll) or of a DLL that those load in turn, never runs in them,
and the programs answer as they do without it; a system DLL that cannot be had ends a run as a
clear local failure, never as a crash.

Each planted DLL (planting/planted_dll.c) exports the functions of the DLL that it imitates and
writes "<its own path>.ran" from DllMain. Wine is told to prefer a native DLL for every planted
name (WINEDLLOVERRIDES name=n,b), which is how the Windows loader treats a DLL in the program's
folder; the control (planting/plain_importer.c, which imports both DLLs plainly, as the programs
once did) shows that the planted DLLs do run where the loader looks in that folder.

The DLLs that the late DLLs pull in are found by a survey: every DLL that Wine loads for a row
(WINEDEBUG=+loaddll) and not already for a run that ends before any late DLL is used. The plain
imports (KERNEL32, ADVAPI32, SHELL32, ole32, msvcrt) and what they import are no row here: they
are KnownDLLs on Windows, which the loader never takes from the program's folder, but Wine keeps
no KnownDLLs list, so under Wine a DLL planted under their names would run.

Under Wine the download ends at the cache directory's protection check (Wine keeps no security
descriptors), before the fetcher uses WinHTTP or bcrypt; the client's download row still loads
bcrypt.dll (the cancel event's random name and the fetcher's digest). It runs in a network
namespace of its own.

The client starts only the fetcher it was built with, and only from a folder that administrators
alone can change: its rows run the client built with the lane's qf-small program (which reads the
prefix user as Administrators, as that program does) from the planted folder, and the fetcher from
C:\\Program Files\\Quorvane of the prefix, where nobody plants.
"""
import json
import re
import shutil
import subprocess
from dataclasses import dataclass
from pathlib import Path

import pytest
from conftest import WINDOWS_BUILD
from e2e.support.required import unavailable
from lane import INSTALLED_FETCHER, install_fetcher
from wine_start import check_started

HERE = Path(__file__).resolve().parent
MINGW_CC = "x86_64-w64-mingw32-gcc-posix"
OBJDUMP = "x86_64-w64-mingw32-objdump"
FETCHER = "quorvane-fetch.exe"
CLIENT = "quorvane-installer-client-wine-qf-small.exe"
LATE_DLLS = ("winhttp", "bcrypt")
BASE_OVERRIDES = "mscoree,mshtml="
CLIENT_FAILURE = 64
LOCAL_FAILURE = 5

PROGRAM = json.loads((WINDOWS_BUILD / "variants" / "quorvane-fetch.json").read_text())
SETTINGS = dict(line.split("=", 1) for line in (WINDOWS_BUILD / "quorvane-fetch.settings.txt").read_text().splitlines())
URL = SETTINGS["url"]
CACHE_DIR = "C:\\ProgramData\\Quorvane\\InstallerCache\\" + PROGRAM["digest"]
# The program the client rows' client was built with.
CLIENT_FETCHER = json.loads((WINDOWS_BUILD / "variants" / "wine-qf-small.json").read_text())


def wine_path(path: Path) -> str:
    return "Z:" + str(path).replace("/", "\\")


@dataclass(frozen=True)
class Row:
    name: str
    program: str
    arguments: tuple
    isolated: bool = False  # may reach for the network: run in a network namespace of its own



ROWS = [
    Row("fetcher-url-check", FETCHER, ("--validate-url-only", URL)),
    Row("fetcher-other-url", FETCHER, ("--validate-url-only", "https://x.test/")),
    Row("fetcher-cleanup", FETCHER, ("--cleanup", CACHE_DIR)),
    Row("client-check-url", CLIENT, ("--program", INSTALLED_FETCHER, "check-url", CLIENT_FETCHER["url"])),
    Row("client-download", CLIENT, ("--program", INSTALLED_FETCHER, "--digest", CLIENT_FETCHER["digest"], "download"),
        True),
    Row("client-cleanup", CLIENT, ("--program", INSTALLED_FETCHER, "--digest", CLIENT_FETCHER["digest"], "cleanup")),
]
ROW = {row.name: row for row in ROWS}
# Runs that end before any late DLL is used: what they load is the plain imports' part.
BASELINE = [Row("fetcher-misuse", FETCHER, ()), Row("client-usage", CLIENT, ())]


def network_namespaces_available() -> bool:
    if shutil.which("unshare") is None:
        return False
    return subprocess.run(["unshare", "--net", "true"], capture_output=True).returncode == 0


ISOLATION = network_namespaces_available()


def run(wine, folder: Path, row: Row, overrides: str = "", debug: str | None = None):
    env = dict(wine.env, WINEDLLOVERRIDES=BASE_OVERRIDES + (";" + overrides if overrides else ""))
    if debug:
        env["WINEDEBUG"] = debug
    command = ["wine", str(folder / row.program), *row.arguments]
    if row.isolated:
        if not ISOLATION:
            unavailable("the row needs a network namespace of its own (unshare --net, as root)")
        command = ["unshare", "--net", *command]
    done = subprocess.run(command, cwd=folder, env=env, capture_output=True, timeout=120)
    if row.program in (FETCHER, CLIENT):
        check_started(command, done.returncode, done.stdout, done.stderr, env)
    return done


def loaded_paths(stderr: bytes) -> list[str]:
    """The files that Wine's loader reported loading (WINEDEBUG=+loaddll)."""
    text = stderr.decode("utf-8", "replace")
    return [path.replace("\\\\", "\\") for path in re.findall(r'Loaded L"([^"]+)" at', text)]


def system_dlls_loaded(stderr: bytes) -> set[str]:
    names = set()
    for path in loaded_paths(stderr):
        match = re.fullmatch(r"c:\\windows\\system32\\([a-z0-9_.-]+)\.dll", path.lower())
        if match:
            names.add(match.group(1))
    return names


def exported_functions(dll: Path) -> list[str]:
    dump = subprocess.run([OBJDUMP, "-p", str(dll)], check=True, capture_output=True, text=True).stdout
    table = dump.split("[Ordinal/Name Pointer] Table", 1)
    if len(table) < 2:
        return []
    return re.findall(r"^\s*\[\s*\d+\]\s+(\S+)\s*$", table[1].split("\n\n", 1)[0], re.MULTILINE)


def markers(folder: Path) -> list[str]:
    """The planted DLLs that ran, by the marker files that they left (names in lower case)."""
    return sorted(path.name.lower() for path in folder.glob("*.ran"))


class Planter:
    """Links planted DLLs from one object file, each with the export list of a real DLL."""

    def __init__(self, work: Path, system32: Path):
        self.work = work
        self.system32 = system32
        self.object = work / "planted_dll.o"
        subprocess.run([MINGW_CC, "-c", "-O2", "-Wall", "-Werror", str(HERE / "planting" / "planted_dll.c"),
                        "-o", str(self.object)], check=True, capture_output=True)

    def exports_of(self, name: str) -> list[str]:
        return exported_functions(self.system32 / f"{name}.dll")

    def plant(self, folder: Path, name: str, exports: list[str] | None = None) -> Path:
        exports = self.exports_of(name) if exports is None else exports
        definition = self.work / f"{folder.name}-{name}.def"
        definition.write_text(f"LIBRARY {name}.dll\nEXPORTS\n" + "".join(f"{e}=planted_stub\n" for e in exports))
        target = folder / f"{name}.dll"
        subprocess.run([MINGW_CC, "-shared", "-nostartfiles", "-Wl,--entry,DllMain", str(self.object),
                        str(definition), "-lkernel32", "-o", str(target)], check=True, capture_output=True)
        return target


@pytest.fixture(scope="module", autouse=True)
def installed_fetcher(wine):
    install_fetcher(wine.drive_c, CLIENT_FETCHER["program"])


@pytest.fixture(scope="module")
def planter(wine, tmp_path_factory):
    if shutil.which(MINGW_CC) is None:
        pytest.skip(f"{MINGW_CC} is not installed")
    return Planter(tmp_path_factory.mktemp("planter"), wine.drive_c / "windows" / "system32")


def program_folder(base: Path) -> Path:
    """A folder like the one an installer puts the programs in, writable by whoever planted."""
    base.mkdir(parents=True)
    for program in (FETCHER, CLIENT):
        shutil.copy(WINDOWS_BUILD / program, base / program)
    return base


@dataclass
class Survey:
    outcomes: dict  # row name -> (exit code, standard output)
    late: set  # the late DLLs and every DLL that they pulled in


@pytest.fixture(scope="module")
def survey(wine, tmp_path_factory) -> Survey:
    """Every row without planted DLLs: its outcome, and the DLLs loaded beyond the baseline."""
    folder = program_folder(tmp_path_factory.mktemp("survey") / "programs")
    baseline = set()
    for row in BASELINE:
        baseline |= system_dlls_loaded(run(wine, folder, row, debug="+loaddll").stderr)
    outcomes, used = {}, set()
    for row in ROWS:
        if row.isolated and not ISOLATION:
            continue
        result = run(wine, folder, row, debug="+loaddll")
        outcomes[row.name] = (result.returncode, result.stdout)
        used |= system_dlls_loaded(result.stderr)
    assert "winhttp" in used, "no row loaded WINHTTP.dll: the planted one would go untested"
    if ISOLATION:
        assert "bcrypt" in used, "no row loaded bcrypt.dll: the planted one would go untested"
    return Survey(outcomes, (used - baseline) | set(LATE_DLLS))


@pytest.fixture(scope="module")
def planted(planter, survey, tmp_path_factory) -> Path:
    folder = program_folder(tmp_path_factory.mktemp("planted") / "programs")
    for name in sorted(survey.late):
        planter.plant(folder, name)
    return folder


def native_first(names) -> str:
    return ",".join(sorted(names)) + "=n,b"


def test_survey_answers_as_the_programs_should(survey):
    assert survey.outcomes["fetcher-url-check"] == (0, b"")
    assert survey.outcomes["fetcher-other-url"] == (6, b"")
    assert survey.outcomes["client-check-url"][0] == 0


@pytest.mark.parametrize("row", ROWS, ids=[row.name for row in ROWS])
def test_planted_dlls_never_run_and_the_programs_answer_as_without_them(wine, survey, planted, row):
    for marker in planted.glob("*.ran"):
        marker.unlink()
    result = run(wine, planted, row, native_first(survey.late), debug="+loaddll")
    assert markers(planted) == []
    folder = wine_path(planted).lower() + "\\"
    assert [p for p in loaded_paths(result.stderr) if p.lower().startswith(folder) and p.lower().endswith(".dll")] == []
    assert (result.returncode, result.stdout) == survey.outcomes[row.name]


def control_folder(tmp_path: Path) -> Path:
    folder = tmp_path / "control"
    folder.mkdir()
    subprocess.run([MINGW_CC, "-O2", str(HERE / "planting" / "plain_importer.c"), "-o", str(folder / "plain.exe"),
                    "-lwinhttp", "-lbcrypt"], check=True, capture_output=True)
    return folder


def test_control_planted_dlls_run_in_a_program_that_imports_them_plainly(wine, planter, tmp_path):
    folder = control_folder(tmp_path)
    for name in LATE_DLLS:
        planter.plant(folder, name)
    run(wine, folder, Row("control", "plain.exe", ()), native_first(LATE_DLLS))
    assert markers(folder) == ["bcrypt.dll.ran", "winhttp.dll.ran"]


def test_control_dlls_that_winhttp_pulls_in_run_when_it_is_loaded_the_plain_way(wine, planter, survey, tmp_path):
    """Only the DLLs that the late DLLs pull in are planted: Wine's own WINHTTP.dll, loaded with
    the standard search order, takes some of them from the program's folder."""
    pulled_in = survey.late - set(LATE_DLLS)
    assert pulled_in, "the late DLLs pulled in nothing: the survey's plants would test nothing"
    folder = control_folder(tmp_path)
    for name in sorted(pulled_in):
        planter.plant(folder, name)
    run(wine, folder, Row("control", "plain.exe", ()), native_first(pulled_in))
    assert markers(folder) != []


# A late DLL that cannot be loaded: each row ends as a local failure at the first call into it,
# with the program's own exit code, and no crash report (Wine's "Unhandled exception").
@pytest.mark.parametrize("disabled, row, exit_code, output", [
    ("winhttp", ROW["fetcher-url-check"], LOCAL_FAILURE, b""),
    ("winhttp", ROW["client-check-url"], LOCAL_FAILURE, None),
    # Loaded only when used: the URL check needs no bcrypt.dll.
    ("bcrypt", ROW["fetcher-url-check"], 0, b""),
    ("bcrypt", ROW["client-download"], CLIENT_FAILURE, None),
], ids=["fetcher-url-check-without-winhttp", "client-check-url-without-winhttp",
        "fetcher-url-check-without-bcrypt", "client-download-without-bcrypt"])
def test_missing_system_dll_ends_the_run_as_a_local_failure(wine, tmp_path, disabled, row, exit_code, output):
    folder = program_folder(tmp_path / "programs")
    result = run(wine, folder, row, f"{disabled}=")
    assert result.returncode == exit_code
    if output is not None:
        assert result.stdout == output
    assert b"Unhandled exception" not in result.stderr
    if row.program == CLIENT and exit_code == CLIENT_FAILURE:
        assert f"unexpected failure: {disabled}.dll: cannot be loaded from the system directory".encode() in result.stderr


# A system DLL that lacks one of the functions the program imports from it (an older or foreign
# copy in the system directory): found at the first call into the DLL, never later. A stand-in
# WINHTTP.dll that exports only WinHttpCrackUrl would answer the URL check with 6 if nothing else
# were looked up; every imported function is, so the check ends as a local failure.
@pytest.mark.parametrize("name, exports, row, exit_code, message", [
    ("winhttp", ["WinHttpCrackUrl"], ROW["fetcher-url-check"], LOCAL_FAILURE, None),
    # The client looks up every function it imports from bcrypt.dll (its digest's among them) at the first call.
    ("bcrypt", ["BCryptOpenAlgorithmProvider"], ROW["client-download"], CLIENT_FAILURE,
     b"bcrypt.dll: does not export BCryptCloseAlgorithmProvider"),
], ids=["fetcher-url-check", "client-download"])
def test_system_dll_lacking_an_imported_function_ends_the_run_as_a_local_failure(
        wine, planter, tmp_path, name, exports, row, exit_code, message):
    folder = program_folder(tmp_path / "programs")
    system_copy = planter.system32 / f"{name}.dll"
    original = tmp_path / f"{name}.dll.original"
    shutil.copy(system_copy, original)
    try:
        planter.plant(planter.system32, name, exports)
        result = run(wine, folder, row, f"{name}=n")
        assert markers(planter.system32) == [f"{name}.dll.ran"], \
            "the stand-in in the system directory was not the DLL that the program loaded"
    finally:
        shutil.copy(original, system_copy)
        for marker in planter.system32.glob("*.ran"):
            marker.unlink()
    assert result.returncode == exit_code
    assert b"Unhandled exception" not in result.stderr
    if message:
        assert message in result.stderr
    else:
        assert result.stdout == b""
