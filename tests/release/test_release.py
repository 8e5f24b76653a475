"""The release program: reproducible, self-contained, within its size budget, labelled, with its
manifest, its PDB symbols and, when a key is given, its Authenticode signature.

The release is built twice from one snapshot of the source tree, as a user would rebuild it: in
two fresh git checkouts of the same commit, in directories of different depth, at different
times and in different time zones. Only the shipped images are built: the fetcher, the reference
installer client, the NSIS plugin and the Inno Setup DLL (32-bit x86, from a build of its own that
the release's drives).
"""
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import uuid
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass
from pathlib import Path

import pytest

from binary_rules import codeview_record, failed_rules, guard_fields, guard_function_table, load_target
from pdb_file import read_pdb
from pe_image import (RT_MANIFEST, RT_VERSION, CoffHeader, PeImage, data_directory_sizes,
                      delay_imports, foreign_imports, imported_dlls, section_names,
                      version_strings)
from signing_pki import (SOFTHSM_MODULE, SigningPki, TimestampAuthority, make_soft_token,
                         make_test_pki)

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "server"))
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from release_version import PATH_PREFIX, VERSION  # noqa: E402
from authenticode_digest import authenticode_digest  # noqa: E402
from fetcher_pin import embedded_pins  # noqa: E402

SOURCE_ROOT = Path(__file__).resolve().parents[2]
README = SOURCE_ROOT / "README.md"
# How the release is built, with the examples that this test runs as they stand.
RELEASE_DOCUMENT = SOURCE_ROOT / "cmake" / "RELEASE.md"
PRESET = "windows-release"
PROGRAM_NAME = "quorvane-fetch"
CLIENT_NAME = "quorvane-installer-client"
PLUGIN_NAME = "QuorvaneFetch"
INNO_NAME = "QuorvaneFetchInno"
# Each shipped target and its image in the build directory, its PDB beside it.
SHIPPED = {
    PROGRAM_NAME: f"{PROGRAM_NAME}.exe",
    CLIENT_NAME: f"{CLIENT_NAME}.exe",
    PLUGIN_NAME: f"nsis/amd64-unicode/{PLUGIN_NAME}.dll",
    INNO_NAME: f"inno/{INNO_NAME}.dll",
}
SIZE_BUDGET = 640 * 1024
COMMAND_TIMEOUT = 600
MINGW_CXX = "x86_64-w64-mingw32-g++-posix"
# The release's compiler and linker, on the same mingw-w64 runtime.
RELEASE_CXX = ["clang++-19", "--target=x86_64-w64-mingw32", "-fuse-ld=lld-19"]
WINDRES = "x86_64-w64-mingw32-windres"


@dataclass
class ReleaseBuild:
    tree: Path
    build_dir: Path
    configure_output: str

    @property
    def program(self) -> Path:
        return self.build_dir / f"{PROGRAM_NAME}.exe"

    @property
    def symbols(self) -> Path:
        return self.build_dir / f"{PROGRAM_NAME}.pdb"

    def image(self, target: str) -> Path:
        return self.build_dir / SHIPPED[target]

    def shipped(self) -> list[tuple[Path, Path]]:
        """Each shipped image with its PDB."""
        return [(self.image(name), self.image(name).with_suffix(".pdb")) for name in SHIPPED]

    def variant(self) -> dict:
        return json.loads((self.build_dir / "variants" / f"{PROGRAM_NAME}.json").read_text())


def run(args, cwd: Path, env=None) -> str:
    done = subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=COMMAND_TIMEOUT)
    assert done.returncode == 0, f"{' '.join(map(str, args))} failed:\n{done.stdout}\n{done.stderr}"
    return done.stdout


def project_version() -> str:
    return VERSION


def source_files() -> list[str]:
    """The files of the working tree that a commit of it would hold: tracked and new, not ignored."""
    listed = run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], SOURCE_ROOT)
    names = [name for name in listed.split("\0") if name]
    return [name for name in names
            if not name.startswith("build/") and (SOURCE_ROOT / name).is_file()]


def commit_time() -> int:
    return int(run(["git", "log", "-1", "--format=%ct", "HEAD"], SOURCE_ROOT).strip())


def check_out_snapshot(tree: Path, files: list[str], epoch: int) -> None:
    """A fresh repository whose one commit holds the working tree, dated like HEAD; the same
    files, identity and dates give the same commit in every copy."""
    for name in files:
        target = tree / name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(SOURCE_ROOT / name, target)
    identity = {"GIT_AUTHOR_NAME": "release check", "GIT_AUTHOR_EMAIL": "release@quorvane.test",
                "GIT_COMMITTER_NAME": "release check", "GIT_COMMITTER_EMAIL": "release@quorvane.test",
                "GIT_AUTHOR_DATE": f"@{epoch} +0000", "GIT_COMMITTER_DATE": f"@{epoch} +0000"}
    env = {**os.environ, **identity}
    run(["git", "init", "-q"], tree, env)
    run(["git", "add", "-A"], tree, env)
    run(["git", "-c", "commit.gpgsign=false", "commit", "-q", "-m", "release snapshot"], tree, env)


def build_environment(time_zone: str) -> dict:
    env = {key: value for key, value in os.environ.items() if key != "SOURCE_DATE_EPOCH"}
    env["TZ"] = time_zone
    return env


def build_release(tree: Path, time_zone: str) -> ReleaseBuild:
    env = build_environment(time_zone)
    output = run(["cmake", "--preset", PRESET], tree, env)
    # As the README builds a release: the build preset alone names what ships.
    run(["cmake", "--build", "--preset", PRESET], tree, env)
    return ReleaseBuild(tree, tree / "build" / PRESET, output)


@dataclass
class ReleasePair:
    first: ReleaseBuild
    second: ReleaseBuild
    epoch: int


@pytest.fixture(scope="module")
def release_pair(tmp_path_factory):
    if not (SOURCE_ROOT / ".git").exists():
        pytest.skip("the release is rebuilt from a git checkout")
    files = source_files()
    epoch = commit_time()
    base = tmp_path_factory.mktemp("release")
    trees = [base / "one" / "quorvane", base / "two" / "a-deeper-directory" / "quorvane-fetch-src"]
    for tree in trees:
        check_out_snapshot(tree, files, epoch)
    first = build_release(trees[0], "UTC")
    # A later second (and another zone) for the second build: no clock may reach the program.
    time.sleep(1.5)
    second = build_release(trees[1], "Asia/Kathmandu")
    yield ReleasePair(first, second, epoch)
    # Each tree holds a generated payload of 24 MiB: leave nothing of that size behind.
    shutil.rmtree(base, ignore_errors=True)


