"""The download mode's main road on the built program: a fresh download below 8 MiB, the same cache
run again, and work that an earlier run left finished."""
import subprocess

import pytest

from release_version import USER_AGENT
from support.download_run import check_complete, check_consistent, check_failed, w32ctl_path
from support import durability
from support.download_scenario import download  # noqa: F401  (fixture)
from support.segments import plan, range_of

SMALL = "qf-small"
SEGMENTED = "qf-8m"


def check_fresh_request(request):
    assert request.method == "GET"
    assert request.header("Range") is None and request.header("If-Range") is None
    assert request.header("Accept-Encoding") == "identity"
    assert request.header("Cache-Control") == "no-cache"
    assert request.header("User-Agent") == USER_AGENT


def test_fresh_download_then_the_same_cache_again(download):
    s = download(SMALL)
    first = s.cache.run()
    check_complete(s.cache, first, attempt=1)
    assert first.stages[:2] == ["connecting", "downloading"]
    assert set(first.stages[2:-2]) <= {"downloading"}
    connecting = first.lines[0]
    assert (connecting.done, connecting.attempt, connecting.code) == (0, 1, 0)
    downloading = [line for line in first.lines if line.stage == "downloading"]
    assert [line.done for line in downloading] == sorted(line.done for line in downloading)
    assert all(line.attempt == 1 for line in first.lines)
    assert s.cache.files() == ["download.lock", "payload.7z", "status.txt", "validator.txt"]
    assert s.cache.read("validator.txt") == s.etag.encode()
    assert len(s.requests()) == 1
    check_fresh_request(s.requests()[0])

    again = s.cache.run()
    check_complete(s.cache, again, attempt=0)
    assert again.stages == ["verifying", "complete"]
    assert len(s.requests()) == 1
    assert s.cache.files() == ["download.lock", "payload.7z", "status.txt", "validator.txt"]


@pytest.mark.parametrize("name", ["payload.bin", "payload.part"])
def test_a_finished_file_under_another_name_is_verified_and_renamed(download, name):
    s = download(SMALL)
    s.cache.plant(name, s.cache.payload)
    result = s.cache.run()
    check_complete(s.cache, result, attempt=0)
    assert result.stages == ["verifying", "complete"]
    assert s.requests() == []
    assert name not in s.cache.files()


@pytest.mark.parametrize("variant, name, content", [
    (SMALL, "payload.7z", "other bytes"),
    (SMALL, "payload.7z", "one byte short"),
    (SMALL, "payload.bin", "other bytes"),
    (SMALL, "payload.bin", "one byte long"),
    (SMALL, "payload.part", "other bytes"),
    # The segmented engine counts its part files only after its probe: until then the count is
    # the driver's.
    (SEGMENTED, "payload.7z", "other bytes"),
    (SEGMENTED, "payload.bin", "other bytes"),
])
def test_a_wrong_finished_file_is_deleted_and_the_payload_downloaded(download, variant, name, content):
    s = download(variant)
    data = {"other bytes": s.cache.other_payload(), "one byte short": s.cache.payload[:-1],
            "one byte long": s.cache.payload + b"x"}[content]
    s.cache.plant(name, data)
    s.cache.plant("validator.txt", s.etag.encode())
    result = s.cache.run()
    check_complete(s.cache, result, attempt=1)
    assert result.lines[0].stage == "verifying" and result.lines[0].attempt == 0
    # Rejected at once: the download starts from zero, without a range or from each segment's start.
    connecting = next(line for line in result.lines if line.stage == "connecting")
    assert connecting.done == 0, result.lines
    starts = [(range_of(r) or (0, None))[0] for r in s.requests()]
    fresh = {0} if variant == SMALL else {0} | {first for first, _ in plan(s.cache.size)}
    assert starts and set(starts) <= fresh, starts
    if name != "payload.7z":
        assert name not in s.cache.files()


