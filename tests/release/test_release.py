"""The release program: reproducible, self-contained, within its size budget, and labelled.

The release is built twice from one snapshot of the source tree, as a user would rebuild it: in
two fresh git checkouts of the same commit, in directories of different depth, at different
times and in different time zones. Only the program target is built.
"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

from pe_image import (CoffHeader, data_directory_sizes, foreign_imports, section_names,
                      version_strings)

SOURCE_ROOT = Path(__file__).resolve().parents[2]
PRESET = "windows-release"
PROGRAM_NAME = "quorvane-fetch"
SIZE_BUDGET = 640 * 1024
COMMAND_TIMEOUT = 600
MINGW_CXX = "x86_64-w64-mingw32-g++-posix"


@dataclass
class ReleaseBuild:
    tree: Path
    build_dir: Path
    configure_output: str

    @property
    def program(self) -> Path:
        return self.build_dir / f"{PROGRAM_NAME}.exe"

    def variant(self) -> dict:
        return json.loads((self.build_dir / "variants" / f"{PROGRAM_NAME}.json").read_text())


def run(args, cwd: Path, env=None) -> str:
    done = subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=COMMAND_TIMEOUT)
    assert done.returncode == 0, f"{' '.join(map(str, args))} failed:\n{done.stdout}\n{done.stderr}"
    return done.stdout


def project_version() -> str:
    text = (SOURCE_ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(\s*quorvane-fetch\s+VERSION\s+([0-9.]+)", text).group(1)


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


def build_release(tree: Path, time_zone: str, *configure_args: str,
                  build_dir: Path | None = None) -> ReleaseBuild:
    env = build_environment(time_zone)
    location = ["-B", str(build_dir)] if build_dir else []
    output = run(["cmake", "--preset", PRESET, *location, *configure_args], tree, env)
    build_dir = build_dir or tree / "build" / PRESET
    run(["cmake", "--build", str(build_dir), "--target", PROGRAM_NAME], tree, env)
    return ReleaseBuild(tree, build_dir, output)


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
    first = release_pair.first.program.read_bytes()
    second = release_pair.second.program.read_bytes()
    assert hashlib.sha256(first).hexdigest() == hashlib.sha256(second).hexdigest(), \
        first_difference(first, second)


def test_program_holds_no_build_directory(release_pair):
    for build in (release_pair.first, release_pair.second):
        data = build.program.read_bytes()
        for path in {str(build.tree), str(build.build_dir), str(SOURCE_ROOT)}:
            for encoding in ("utf-8", "utf-16-le"):
                assert path.encode(encoding) not in data, f"{build.program} names {path}"


def test_program_is_stamped_with_the_commit_time_and_stripped(release_pair):
    program = release_pair.first.program
    header = CoffHeader(program)
    assert header.timestamp == release_pair.epoch
    assert (header.symbol_table_offset, header.symbol_count) == (0, 0)
    debug_sections = [name for name in section_names(program)
                      if name.startswith((".debug", ".zdebug"))]
    assert debug_sections == []


def test_release_program_is_within_its_size_budget(release_pair):
    size = release_pair.first.program.stat().st_size
    assert size <= SIZE_BUDGET, f"{size} bytes, budget {SIZE_BUDGET}"
    readme = (SOURCE_ROOT / "README.md").read_text()
    assert f"{SIZE_BUDGET // 1024} KiB" in readme, "the README states another size budget"


@pytest.fixture(params=["release", *windows_build_programs()],
                ids=lambda p: p if isinstance(p, str) else f"windows-{p.stem}")
def program(request) -> Path:
    if request.param == "release":
        return request.getfixturevalue("release_pair").first.program
    return request.param


def test_program_imports_only_windows_system_dlls(program):
    assert foreign_imports(program) == []
    sizes = data_directory_sizes(program)
    assert sizes["Delay Import"] == 0 and sizes["Bound Import"] == 0


def test_import_check_rejects_a_program_on_the_mingw_runtime_dlls(tmp_path):
    source = tmp_path / "dynamic.cpp"
    source.write_text("#include <string>\nint main(int argc, char**) {\n"
                      "  return static_cast<int>(std::string(argc + 40, 'x').size());\n}\n")
    program = tmp_path / "dynamic.exe"
    run([MINGW_CXX, "-O2", str(source), "-o", str(program)], tmp_path)
    assert "libstdc++-6.dll" in foreign_imports(program)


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


def expected_settings(host: str, digest: str, size: int) -> dict[str, str]:
    return {
        "program": f"{PROGRAM_NAME}.exe",
        "version": project_version(),
        "host": host,
        "url": f"https://{host}/releases/Quorvane/8.1.0/{digest}.7z",
        "size": str(size),
        "sha256": digest,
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


def test_configured_host_and_payload_reach_the_program_labels(release_pair):
    host, digest, size = "mirror.example.test", "0123456789abcdef" * 4, 7340032
    build = build_release(release_pair.first.tree, "UTC",
                          f"-DQUORVANE_DOWNLOAD_HOST={host}", f"-DQUORVANE_EXPECTED_DIGEST={digest}",
                          f"-DQUORVANE_EXPECTED_SIZE={size}",
                          build_dir=release_pair.first.tree / "build" / "other-host")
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
    run([MINGW_CXX, "-Os", "-static", "-w", str(source), str(handler), "-o", str(program)], tmp_path)
    done = subprocess.run(["wine", str(program)], env=wine_env, capture_output=True, timeout=120)
    assert done.returncode != 0
    assert b"terminate called" not in done.stderr and done.stdout == b""