def windows_build_programs() -> list[Path]:
    """The programs of the plain Windows build that this test runs in, when there is one."""
    build_dir = os.environ.get("QUORVANE_BUILD_DIR")
    if not build_dir:
        return []
    variants = sorted(Path(build_dir, "variants").glob("*.json"))
    return [Path(json.loads(path.read_text())["program"]) for path in variants]


def first_difference(left: bytes, right: bytes) -> str:
    if len(left) != len(right):
        return f"sizes {len(left)} and {len(right)}"
    offsets = [i for i, (a, b) in enumerate(zip(left, right)) if a != b]
    return f"{len(offsets)} bytes differ, first at offset {offsets[0]:#x}"


def test_two_builds_of_one_commit_are_byte_identical(release_pair):
    for (first_path, first_pdb), (second_path, second_pdb) in zip(release_pair.first.shipped(),
                                                                   release_pair.second.shipped()):
        for one, other in ((first_path, second_path), (first_pdb, second_pdb)):
            first, second = one.read_bytes(), other.read_bytes()
            assert hashlib.sha256(first).hexdigest() == hashlib.sha256(second).hexdigest(), \
                f"{one.name}: {first_difference(first, second)}"


def test_programs_and_symbols_hold_no_build_directory(release_pair):
    for build in (release_pair.first, release_pair.second):
        for shipped in build.shipped():
            for file in shipped:
                data = file.read_bytes()
                for path in {str(build.tree), str(build.build_dir), str(SOURCE_ROOT)}:
                    for encoding in ("utf-8", "utf-16-le"):
                        assert path.encode(encoding) not in data, f"{file} names {path}"


def test_programs_are_stamped_with_the_commit_time_and_stripped(release_pair):
    for program, _ in release_pair.first.shipped():
        header = CoffHeader(program)
        assert header.timestamp == release_pair.epoch
        # No COFF symbol table, not even its string table: every symbol is in the PDB.
        assert (header.symbol_count, header.symbol_table_offset) == (0, 0)
        debug_sections = [name for name in section_names(program)
                          if name.startswith((".debug", ".zdebug", ".gnu_debuglink"))]
        assert debug_sections == []


def test_release_program_is_within_its_size_budget(release_pair):
    size = release_pair.first.program.stat().st_size
    assert size <= SIZE_BUDGET, f"{size} bytes, budget {SIZE_BUDGET}"
    readme = README.read_text()
    assert f"{SIZE_BUDGET // 1024} KiB" in readme, "the README states another size budget"


@pytest.fixture(params=["release", *windows_build_programs()],
                ids=lambda p: p if isinstance(p, str) else f"windows-{p.stem}")
def program(request) -> Path:
    if request.param == "release":
        return request.getfixturevalue("release_pair").first.program
    return request.param


def test_program_imports_only_windows_system_dlls(program):
    assert foreign_imports(program) == []
    # WINHTTP.dll and bcrypt.dll are no KnownDLLs: a plain import would be resolved before the
    # program's first line, from its own folder first. They are imported late instead.
    plain = {dll.lower() for dll in imported_dlls(program)}
    assert plain.isdisjoint({"winhttp.dll", "bcrypt.dll"})
    late = delay_imports(program)
    assert sorted(late) == ["WINHTTP.dll", "bcrypt.dll"]
    assert {"WinHttpCrackUrl", "WinHttpOpen", "WinHttpReadData"} <= set(late["WINHTTP.dll"])
    assert {"BCryptOpenAlgorithmProvider", "BCryptHashData"} <= set(late["bcrypt.dll"])
    sizes = data_directory_sizes(program)
    assert sizes["Bound Import"] == 0
    # The delay-import directory is filled: dumpbin and Dependencies list the late DLLs from it.
    assert sizes["Delay Import"] > 0
    listed = llvm_readobj(program, "--coff-imports")
    assert re.findall(r"DelayImport \{\s*Name: (\S+)", listed) == ["WINHTTP.dll", "bcrypt.dll"]
    assert "Symbol: WinHttpOpen" in listed and "Symbol: BCryptHashData" in listed


LLVM_READOBJ = "llvm-readobj-19"
LLVM_SYMBOLIZER = "llvm-symbolizer-19"


def llvm_readobj(program: Path, *options: str) -> str:
    return run([LLVM_READOBJ, *options, str(program)], program.parent)


# The client, and the NSIS plugin, which an elevated setup loads from its plugins folder under the
# user's temporary folder: every plain import must be a KnownDLL (USER32 is one, for the plugin's
# install page; ADVAPI32, for the descriptors of the fetcher's folders), bcrypt.dll comes late
# (the cancel event's random name and the fetcher's digest). In the plain Windows build and in the
# release alike.
INSTALLER_SIDE_PLAIN = {"kernel32.dll", "msvcrt.dll", "shell32.dll", "ole32.dll", "advapi32.dll"}
INSTALLER_SIDE_PLAIN_IMPORTS = {
    CLIENT_NAME: INSTALLER_SIDE_PLAIN,
    PLUGIN_NAME: INSTALLER_SIDE_PLAIN | {"user32.dll"},
    INNO_NAME: INSTALLER_SIDE_PLAIN | {"user32.dll"},
}
INSTALLER_SIDE_LATE = {"bcrypt.dll": sorted(["BCryptGenRandom", "BCryptOpenAlgorithmProvider", "BCryptGetProperty",
                                             "BCryptCreateHash", "BCryptHashData", "BCryptFinishHash",
                                             "BCryptDestroyHash", "BCryptCloseAlgorithmProvider"])}


@pytest.mark.parametrize("build", ["windows", "release"])
@pytest.mark.parametrize("name", INSTALLER_SIDE_PLAIN_IMPORTS)
def test_installer_side_imports_known_dlls_and_bcrypt_late(request, build, name):
    if build == "release":
        image = request.getfixturevalue("release_pair").first.image(name)
    else:
        build_dir = os.environ.get("QUORVANE_BUILD_DIR")
        if not build_dir:
            pytest.skip("QUORVANE_BUILD_DIR names no Windows build")
        image = Path(build_dir, SHIPPED[name])
    assert {dll.lower() for dll in imported_dlls(image)} <= INSTALLER_SIDE_PLAIN_IMPORTS[name]
    assert {dll: sorted(functions) for dll, functions in delay_imports(image).items()} == INSTALLER_SIDE_LATE


def test_import_check_rejects_a_program_on_the_mingw_runtime_dlls(tmp_path):
    source = tmp_path / "dynamic.cpp"
    source.write_text("#include <string>\nint main(int argc, char**) {\n"
                      "  return static_cast<int>(std::string(argc + 40, 'x').size());\n}\n")
    program = tmp_path / "dynamic.exe"
    run([MINGW_CXX, "-O2", str(source), "-o", str(program)], tmp_path)
    assert "libstdc++-6.dll" in foreign_imports(program)