@pytest.mark.parametrize("variant, before", [
    (SMALL, []),
    (SMALL, [{"cut_after": 300000}]),   # the second attempt continues the first one's file
    (SEGMENTED, []),                    # the part files merged into payload.part
])
def test_every_renamed_file_is_flushed_before_its_rename(download, tmp_path, variant, before):
    """A write-through rename waits for the move, not for the renamed file's data: the program
    flushes payload.part and status.tmp itself, after their last write and before the rename."""
    s = download(variant, faults=before + [{}])
    record = tmp_path / "durability.record"
    s.cache.env[durability.VARIABLE] = str(record)
    result = s.cache.run()
    check_complete(s.cache, result, attempt=len(before) + 1)
    renames = durability.renames_in(record)
    assert {(r.source, r.target) for r in renames} == {("status.tmp", "status.txt"), ("payload.part", "payload.7z")}
    assert len([r for r in renames if r.target == "status.txt"]) == len(result.lines)
    assert all(r.written and r.write_through for r in renames), renames
    assert [r for r in renames if not r.flushed] == []


@pytest.mark.parametrize("name", ["payload.bin", "payload.part"])
def test_a_finished_file_that_an_earlier_process_wrote_is_flushed_before_its_rename(download, tmp_path, name):
    """Its bytes may still sit in the system's cache: verified or not, they must be on disk
    before payload.7z names them."""
    s = download(SMALL)
    s.cache.plant(name, s.cache.payload)
    record = tmp_path / "durability.record"
    s.cache.env[durability.VARIABLE] = str(record)
    result = s.cache.run()
    check_complete(s.cache, result, attempt=0)
    [rename] = [r for r in durability.renames_in(record) if r.target == "payload.7z"]
    assert (rename.source, rename.written, rename.write_through) == (name, False, True)
    assert rename.flushed_here, rename


@pytest.mark.parametrize("name", ["payload.7z", "payload.bin", "payload.part"])
@pytest.mark.parametrize("right", [True, False], ids=["right", "wrong"])
def test_a_read_only_finished_file(download, name, right):
    """A read-only file can be renamed but not written or deleted, so the program clears the
    attribute first. A right one becomes payload.7z, which every later run finds and the cleanup
    removes; a wrong one is deleted and the payload fetched."""
    s = download(SMALL)
    s.cache.plant(name, s.cache.payload if right else s.cache.other_payload())
    s.cache.make_read_only(name)
    result = s.cache.run()
    check_complete(s.cache, result, attempt=0 if right else 1)
    if right:
        assert result.stages == ["verifying", "complete"]
        check_complete(s.cache, s.cache.run(), attempt=0)
        assert s.requests() == []
    else:
        assert result.stages[:2] == ["verifying", "connecting"] and len(s.requests()) == 1
    assert name == "payload.7z" or name not in s.cache.files()
    assert s.cache.cleanup().exit_code == 0 and not s.cache.path.exists()


def check_a_reader_during_the_rename(download, share, outcome, record=None):
    """Runs with "payload.bin" held by a reader with that sharing; returns the download."""
    s = download(SMALL)
    s.cache.plant("payload.bin", s.cache.payload)
    if record is not None:
        s.cache.env[durability.VARIABLE] = str(record)
    with s.cache.holding("payload.bin", 10000, share):
        result = s.cache.run()
    if outcome is None:
        check_complete(s.cache, result, attempt=0)
        assert "payload.bin" not in s.cache.files()
    else:
        check_failed(s.cache, result, 5, *outcome)
        assert "payload.7z" not in s.cache.files() and s.cache.read("payload.bin") == s.cache.payload
    assert s.requests() == []


READERS = [
    ("all", True, None),                    # flushed while the reader goes on
    ("read-delete", False, None),           # cannot be opened for writing: renamed unflushed
    ("read", False, ("error", 32)),         # the rename itself is refused
]


