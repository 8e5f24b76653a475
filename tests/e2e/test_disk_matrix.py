"""A flaky disk under the program: the drive's file system full during the single stream, the
segments, the merge and a status write, mounted read-only, and shut down by an I/O error. Each
row: the run ends as the rules say (exit 5 with the system's error, or no line before the lock),
what it kept is a prefix of the payload, and the next run, on the repaired drive, finishes with
the verified payload without asking again for a byte that was kept.

Run as root: each row's drive is a tmpfs (or an ext4 image on a loop device) mounted in a private
mount namespace (support/private_drive.py)."""
import os

import pytest

from support.download_scenario import download  # noqa: F401  (fixture)
from support.private_drive import on_private_drive
from support.required import needs_root, unavailable
from support.segments import plan, range_of

SMALL, LARGE = "qf-small", "qf-8m"
SIZE = 1048576
LARGE_SIZE = 8388608
DISK_FULL = 112         # ERROR_DISK_FULL
IO_DEVICE = 1117        # ERROR_IO_DEVICE
SLOW = 256 * 1024       # bytes a second: a 1 MiB body takes about 4 s


@pytest.fixture(autouse=True)
def as_root():
    needs_root("needs root for its own mounts")


def last(run):
    stage, code = run["lines"][-1].split("|")[1], int(run["lines"][-1].split("|")[6])
    return stage, code


def done_of(line):
    return int(line.split("|")[2])


def check_finished(run):
    assert run["exit"] == 0, run
    assert last(run) == ("complete", 0)
    assert run["payload_ok"]


def offsets_asked(requests):
    """The first byte each request asked for (0 without a Range)."""
    return [range_of(r)[0] if range_of(r) else 0 for r in requests]


def test_disk_full_during_the_single_stream(download):
    s = download(SMALL, faults=[{"rate": SLOW}])
    full, repaired = on_private_drive(s.cache, {"type": "tmpfs", "size": "640k"},
                                      [{"run": {}}, {"remount": "size=4m"}, {"run": {}}])
    assert (full["exit"], last(full)) == (5, ("error", DISK_FULL)), full
    kept = full["files"]["payload.part"]
    assert 0 < kept < SIZE and full["part_is_prefix"]
    check_finished(repaired)
    assert offsets_asked(s.requests()) == [0, kept], "kept bytes are never asked for again"
    print(f"single stream: full at {kept} bytes, resumed there")


def test_disk_full_during_the_segments(download):
    s = download(LARGE, faults=[{"rate": 4 * SLOW, "times": 4, "match": lambda r: r.header("Range") != "bytes=0-0"}])
    full, repaired = on_private_drive(s.cache, {"type": "tmpfs", "size": "6m"},
                                      [{"run": {}}, {"remount": "size=24m"}, {"run": {}}])
    assert (full["exit"], last(full)) == (5, ("error", DISK_FULL)), full
    assert "verifying" not in [line.split("|")[1] for line in full["lines"]]
    have = [full["files"].get(f"segment-{i}.part", 0) for i in range(4)]
    assert 0 < sum(have) < LARGE_SIZE
    check_finished(repaired)
    # The first run's five requests (the probe and four segments), then the second run's.
    segments = [r for r in s.requests()[5:] if r.header("Range") != "bytes=0-0"]
    asked = sorted(range_of(r) for r in segments)
    expected = sorted((first + got, last_byte) for (first, last_byte), got in zip(plan(LARGE_SIZE), have)
                      if got < last_byte - first + 1)
    assert asked == expected, "each segment asked for exactly its missing tail"
    print(f"segments: full with {sum(have)} bytes in the part files, tails asked {asked}")



def test_disk_full_during_the_merge(download):
    s = download(LARGE)
    full, repaired = on_private_drive(s.cache, {"type": "tmpfs", "size": "12m"},
                                      [{"run": {}}, {"remount": "size=24m"}, {"run": {}}])
    assert (full["exit"], last(full)) == (5, ("error", DISK_FULL)), full
    assert "verifying" in [line.split("|")[1] for line in full["lines"]]
    assert [full["files"][f"segment-{i}.part"] for i in range(4)] == [last_byte - first + 1
                                                                      for first, last_byte in plan(LARGE_SIZE)]
    assert full["part_is_prefix"]
    check_finished(repaired)
    # The second run probes, finds every segment complete and merges again: no byte asked twice.
    assert [r.header("Range") for r in s.requests()[5:]] == ["bytes=0-0"]
    print(f"merge: full after the segments ({full['files'].get('payload.part', 0)} bytes joined), merged again")


def test_disk_full_when_the_status_is_written(download):
    """A verified payload.7z, and a disk that filled up since: the "verifying" line cannot be
    written, the run ends with 112 and the payload stays; once there is room the same payload
    is accepted without a request."""
    s = download(SMALL)
    first, full, room = on_private_drive(s.cache, {"type": "tmpfs", "size": "4m"},
                                         [{"run": {}}, {"fill": True}, {"run": {}}, {"unfill": True}, {"run": {}}])
    check_finished(first)
    assert full["exit"] == 5 and full["payload_ok"], full
    assert last(full) == ("error", DISK_FULL)
    check_finished(room)
    assert [line.split("|")[1] for line in room["lines"]] == ["verifying", "complete"]
    assert len(s.requests()) == 1
    print(f"status: full at the first line, {full['elapsed']:.2f} s; accepted once there was room")


def test_read_only_drive(download):
    """A drive mounted read-only: the lock cannot be taken, so the run ends with 5 and no line,
    and changes nothing; mounted writable again, the next run resumes."""
    s = download(SMALL, faults=[{"cut_after": 300000, "times": 3}])
    cut, read_only, again = on_private_drive(s.cache, {"type": "tmpfs", "size": "4m"},
                                             [{"run": {}}, {"remount": "ro"}, {"run": {}}, {"remount": "rw"},
                                              {"run": {}}])
    # Each of the three attempts is cut after 300000 more bytes.
    assert cut["exit"] == 3 and cut["files"]["payload.part"] == 900000
    assert (read_only["exit"], read_only["lines"]) == (5, [])
    assert read_only["files"] == cut["files"] and read_only["part_is_prefix"]
    check_finished(again)
    assert offsets_asked(s.requests()) == [0, 300000, 600000, 900000]
    print(f"read-only: refused in {read_only['elapsed']:.2f} s with no line, resumed at 900000")


def test_io_error_shutdown_of_the_file_system(download, tmp_path):
    """The drive's ext4 file system is shut down in the middle of the body, as after an I/O error:
    the run ends with 5; after a check and a new mount the next run keeps whatever reached the
    disk, asks for the rest, and finishes with the verified payload."""
    if not os.path.exists("/dev/loop-control"):
        unavailable("needs loop devices for an ext4 image")
    s = download(SMALL, faults=[{"rate": SLOW}])
    image = tmp_path / "drive.img"
    with open(image, "wb") as f:
        f.truncate(64 * 1024 * 1024)
    broken, kept, repaired = on_private_drive(s.cache, {"type": "ext4", "image": str(image)},
                                              [{"run": {"at": 300000, "action": "shutdown"}}, {"repair": True},
                                               {"inspect": True}, {"run": {}}])
    assert broken["exit"] == 5, broken
    assert last(broken)[0] == "error" and last(broken)[1] in (IO_DEVICE,), broken
    assert kept["part_is_prefix"]
    check_finished(repaired)
    requests = s.requests()
    assert len(requests) == 2 and offsets_asked(requests)[1] == kept["files"].get("payload.part", 0)
    print(f"I/O error: {kept['files'].get('payload.part', 0)} bytes kept after the repair, resumed there")