def test_import_check_rejects_a_plain_import_of_winhttp_and_bcrypt(tmp_path):
    source = tmp_path / "plain.cpp"
    source.write_text("#include <windows.h>\n#include <winhttp.h>\n#include <bcrypt.h>\n"
                      "int main() {\n  UCHAR byte;\n"
                      "  return WinHttpOpen(nullptr, 0, nullptr, nullptr, 0) != nullptr ||\n"
                      "         BCryptGenRandom(nullptr, &byte, 1, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0;\n}\n")
    program = tmp_path / "plain.exe"
    run([MINGW_CXX, "-O2", "-static", str(source), "-o", str(program), "-lwinhttp", "-lbcrypt"], tmp_path)
    assert foreign_imports(program) == ["WINHTTP.dll", "bcrypt.dll"]
    assert delay_imports(program) == {}


def test_version_resource_names_program_version_and_host(release_pair):
    build = release_pair.first
    variant = build.variant()
    version = project_version()
    values = version_strings(build.program)
    assert values["FILEVERSION"] == ",".join((version.split(".") + ["0"] * 4)[:4])
    assert values["FileVersion"] == values["ProductVersion"] == version
    assert values["OriginalFilename"] == f"{PROGRAM_NAME}.exe"
    assert values["InternalName"] == PROGRAM_NAME
    assert values["DownloadHost"] == variant["host"]
    assert variant["host"] in values["FileDescription"]
    assert values["DownloadUrl"].endswith(f"/{variant['digest']}.7z")


def read_settings(build_dir: Path) -> dict[str, str]:
    lines = (build_dir / f"{PROGRAM_NAME}.settings.txt").read_text().splitlines()
    return dict(line.split("=", 1) for line in lines)


def expected_settings(host: str, digest: str, size: int, signature: str = "unsigned",
                      timestamp: str = "none") -> dict[str, str]:
    return {
        "program": f"{PROGRAM_NAME}.exe",
        "version": project_version(),
        "host": host,
        "url": f"https://{host}{PATH_PREFIX}{digest}.7z",
        "size": str(size),
        "sha256": digest,
        "signature": signature,
        "timestamp": timestamp,
    }


def assert_configure_printed(output: str, settings: dict[str, str]) -> None:
    assert f"quorvane-fetch: host {settings['host']}" in output
    assert f"quorvane-fetch: URL {settings['url']}" in output
    assert f"quorvane-fetch: size {settings['size']}, SHA-256 {settings['sha256']}" in output


def test_settings_file_beside_the_release_program(release_pair):
    build = release_pair.first
    variant = build.variant()
    expected = expected_settings(variant["host"], variant["digest"], variant["size"])
    assert read_settings(build.build_dir) == expected
    assert hashlib.sha256(Path(variant["payload"]).read_bytes()).hexdigest() == variant["digest"]
    assert_configure_printed(build.configure_output, expected)
    assert f"SOURCE_DATE_EPOCH {release_pair.epoch}" in build.configure_output


# The README's quick start configures for this host and a payload.7z of one's own.
QUICK_START_HOST = "downloads.example.com"
QUICK_START_PAYLOAD = bytes(range(256)) * (7340032 // 256)


@pytest.fixture(scope="module")
def other_host_build(release_pair, tmp_path_factory) -> ReleaseBuild:
    """A release for another host and payload, made by the README's quick start as it stands, in a
    checkout that holds the payload where the quick start names it."""
    tree = tmp_path_factory.mktemp("quick-start") / "quorvane"
    check_out_snapshot(tree, source_files(), release_pair.epoch)
    (tree / "payload.7z").write_bytes(QUICK_START_PAYLOAD)
    output = run(["bash", "-euo", "pipefail", "-c", document_example(README, "quick-start-release")], tree,
                 build_environment("UTC"))
    yield ReleaseBuild(tree, tree / "build" / PRESET, output)
    shutil.rmtree(tree, ignore_errors=True)


def test_configured_host_and_payload_reach_the_program_labels(other_host_build):
    host, digest, size = QUICK_START_HOST, hashlib.sha256(QUICK_START_PAYLOAD).hexdigest(), len(QUICK_START_PAYLOAD)
    build = other_host_build
    expected = expected_settings(host, digest, size)
    assert read_settings(build.build_dir) == expected
    assert_configure_printed(build.configure_output, expected)
    values = version_strings(build.program)
    assert values["DownloadHost"] == host
    assert values["DownloadUrl"] == expected["url"]
    assert host in values["FileDescription"]


@pytest.fixture(scope="module")
def wine_env(tmp_path_factory):
    """A fresh Wine prefix, so that the stripped, section-collected program is seen to run."""
    if not shutil.which("wine") or not shutil.which("wineboot"):
        pytest.skip("Wine is not installed")
    env = {**os.environ, "WINEPREFIX": str(tmp_path_factory.mktemp("wine")), "WINEDEBUG": "-all",
           "WINEDLLOVERRIDES": "mscoree,mshtml=", "DISPLAY": ""}
    subprocess.run(["wineboot", "--init"], env=env, capture_output=True, timeout=COMMAND_TIMEOUT)
    # The Windows that the program is written for (a fresh prefix is Windows 7).
    subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine", "/v", "Version", "/d", "win10",
                    "/f"], env=env, capture_output=True, timeout=COMMAND_TIMEOUT)
    yield env
    subprocess.run(["wineserver", "-k"], env=env, capture_output=True, timeout=60)


URL_POLICY_FAILURE = 6


@pytest.mark.parametrize("make_url, exit_code", [
    (lambda url: url, 0),
    # Refused URLs raise and catch a failure: unwinding works in the collected program.
    (lambda url: url.replace("https://", "https://X"), URL_POLICY_FAILURE),
    (lambda url: url + "?mirror=1", URL_POLICY_FAILURE),
], ids=["download-url", "other-host", "query"])
def test_release_program_runs_under_wine(release_pair, wine_env, make_url, exit_code):
    url = make_url(read_settings(release_pair.first.build_dir)["url"])
    done = subprocess.run(["wine", str(release_pair.first.program), "--validate-url-only", url],
                          env=wine_env, capture_output=True, timeout=120)
    assert done.returncode == exit_code
    assert done.stdout == b""


# Wine's stand-in for the prefix user, S-1-5-21-0-0-0-1000, as the Wine lane's test-only reader
# of directory descriptors holds it (tests/wine/variants/prefix_user_as_administrators.cpp).
PREFIX_USER_SID = bytes([1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE8, 3, 0, 0])
TEST_ONLY_READER = "prefix_user_as_administrators"