@pytest.mark.parametrize("share, flushed, outcome", READERS)
def test_a_reader_of_the_finished_file_during_its_rename(download, tmp_path, share, flushed, outcome):
    """A scanner that opens a file just written must not fail a rename that its sharing allows."""
    record = tmp_path / "durability.record"
    check_a_reader_during_the_rename(download, share, outcome, record)
    if outcome is None:
        [rename] = [r for r in durability.renames_in(record) if r.target == "payload.7z"]
        assert rename.flushed_here == flushed, rename


@pytest.mark.parametrize("name", ["payload.7z", "payload.bin"])
def test_a_finished_file_that_another_process_holds_for_writing_is_not_hashed(download, name):
    """Its bytes could change while they are hashed: the digest's open shares reading only, so
    the run ends with the file in use, and the file stays as it was."""
    s = download(SMALL)
    s.cache.plant(name, s.cache.payload)
    with s.cache.holding(name, 10000, share="all", access="write"):
        result = s.cache.run()
    check_failed(s.cache, result, 5, "error", 32)
    assert result.stages == ["verifying", "error"]
    assert s.cache.read(name) == s.cache.payload and s.requests() == []
    assert [n for n in ("payload.7z", "payload.bin") if n in s.cache.files()] == [name]


def test_a_wrong_payload_from_the_server_is_never_kept(download):
    s = download(SMALL, payload="other")
    result = s.cache.run()
    check_failed(s.cache, result, 4, "error", 23)
    assert result.stages[-2] == "verifying"
    assert "retrying" not in result.stages
    assert len(s.requests()) == 1
    assert s.cache.files() == ["download.lock", "status.txt"]


def test_a_payload_7z_created_during_the_download_is_left_alone(download):
    s = download(SMALL, faults=[{"rate": 512 * 1024}])
    running = s.cache.start()
    running.wait_for_stage("downloading")
    planted = b"someone else's file"
    (s.cache.path / "payload.7z").write_bytes(planted)
    result = running.finish()
    check_failed(s.cache, result, 5, "error", 183)
    assert s.cache.read("payload.7z") == planted
    # The verified download stays for the next run.
    assert s.cache.read("payload.part") == s.cache.payload


def test_a_second_process_while_the_lock_is_held_changes_nothing(download):
    s = download(SMALL)
    s.cache.plant("status.txt", b"FAC_PROGRESS|downloading|5|1048576|0|1|0\n")
    s.cache.plant("download.lock", b"")
    with s.cache.holding("download.lock", 10000):
        result = s.cache.run()
    assert result.exit_code == 5
    assert result.stdout == b"" and result.stderr == b""
    assert s.cache.status() == "FAC_PROGRESS|downloading|5|1048576|0|1|0\n"
    assert s.requests() == []
    assert s.cache.files() == ["download.lock", "status.txt"]


def test_a_second_download_while_another_runs_is_refused(download):
    s = download(SMALL, faults=[{"rate": 256 * 1024}])
    first = s.cache.start()
    first.wait_for_stage("downloading")
    second = s.cache.run()
    assert second.exit_code == 5 and second.stdout == b""
    result = first.finish()
    check_complete(s.cache, result, attempt=1)
    check_consistent(s.cache, result)
    assert len(s.requests()) == 1


def test_a_status_file_that_cannot_be_replaced_still_gives_the_failures_exit_code(download):
    s = download(SMALL)
    s.cache.make()
    (s.cache.path / "status.txt").mkdir()
    result = s.cache.run()
    # The first line fails on the status file (5, 5); so does the final report, which is swallowed.
    assert result.exit_code == 5 and result.stderr == b""
    assert [(line.stage, line.code) for line in result.lines] == [("connecting", 0), ("error", 5)]
    assert (s.cache.path / "status.txt").is_dir()
    assert s.requests() == []