def test_release_holds_none_of_the_test_only_variants(release_pair):
    build = release_pair.first
    assert PREFIX_USER_SID not in build.program.read_bytes()
    described = [json.loads(path.read_text()) for path in (build.build_dir / "variants").glob("*.json")]
    assert [(v["name"], v["test_only"]) for v in described] == [(PROGRAM_NAME, False)]
    assert TEST_ONLY_READER not in (build.build_dir / "build.ninja").read_text()


def test_the_test_only_reader_is_seen_where_it_is_linked():
    """The check above can see the reader: the lane's programs hold its SID, no other does."""
    programs = [json.loads(path.read_text()) for path in
                sorted(Path(os.environ.get("QUORVANE_BUILD_DIR", "/nonexistent"), "variants").glob("*.json"))]
    if not any(p.get("test_only") for p in programs):
        pytest.skip("no Windows build with the Wine lane's variants beside this test")
    for described in programs:
        holds = PREFIX_USER_SID in Path(described["program"]).read_bytes()
        assert holds == described["test_only"], described["name"]


def test_release_program_carries_no_verbose_terminate_handler(release_pair):
    # Its message texts come with the demangler: their absence keeps some 70 KiB out.
    assert b"terminate called" not in release_pair.first.program.read_bytes()


def test_escaped_exception_ends_the_program_without_a_message(wine_env, tmp_path):
    source = tmp_path / "escape.cpp"
    source.write_text("#include <stdexcept>\nvoid fail() noexcept { throw std::runtime_error(\"x\"); }\n"
                      "int main() { fail(); }\n")
    program = tmp_path / "escape.exe"
    handler = SOURCE_ROOT / "platform" / "windows" / "terminate_handler.cpp"
    run([*RELEASE_CXX, "-Os", "-static", "-w", str(source), str(handler), "-o", str(program),
         "-lpthread"], tmp_path)
    done = subprocess.run(["wine", str(program)], env=wine_env, capture_output=True, timeout=120)
    assert done.returncode == 5  # an unexpected error, not abort()'s 3
    assert b"terminate called" not in done.stderr and done.stdout == b""


# ---------------------------------------------------------------------------------------------
# The application manifest.
# ---------------------------------------------------------------------------------------------

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
# Every element a manifest of ours may hold: nothing that changes what the program does
# (no dependency, no windowsSettings such as longPathAware or activeCodePage).
MANIFEST_ELEMENTS = {
    f"{ASM_V1}assembly", f"{ASM_V1}assemblyIdentity", f"{ASM_V3}trustInfo", f"{ASM_V3}security",
    f"{ASM_V3}requestedPrivileges", f"{ASM_V3}requestedExecutionLevel",
    f"{COMPATIBILITY}compatibility", f"{COMPATIBILITY}application", f"{COMPATIBILITY}supportedOS",
}


def embedded_manifest(program: Path) -> bytes:
    return PeImage(program.read_bytes()).resource(RT_MANIFEST, 1)[1]


def test_manifest_is_embedded_and_declares_only_run_level_and_windows_10(program):
    root = ElementTree.fromstring(embedded_manifest(program))
    assert root.tag == f"{ASM_V1}assembly" and root.get("manifestVersion") == "1.0"
    assert {element.tag for element in root.iter()} == MANIFEST_ELEMENTS
    identity = root.find(f"{ASM_V1}assemblyIdentity")
    assert identity.attrib == {"type": "win32", "name": f"Quorvane.{program.stem}",
                               "version": ".".join((project_version().split(".") + ["0"] * 4)[:4]),
                               "processorArchitecture": "amd64"}
    levels = list(root.iter(f"{ASM_V3}requestedExecutionLevel"))
    assert [level.attrib for level in levels] == [{"level": "asInvoker", "uiAccess": "false"}]
    assert [os.get("Id") for os in root.iter(f"{COMPATIBILITY}supportedOS")] == [WINDOWS_10_AND_11]


def build_manifest_probe(directory: Path, manifest: bytes | None) -> Path:
    directory.mkdir()
    sources = [str(Path(__file__).with_name("manifest_probe.cpp"))]
    if manifest is not None:
        (directory / "app.manifest").write_bytes(manifest)
        (directory / "manifest.rc").write_text('1 24 "app.manifest"\n')
        run([WINDRES, "manifest.rc", "-O", "coff", "-o", "manifest.o"], directory)
        sources.append("manifest.o")
    run([MINGW_CXX, "-Os", "-static", "-Wall", "-Werror", *sources, "-o", "probe.exe"], directory)
    return directory / "probe.exe"


def probe_under_wine(program: Path, wine_env) -> dict[str, str]:
    done = subprocess.run(["wine", str(program)], env=wine_env, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    return dict(line.strip().split("=", 1) for line in done.stdout.splitlines() if "=" in line)


def test_windows_applies_the_release_manifest(release_pair, wine_env, tmp_path):
    """A probe built with the manifest read back from the release, under Wine as Windows 10."""
    manifest = embedded_manifest(release_pair.first.program)
    seen = probe_under_wine(build_manifest_probe(tmp_path / "with", manifest), wine_env)
    assert seen["version"] == "10.0"
    assert (seen["run_level"], seen["ui_access"]) == ("1", "0")  # ACTCTX_RUN_LEVEL_AS_INVOKER
    compatibility = bytes.fromhex(seen["compatibility"])
    assert struct.unpack_from("<I", compatibility)[0] == 1
    assert uuid.UUID(WINDOWS_10_AND_11).bytes_le in compatibility
    # Without it the same program is told an older Windows: the shim the manifest keeps away.
    bare = probe_under_wine(build_manifest_probe(tmp_path / "without", None), wine_env)
    assert bare["version"] == "6.2" and bare["run_level"] == "0"


# ---------------------------------------------------------------------------------------------
# The PDB symbols.
# ---------------------------------------------------------------------------------------------

KNOWN_FUNCTION = "checkUrlPolicy"
KNOWN_SOURCE = "src/transport/url_policy.cpp"
CODEVIEW_ROOT = "/quorvane-fetch/"


@dataclass(frozen=True)
class PdbIdentity:
    """What a debugger or a symbol server matches a program and its PDB by."""
    file_name: str
    guid: uuid.UUID
    age: int


def program_pdb_identity(program: Path) -> PdbIdentity:
    """The CodeView record of the program's debug directory (the path as the record holds it)."""
    record = codeview_record(PeImage(program.read_bytes()))
    assert record, f"{program.name} has no CodeView record"
    guid, age, path = record
    return PdbIdentity(path, uuid.UUID(bytes_le=guid), age)


def pdb_identity(pdb: Path) -> PdbIdentity:
    guid, age = read_pdb(pdb).identity
    return PdbIdentity(pdb.name, guid, age)


def symbol_store_path(pdb: Path) -> str:
    """Where a symbol server keeps a PDB: name/GUIDage/name, the GUID's hex digits without dashes."""
    identity = pdb_identity(pdb)
    return f"{identity.file_name}/{identity.guid.hex.upper()}{identity.age:X}/{identity.file_name}"


def test_each_program_names_its_pdb_in_a_codeview_record(release_pair):
    for build in (release_pair.first, release_pair.second):
        for program, pdb in build.shipped():
            assert program_pdb_identity(program) == pdb_identity(pdb), program.name
            assert program_pdb_identity(program).file_name == pdb.name  # no build directory
    guids = [pdb_identity(pdb).guid for _, pdb in release_pair.first.shipped()]
    assert len(set(guids)) == len(guids)


def function_lines(source: Path, name: str) -> range:
    """The lines of a function defined at the start of a line and closed by a "}" there."""
    lines = source.read_text().splitlines()
    start = next(i for i, line in enumerate(lines, 1) if re.match(rf"\S.*\b{name}\(", line))
    end = next(i for i, line in enumerate(lines, 1) if i > start and line.startswith("}"))
    return range(start, end + 1)


def function_offset(program: Path, name: str) -> int:
    """The module offset (RVA) of a C++ function, from the public symbols of the program's PDB."""
    target = load_target(program)
    assert target.pdb, target.pdb_problem
    mangled = [public for public in target.pdb.public_symbols() if re.match(rf"_ZN8quorvane{len(name)}{name}E", public)]
    assert len(mangled) == 1, mangled
    return target.public_rva(mangled[0])


def crash_offset(build: ReleaseBuild) -> int:
    """What a crash dump from the field gives: an offset in the module, here 16 bytes into the
    known function, whatever address ASLR loaded the program at."""
    return function_offset(build.program, KNOWN_FUNCTION) + 0x10


def symbolize(program: Path, offset: int) -> tuple[str, str]:
    lines = run([LLVM_SYMBOLIZER, f"--obj={program}", "--relative-address", f"{offset:#x}"],
                program.parent).splitlines()
    return lines[0], lines[1]


def test_crash_address_resolves_to_function_and_line_through_the_pdb(release_pair, tmp_path):
    build = release_pair.first
    offset = crash_offset(build)
    function, location = symbolize(build.program, offset)
    assert function.startswith(f"quorvane::{KNOWN_FUNCTION}(")
    path, line, _column = location.rsplit(":", 2)
    assert path == CODEVIEW_ROOT + KNOWN_SOURCE
    assert int(line) in function_lines(SOURCE_ROOT / KNOWN_SOURCE, KNOWN_FUNCTION)
    # The stripped program alone knows nothing: the names come from the PDB.
    alone = tmp_path / build.program.name
    shutil.copy(build.program, alone)
    done = attempt([LLVM_SYMBOLIZER, f"--obj={alone}", "--relative-address", f"{offset:#x}"],
                   tmp_path, None)
    assert KNOWN_FUNCTION not in done.stdout and "url_policy" not in done.stdout


def test_pdb_of_another_build_does_not_match(release_pair, other_host_build, tmp_path):
    program = release_pair.first.program
    other = other_host_build.symbols
    assert pdb_identity(other) != program_pdb_identity(program)
    assert pdb_identity(release_pair.second.symbols) == program_pdb_identity(program)
    # A symbol store holds both side by side, each under its own GUID and age.
    assert symbol_store_path(other) != symbol_store_path(release_pair.first.symbols)


def document_example(document: Path, marker: str) -> str:
    """The shell block that `document` names `marker`, as it stands there."""
    found = re.search(rf"<!-- {marker} -->\n```sh\n(.*?)```", document.read_text(), re.DOTALL)
    assert found, f"{document.name} holds no block named {marker}"
    return found.group(1)


def test_readme_bundle_check_takes_the_shop_signed_fetcher_and_refuses_a_changed_one(release_pair, shop_signed):
    """The README's check, as it stands, from the release's source tree, on the fetcher that a
    shop signed after the build, and on that file with one code byte changed."""
    tree = release_pair.first.tree
    signed = tree / "signed" / SIGNED_PROGRAM
    signed.parent.mkdir(exist_ok=True)
    shutil.copy(shop_signed.program, signed)
    example = document_example(README, "bundle-check-example")
    output = run(["bash", "-euo", "pipefail", "-c", example], tree)
    assert output.startswith(f"signed/{SIGNED_PROGRAM} is the fetcher that ")
    with_code_byte_changed(shop_signed.program, signed)
    done = attempt(["bash", "-euo", "pipefail", "-c", example], tree, None)
    assert done.returncode == 1 and done.stderr.count("is not the fetcher that") == 3, done.stderr
    shutil.rmtree(signed.parent)


def test_symbol_store_example_gives_the_store_paths(release_pair):
    build = release_pair.first
    output = run(["bash", "-euo", "pipefail", "-c", document_example(RELEASE_DOCUMENT, "symbol-store-example")],
                 build.build_dir)
    assert output.splitlines() == [symbol_store_path(pdb) for _, pdb in build.shipped()]


def test_crash_address_example_resolves_in_this_release(release_pair):
    """The example of cmake/RELEASE.md is run as it stands, in the release's build directory."""
    build = release_pair.first
    output = run(["bash", "-euo", "pipefail", "-c", document_example(RELEASE_DOCUMENT, "crash-address-example")],
                 build.build_dir)
    assert f"{crash_offset(build):#x}" in output
    assert f"quorvane::{KNOWN_FUNCTION}(" in output
    line = int(re.search(rf"{re.escape(CODEVIEW_ROOT + KNOWN_SOURCE)}:(\d+)", output).group(1))
    assert line in function_lines(SOURCE_ROOT / KNOWN_SOURCE, KNOWN_FUNCTION)


@pytest.mark.parametrize("name", SHIPPED)
def test_delay_load_hooks_are_read_only_and_valid_call_targets(release_pair, name):
    """The delay-load helper's hook pointers lie in a read-only section of each shipped image
    (each imports bcrypt.dll late), and the functions they name are in the guard function table:
    taken by address, they must be."""
    image = release_pair.first.image(name)
    target = load_target(image)
    assert target.pdb, target.pdb_problem
    characteristics = section_characteristics(image)
    valid_targets = set(guard_function_table(target, guard_fields(target)))
    for hook in ("__pfnDliNotifyHook2", "__pfnDliFailureHook2"):
        slot = target.public_rva(hook)
        assert slot is not None, f"{hook} is not in the PDB"
        holder = target.section_of(slot)
        assert "READONLY" in characteristics[holder.name] and "CODE" not in characteristics[holder.name], hook
        assert target.rva_of(target.u64_at(slot)) in valid_targets, hook


def section_characteristics(program: Path) -> dict[str, str]:
    dump = run([OBJDUMP_TOOL, "-h", str(program)], program.parent)
    return dict(re.findall(r"^\s*\d+\s+(\S+)\s.*\n\s+(.*)$", dump, re.MULTILINE))


OBJDUMP_TOOL = "x86_64-w64-mingw32-objdump"


# ---------------------------------------------------------------------------------------------
# Authenticode signing, with a throwaway PKI made here.
# ---------------------------------------------------------------------------------------------

OSSLSIGNCODE = "osslsigncode"
SIGNING_PASSWORD = "release test: 7 horses & a 'quoted' battery"
SIGNED_PROGRAM = f"{PROGRAM_NAME}.exe"


@dataclass
class SignedRelease:
    program: Path
    plugin: Path  # with its PDB beside it
    client: Path
    inno: Path  # the Inno Setup DLL, with its PDB beside it
    settings: dict[str, str]
    logs: str

    def image(self, target: str) -> Path:
        return {PROGRAM_NAME: self.program, CLIENT_NAME: self.client, PLUGIN_NAME: self.plugin,
                INNO_NAME: self.inno}[target]


@dataclass
class Signing:
    pki: SigningPki
    timestamp_url: str
    timestamp_requests: int
    failed_attempt: subprocess.CompletedProcess
    programs_after_failure: list[str]  # the shipped programs that a failed signing step left
    by_method: dict[str, SignedRelease]
    build_dir: Path


def attempt(args, cwd: Path, env) -> subprocess.CompletedProcess:
    return subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=COMMAND_TIMEOUT)