@pytest.mark.parametrize("share", ["none", "read"])
def test_a_status_reader_without_delete_sharing_fails_the_run_with_access_denied(download, share):
    """A rename never replaces a file that is open without FILE_SHARE_DELETE: the answer is 5, as
    Windows gives it, and after the retries the run ends on it with the reader's old line kept."""
    s = download(SMALL)
    old_line = b"FAC_PROGRESS|downloading|5|1048576|0|1|0\n"
    s.cache.plant("status.txt", old_line)
    with s.cache.holding("status.txt", 10000, share):
        result = s.cache.run()
    assert result.exit_code == 5 and result.stderr == b""
    assert [(line.stage, line.code) for line in result.lines] == [("connecting", 0), ("error", 5)]
    assert s.cache.read("status.txt") == old_line
    # The final report got as far as its staging file before its rename failed the same way.
    assert s.cache.read("status.tmp") == result.stdout.splitlines(keepends=True)[-1].replace(b"\r\n", b"\n")
    assert s.requests() == [] and s.cache.read("payload.part") == b""
    assert s.cache.files() == ["download.lock", "payload.part", "status.tmp", "status.txt"]


@pytest.mark.parametrize("option, value, creates_directories", [
    ("--cancel-event", "Local\\QuorvaneDownloadCancel-xyz", False),        # wrong form: (5, 87)
    ("--cancel-event", "Local\\QuorvaneDownloadCancel-0123abcd", False),   # no such event: (5, 2)
    ("--cache-dir", "C:\\ProgramData\\Quorvane\\InstallerCache\\" + "0" * 64, False),  # (5, 161)
    ("--status", "C:\\ProgramData\\status.txt", True),                    # checked after creation
])
def test_failures_before_the_lock_write_no_line(download, option, value, creates_directories):
    s = download(SMALL)
    args = s.cache.download_args()
    args[args.index(option) + 1] = value
    result = s.cache.run(args)
    assert result.exit_code == 5
    assert result.stdout == b"" and result.stderr == b""
    assert (s.cache.drive / "ProgramData" / "Quorvane").exists() == creates_directories
    assert s.cache.files() == [] and s.cache.outside() == []
    assert s.requests() == []


@pytest.mark.parametrize("closed", ["0 1 2", "1", "1 2"])
def test_closed_standard_descriptors_touch_no_file(download, closed):
    """Started without standard handles, the program writes its lines into nothing, as on Windows:
    the descriptor a closed 1 would leave free never becomes a cache file's."""
    s = download(SMALL)
    redirections = " ".join(f"{fd}<&-" if fd == "0" else f"{fd}>&-" for fd in closed.split())
    started = subprocess.run(["/bin/sh", "-c", f'exec "$@" {redirections}', "sh", *s.cache.download_args()],
                             env=s.cache.env, stdout=subprocess.PIPE if "1" not in closed else None,
                             timeout=120)
    assert started.returncode == 0
    assert s.cache.read("payload.7z") == s.cache.payload
    assert s.cache.status().startswith("FAC_PROGRESS|complete|")
    assert s.cache.files() == ["download.lock", "payload.7z", "status.txt", "validator.txt"]
    assert len(s.requests()) == 1


def test_the_lock_keeps_every_other_opener_out(download):
    """download.lock is held with no sharing at all: a reader that shares everything, a deleter
    and a renamer are each refused with 32 while the run lasts, and the run is unharmed."""
    s = download(SMALL, faults=[{"rate": 256 * 1024}])  # about 4 s of body
    running = s.cache.start()
    running.wait_for_stage("downloading")
    lock = s.cache.windows_path + "\\download.lock"
    tries = {
        "reader": ["hold", lock, "--share", "all", "--ms", "0"],
        "deleter": ["delete", lock],
        "renamer": ["rename", lock, s.cache.windows_path + "\\download.moved"],
    }
    outcomes = {}
    for who, args in tries.items():
        done = subprocess.run([str(w32ctl_path()), *args], env=s.cache.env, capture_output=True, text=True, timeout=30)
        outcomes[who] = (done.returncode, done.stdout.strip() if who != "reader" else done.stdout)
    result = running.finish()
    assert outcomes == {"reader": (1, ""), "deleter": (1, "32"), "renamer": (1, "32")}
    check_complete(s.cache, result, attempt=1)
    assert "download.moved" not in s.cache.files()