def keep_signed(build_dir: Path, into: Path, logs: str) -> SignedRelease:
    into.mkdir()
    shutil.copy(build_dir / SIGNED_PROGRAM, into / SIGNED_PROGRAM)
    plugin = build_dir / SHIPPED[PLUGIN_NAME]
    shutil.copy(plugin, into / plugin.name)
    shutil.copy(plugin.with_suffix(".pdb"), into / plugin.with_suffix(".pdb").name)
    client = build_dir / SHIPPED[CLIENT_NAME]
    shutil.copy(client, into / client.name)
    inno = build_dir / SHIPPED[INNO_NAME]
    (into / "inno").mkdir()
    for file in (inno, inno.with_suffix(".pdb")):
        shutil.copy(file, into / "inno" / file.name)
    return SignedRelease(into / SIGNED_PROGRAM, into / plugin.name, into / client.name, into / "inno" / inno.name,
                         read_settings(build_dir),
                         logs)


@pytest.fixture(scope="module")
def signing(release_pair, tmp_path_factory):
    """One build directory, signed three ways in turn: with the PKCS#12 file and a time stamp, with
    a wrong password (which must fail and leave none of the programs that the first way signed),
    and with the same key on a PKCS#11 token."""
    if not shutil.which(OSSLSIGNCODE):
        pytest.skip("osslsigncode is not installed")
    keys = tmp_path_factory.mktemp("signing-keys")
    pki = make_test_pki(keys / "pki", SIGNING_PASSWORD)
    tree = release_pair.first.tree
    build_dir = tree / "build" / "signed"
    env = build_environment("UTC")

    def configure(*settings: str) -> str:
        return run(["cmake", "--preset", PRESET, "-B", str(build_dir), *settings], tree, env)

    def build(extra_env=None) -> subprocess.CompletedProcess:
        return attempt(["cmake", "--build", str(build_dir), "--target", *SHIPPED], tree,
                       {**env, **(extra_env or {})})

    by_method = {}
    with TimestampAuthority(pki) as authority:
        output = configure(f"-DQUORVANE_SIGN_PKCS12={pki.pkcs12}", f"-DQUORVANE_SIGN_PASSWORD_FILE={pki.password_file}",
                           f"-DQUORVANE_SIGN_TIMESTAMP_URL={authority.url}")
        done = build()
        assert done.returncode == 0, done.stdout + done.stderr
        by_method["pkcs12"] = keep_signed(build_dir, keys / "pkcs12",
                                          output + done.stdout + done.stderr)

    # The same directory again, with a password that opens nothing: the fetcher's signing step fails.
    wrong_password = keys / "wrong-password.txt"
    wrong_password.write_text("not the password\n")
    configure(f"-DQUORVANE_SIGN_PASSWORD_FILE={wrong_password}", "-DQUORVANE_SIGN_TIMESTAMP_URL=")
    assert all((build_dir / image).exists() for image in SHIPPED.values())
    failed = build()
    programs_after_failure = [name for name, image in SHIPPED.items() if (build_dir / image).exists()]
    if shutil.which("softhsm2-util") and SOFTHSM_MODULE.exists():
        token = make_soft_token(pki, keys / "token", "246810")
        chain = keys / "chain.pem"
        chain.write_text(pki.signer_certificate.read_text() + pki.ca.read_text())
        output = configure("-DQUORVANE_SIGN_PKCS12=", "-DQUORVANE_SIGN_TIMESTAMP_URL=",
                           f"-DQUORVANE_SIGN_PKCS11_MODULE={token.module}",
                           f"-DQUORVANE_SIGN_PKCS11_KEY={token.key_uri}",
                           f"-DQUORVANE_SIGN_CERTS={chain}",
                           f"-DQUORVANE_SIGN_PASSWORD_FILE={token.pin_file}")
        done = build(token.env)
        assert done.returncode == 0, done.stdout + done.stderr
        by_method["pkcs11"] = keep_signed(build_dir, keys / "pkcs11",
                                          output + done.stdout + done.stderr)
    yield Signing(pki, authority.url, authority.requests, failed, programs_after_failure,
                  by_method, build_dir)


@pytest.fixture(params=["pkcs12", "pkcs11"])
def signed(request, signing) -> SignedRelease:
    if request.param not in signing.by_method:
        pytest.skip("SoftHSM is not installed")
    return signing.by_method[request.param]


def verify(program: Path, *trust: str) -> subprocess.CompletedProcess:
    return attempt([OSSLSIGNCODE, "verify", *trust, "-in", str(program)], program.parent, None)


def test_signed_release_verifies_against_the_test_ca_only(signing, signed):
    ca = str(signing.pki.ca)
    done = verify(signed.program, "-CAfile", ca, "-TSA-CAfile", ca)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "Signature verification: ok" in done.stdout
    assert re.search(r"Message digest algorithm\s*:\s*SHA256", done.stdout)
    assert "Subject: /CN=Quorvane Release Test Signer/O=Quorvane" in done.stdout
    if signed.settings["timestamp"] != "none":
        assert "Timestamp Server Signature verification: ok" in done.stdout
    # The system's trust anchors do not know the test CA.
    assert verify(signed.program).returncode != 0


def test_signature_is_all_that_signing_adds(release_pair, signed):
    unsigned = release_pair.first.program.read_bytes()
    data = signed.program.read_bytes()
    image = PeImage(unsigned)
    # Only the checksum and the certificate table's directory entry change before the table.
    changed = {i for i in range(len(unsigned)) if unsigned[i] != data[i]}
    allowed = set(range(image.checksum_offset, image.checksum_offset + 4)) | set(
        range(image.certificate_entry_offset, image.certificate_entry_offset + 8))
    assert changed <= allowed
    table_offset, table_size = PeImage(data).directories[PeImage.CERTIFICATE_TABLE]
    assert (table_offset, table_offset + table_size) == (len(unsigned), len(data))
    assert len(data) <= SIZE_BUDGET
    assert foreign_imports(signed.program) == []
    removed = signed.program.with_suffix(".removed.exe")
    removed.unlink(missing_ok=True)
    run([OSSLSIGNCODE, "remove-signature", "-in", str(signed.program), "-out", str(removed)],
        signed.program.parent)
    assert removed.read_bytes() == unsigned


@pytest.mark.parametrize("part", ["manifest", "version resource", "code"])
def test_signature_covers_manifest_version_and_code(signing, part, tmp_path):
    program = signing.by_method["pkcs12"].program
    data = bytearray(program.read_bytes())
    image = PeImage(bytes(data))
    if part == "manifest":
        offset, content = image.resource(RT_MANIFEST, 1)
        offset += content.index(b"asInvoker")
    elif part == "version resource":
        offset, content = image.resource(RT_VERSION, 1)
        offset += content.index("DownloadHost".encode("utf-16-le"))
    else:
        offset = image.section(".text").raw_offset + 0x100
    data[offset] ^= 0x20
    tampered = tmp_path / "tampered.exe"
    tampered.write_bytes(data)
    ca = str(signing.pki.ca)
    done = verify(tampered, "-CAfile", ca, "-TSA-CAfile", ca)
    assert done.returncode != 0
    assert "MISMATCH" in done.stdout


def calculated_digest(program: Path, ca: Path) -> str:
    """The Authenticode digest of a signed program as osslsigncode calculates it from the file."""
    done = verify(program, "-CAfile", str(ca), "-TSA-CAfile", str(ca))
    found = re.search(r"Calculated message digest\s*:\s*([0-9A-F]{64})", done.stdout)
    assert found, done.stdout + done.stderr
    return found.group(1).lower()


def test_the_callers_pin_the_fetchers_code_whatever_its_signature(release_pair, signing, signed):
    """The client and the plugin hold the pin of the fetcher: its Authenticode digest, the one
    osslsigncode calculates, the same for the unsigned release and for the one signed in the build;
    the same pin is written beside each caller."""
    unsigned = release_pair.first.program
    pin = authenticode_digest(unsigned.read_bytes())
    assert authenticode_digest(signed.program.read_bytes()) == pin
    assert calculated_digest(signed.program, signing.pki.ca) == pin
    for build, caller in ((release_pair.first.build_dir, CLIENT_NAME), (release_pair.first.build_dir, PLUGIN_NAME),
                          (None, CLIENT_NAME), (None, PLUGIN_NAME)):
        image = release_pair.first.image(caller) if build else signed.image(caller)
        assert embedded_pins(image.read_bytes()) == [pin], image
    for caller in (CLIENT_NAME, PLUGIN_NAME):
        pin_file = release_pair.first.image(caller).with_suffix(".fetcher-pin.txt")
        assert pin_file.read_text() == f"fetcher={PROGRAM_NAME}.exe\npin={pin}\n"


def test_a_signed_release_without_its_signatures_is_the_unsigned_release(release_pair, signed, tmp_path):
    for name in SHIPPED:
        removed = tmp_path / f"{name}.removed"
        run([OSSLSIGNCODE, "remove-signature", "-in", str(signed.image(name)), "-out", str(removed)], tmp_path)
        unsigned = release_pair.first.image(name).read_bytes()
        assert removed.read_bytes() == unsigned, f"{name}: {first_difference(removed.read_bytes(), unsigned)}"


CHECK_BUNDLE = SOURCE_ROOT / "tools" / "check_bundle.py"


def check_bundle(fetcher: Path, *callers: Path) -> subprocess.CompletedProcess:
    return attempt([sys.executable, str(CHECK_BUNDLE), "--fetcher", str(fetcher),
                    *(f"--caller={caller}" for caller in callers)], fetcher.parent, None)


@dataclass
class ShopSigned:
    program: Path  # the release's signed fetcher, signed again by a shop with its own key
    ca: Path


@pytest.fixture(scope="module")
def shop_signed(signing, tmp_path_factory) -> ShopSigned:
    directory = tmp_path_factory.mktemp("shop")
    shop = make_test_pki(directory / "key", "the shop's own password")
    re_signed = directory / SIGNED_PROGRAM
    run([OSSLSIGNCODE, "sign", "-pkcs12", str(shop.pkcs12), "-readpass", str(shop.password_file), "-h", "sha256",
         "-in", str(signing.by_method["pkcs12"].program), "-out", str(re_signed)], directory)
    return ShopSigned(re_signed, shop.ca)


def with_code_byte_changed(program: Path, into: Path) -> Path:
    data = bytearray(program.read_bytes())
    data[PeImage(bytes(data)).section(".text").raw_offset + 0x100] ^= 0x01
    into.parent.mkdir(parents=True, exist_ok=True)
    into.write_bytes(data)
    return into


def test_a_fetcher_signed_after_the_build_with_another_key_is_the_callers_and_a_changed_byte_is_not(
        release_pair, signing, shop_signed, tmp_path):
    """What a shop's pipeline does after the build: sign the fetcher with its own key, then check
    the bundle. The signed release's callers accept the re-signed fetcher as they accept the
    unsigned one; one changed code byte is refused, signed or not."""
    release = signing.by_method["pkcs12"]
    re_signed = shop_signed.program
    pin = authenticode_digest(release_pair.first.program.read_bytes())
    assert calculated_digest(re_signed, shop_signed.ca) == pin
    for fetcher in (release_pair.first.program, release.program, re_signed):
        done = check_bundle(fetcher, release.plugin, release.client)
        assert done.returncode == 0, done.stderr
        assert done.stdout == f"{fetcher} is the fetcher that {release.plugin}, {release.client} were built with.\n"
    changed = with_code_byte_changed(re_signed, tmp_path / "changed" / SIGNED_PROGRAM)
    changed_pin = authenticode_digest(changed.read_bytes())
    done = check_bundle(changed, release.plugin)
    assert done.returncode == 1
    assert done.stderr == (f"check_bundle.py: {changed} is not the fetcher that {release.plugin} was built with "
                           f"(its pin begins {changed_pin[:16]}, the caller's {pin[:16]}): bundle the "
                           "quorvane-fetch.exe of the same build, and change nothing in it after the build but its "
                           "signature.\n")


def test_signed_release_says_so_in_its_settings_file(release_pair, signing):
    variant = release_pair.first.variant()
    payload = (variant["host"], variant["digest"], variant["size"])
    timestamps = {"pkcs12": signing.timestamp_url, "pkcs11": "none"}
    for method, signed in signing.by_method.items():
        assert signed.settings == expected_settings(*payload, "authenticode-sha256",
                                                    timestamps[method])
        assert (f"Authenticode SHA-256 signature with a {method} key, "
                f"timestamp {timestamps[method]}") in signed.logs
    assert signing.timestamp_requests >= 1


def test_signing_password_appears_in_no_build_file_command_or_log(signing, signed):
    assert signing.pki.password not in signed.logs
    commands = run(["ninja", "-C", str(signing.build_dir), "-t", "commands", PROGRAM_NAME],
                   signing.build_dir)
    for text in (commands, *(path.read_text(errors="replace") for path in (
            signing.build_dir / "CMakeCache.txt", signing.build_dir / "build.ninja",
            signing.build_dir / "release-program-settings.cmake"))):
        assert signing.pki.password not in text
    assert "release-program-settings.cmake" in commands


def test_failed_signing_leaves_none_of_the_programs_it_was_to_sign(signing):
    """Not even those of the earlier build in the same directory, signed there with another key."""
    assert signing.failed_attempt.returncode != 0
    assert "signing failed" in signing.failed_attempt.stdout + signing.failed_attempt.stderr
    assert signing.programs_after_failure == []


def test_signed_release_runs_under_wine(release_pair, signing, wine_env):
    url = read_settings(release_pair.first.build_dir)["url"]
    done = subprocess.run(["wine", str(signing.by_method["pkcs12"].program), "--validate-url-only",
                           url], env=wine_env, capture_output=True, timeout=120)
    assert (done.returncode, done.stdout) == (0, b"")


@pytest.mark.parametrize("settings, message", [
    (lambda keys, tree: [f"-DQUORVANE_SIGN_PKCS12={tree / 'signer.p12'}",
                         f"-DQUORVANE_SIGN_PASSWORD_FILE={keys.password_file}"],
     "lies inside the source tree"),
    (lambda keys, tree: [f"-DQUORVANE_SIGN_PKCS12={keys.pkcs12}"],
     "signing needs QUORVANE_SIGN_PASSWORD_FILE"),
    (lambda keys, tree: [f"-DQUORVANE_SIGN_PKCS12={keys.pkcs12}",
                         f"-DQUORVANE_SIGN_PASSWORD_FILE={keys.password_file}",
                         f"-DQUORVANE_SIGN_PKCS11_MODULE={SOFTHSM_MODULE}"],
     "exclude each other"),
    (lambda keys, tree: [f"-DQUORVANE_SIGN_PKCS12={keys.pkcs12}",
                         f"-DQUORVANE_SIGN_PASSWORD_FILE={keys.password_file}",
                         "-DQUORVANE_SIGN_TIMESTAMP_URL=ftp://tsa.example.test/"],
     "is not an http(s) URL"),
], ids=["key-in-tree", "no-password-file", "two-keys", "timestamp-url"])
def test_configure_refuses_unsafe_or_incomplete_signing_settings(release_pair, signing, settings,
                                                                 message, tmp_path):
    tree = release_pair.first.tree
    shutil.copy(signing.pki.pkcs12, tree / "signer.p12")
    try:
        done = attempt(["cmake", "--preset", PRESET, "-B", str(tmp_path / "build"),
                        "-DQUORVANE_EXPECTED_DIGEST=" + "ab" * 32, "-DQUORVANE_EXPECTED_SIZE=1",
                        *settings(signing.pki, tree)], tree, build_environment("UTC"))
    finally:
        (tree / "signer.p12").unlink()
    assert done.returncode != 0
    assert message in " ".join(done.stderr.split())  # CMake wraps its messages


# ---------------------------------------------------------------------------------------------
# The binary rules of a Windows release gate, over every shipped program (binary_rules.py;
# test_binary_rules.py proves each rule on a program built without its mitigation).
# ---------------------------------------------------------------------------------------------

def shipped_program(build: ReleaseBuild, name: str) -> Path:
    """A shipped image of the release build, with its PDB beside it (built when missing)."""
    run(["cmake", "--build", str(build.build_dir), "--target", name], build.tree,
        build_environment("UTC"))
    return build.image(name)


# The plugin is a DLL that the setup's process loads: every rule applies to it as to a program.
# Its image base, ASLR, NX, CFG and CET flags and its stack cookie are its own, whatever the
# setup's are; the loader seeds a DLL's cookie from its load configuration as a program's.
@pytest.mark.parametrize("name", SHIPPED)
def test_shipped_program_passes_the_binary_rules(release_pair, name):
    assert failed_rules(shipped_program(release_pair.first, name)) == {}


@pytest.mark.parametrize("name", [PLUGIN_NAME, CLIENT_NAME, INNO_NAME])
def test_signed_callers_have_a_signature_that_verifies(signing, signed, name):
    """The plugins and the client are signed in the same step and with the same key as the fetcher."""
    ca = str(signing.pki.ca)
    done = verify(signed.image(name), "-CAfile", ca, "-TSA-CAfile", ca)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "Subject: /CN=Quorvane Release Test Signer/O=Quorvane" in done.stdout
    if name != CLIENT_NAME:
        assert failed_rules(signed.image(name), signing_expected=True) == {}


def test_signed_release_passes_the_binary_rules(signing, signed, tmp_path):
    pdb = signing.build_dir / f"{PROGRAM_NAME}.pdb"
    assert pdb.is_file(), "the signed build wrote no PDB"
    program = tmp_path / signed.program.name
    shutil.copy(signed.program, program)
    shutil.copy(pdb, tmp_path)
    assert failed_rules(program, signing_expected=True) == {}
