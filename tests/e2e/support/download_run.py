"""Runs the built program the way the installer does: a drive root of its own, the fixed cache
directory, a cancel event of its own, and every progress line read as it arrives.

    cache = CacheDir(tmp_path, variant, env)   # variant: support.variants.Variant
    running = cache.start()        # a running program; running.wait_for_stage("downloading")
    result = cache.run()           # runs to the end: exit code, lines with arrival times
"""
import os
import pathlib
import subprocess
import sys
import threading
import time
import uuid
from contextlib import contextmanager
from dataclasses import dataclass, field

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2]))
from cases import caller_contract  # noqa: E402

BUILD_DIR = pathlib.Path(os.environ.get("QUORVANE_BUILD_DIR", "../../build/linux")).resolve()
RUN_TIMEOUT = 120  # seconds: proves "did not hang", never a speed target

CACHE_FILES = (
    "payload.7z", "payload.bin", "payload.part", "validator.txt", "segments.validator.txt",
    "segment-0.part", "segment-1.part", "segment-2.part", "segment-3.part",
    "download.lock", "status.txt", "status.tmp", "cancel.flag",
)


def w32ctl_path():
    for candidate in (BUILD_DIR / "tools" / "w32ctl" / "w32ctl", BUILD_DIR / "w32ctl"):
        if candidate.exists():
            return candidate
    raise FileNotFoundError("w32ctl is not built")


# The stages whose line may carry a failure's code; every other stage's carries 0.
FAILURE_STAGES = tuple(word for word, carries_code in caller_contract.stages() if carries_code)
PROGRESS_STAGES = tuple(word for word, carries_code in caller_contract.stages() if not carries_code)
assert FAILURE_STAGES and PROGRESS_STAGES, "the contract's stage list has no failure or no progress stage"


@dataclass
class Line:
    stage: str
    done: int
    total: int
    rate: int
    attempt: int
    code: int
    at: float = 0.0  # time.monotonic() when the line arrived

    @classmethod
    def parse(cls, text, at=0.0):
        parts = text.rstrip("\n").split("|")
        assert len(parts) == 7 and parts[0] == "FAC_PROGRESS", f"not a progress line: {text!r}"
        return cls(parts[1], int(parts[2]), int(parts[3]), int(parts[4]), int(parts[5]), int(parts[6]), at)

    def text(self):
        return f"FAC_PROGRESS|{self.stage}|{self.done}|{self.total}|{self.rate}|{self.attempt}|{self.code}\n"


@dataclass
class Result:
    exit_code: int
    lines: list
    stdout: bytes
    stderr: bytes
    ended_at: float = 0.0

    @property
    def stages(self):
        return [line.stage for line in self.lines]

    @property
    def last(self):
        return self.lines[-1] if self.lines else None


class Running:
    """A started program whose lines are collected on a thread as they arrive; each must end in
    line_end (CR LF where standard output is in text mode, as on Windows)."""

    def __init__(self, args, env, line_end=b"\n"):
        self.line_end = line_end
        self.process = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines = []
        self.stdout = bytearray()
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in iter(self.process.stdout.readline, b""):
            at = time.monotonic()
            assert raw.endswith(self.line_end) and b"\r" not in raw[:-len(self.line_end)], raw
            with self._changed:
                self.stdout += raw
                self.lines.append(Line.parse(raw[:-len(self.line_end)].decode("ascii"), at))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def wait_for(self, predicate, timeout=RUN_TIMEOUT):
        """Waits until a line satisfies the predicate; returns it."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for line in self.lines:
                    if predicate(line):
                        return line
                if not self._reader.is_alive() or time.monotonic() > deadline:
                    raise AssertionError(f"no such line; lines so far: {self.lines}")
                self._changed.wait(0.05)

    def wait_for_stage(self, stage, timeout=RUN_TIMEOUT):
        return self.wait_for(lambda line: line.stage == stage, timeout)

    def kill(self):
        self.process.kill()
        self.process.wait()

    def finish(self, timeout=RUN_TIMEOUT):
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("the program did not end")
        ended_at = time.monotonic()
        self._reader.join(10)
        stderr = self.process.stderr.read()
        return Result(self.process.returncode, list(self.lines), bytes(self.stdout), stderr, ended_at)


class CacheDir:
    """A fresh drive C:, the cache directory of one variant on it, and a cancel event.

    A platform on which the same scenarios run (Wine: tests/wine/lane.py) derives from it and
    says how its lines end and which failure codes it reports in place of the POSIX platform's."""

    line_end = b"\n"
    known_codes = {}  # the POSIX platform's code -> this platform's code, where they differ

    def expected_code(self, code):
        return self.known_codes.get(code, code)

    def __init__(self, tmp_path, variant, env=None, reset="--manual"):
        self.variant = variant
        self.size = variant.size
        self.digest = variant.digest
        self.payload = pathlib.Path(variant.payload).read_bytes()
        root = pathlib.Path(tmp_path)
        self.drive = root / "drive-c"
        (self.drive / "ProgramData").mkdir(parents=True)
        self.objects = root / "objects"
        self.objects.mkdir(mode=0o700)
        self.path = self.drive / "ProgramData" / "Quorvane" / "InstallerCache" / self.digest
        self.windows_path = "C:\\ProgramData\\Quorvane\\InstallerCache\\" + self.digest
        self.status_windows_path = self.windows_path + "\\status.txt"
        self.event_name = "Local\\QuorvaneDownloadCancel-" + uuid.uuid4().hex
        self._holders = {}
        self.env = dict(os.environ)
        self.env.update(env or {})
        self.env["W32_DRIVE_C"] = str(self.drive)
        self.env["W32_OBJECT_DIR"] = str(self.objects)
        self.ctl("event", "create", self.event_name, reset)

    # ---- the installer's side --------------------------------------------------------------
    def ctl(self, *args):
        subprocess.run([str(w32ctl_path()), *args], env=self.env, check=True, timeout=30)

    def cancel(self):
        self.ctl("event", "set", self.event_name)

    def hold(self, name, ms, share="none", access="read"):
        """Holds a cache file open from another process (access "write": for writing too);
        returns that process."""
        held = subprocess.Popen([str(w32ctl_path()), "hold", self.windows_path + "\\" + name, "--share", share,
                                 "--ms", str(ms), "--access", access], env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        self._holders[name] = held
        return held

    def wait_until_held(self, name, timeout=30):
        """Waits for the holder's "holding", which it says once the file is open. (A probe that
        opens the file itself could take it first and make the holder fail.)"""
        held = self._holders[name]
        said = []
        reader = threading.Thread(target=lambda: said.append(held.stdout.readline()), daemon=True)
        reader.start()
        reader.join(timeout)
        if not said or said[0].strip() != b"holding":
            raise AssertionError(f"{name} is not held: {held.stderr.read() if held.poll() is not None else 'no answer'}")

    @contextmanager
    def holding(self, name, ms, share="none", access="read"):
        """Runs the block while another process holds the cache file; that process ends after it."""
        holder = self.hold(name, ms, share, access)
        try:
            self.wait_until_held(name)
            yield holder
        finally:
            holder.kill()
            holder.wait()

    def download_args(self):
        return [self.variant.program, "--cache-dir", self.windows_path, "--status", self.status_windows_path,
                "--cancel-event", self.event_name]

    def start(self, args=None):
        return Running(args or self.download_args(), self.env, self.line_end)

    def run(self, args=None, timeout=RUN_TIMEOUT):
        return self.start(args).finish(timeout)

    def cleanup(self, directory=None):
        return self.run([self.variant.program, "--cleanup", directory or self.windows_path])

    # ---- the cache directory ---------------------------------------------------------------
    def make(self):
        """Creates the directory chain as a run would find it (owner root, nobody else writes)."""
        self.path.mkdir(parents=True, exist_ok=True, mode=0o755)
        for directory in (self.path, self.path.parent, self.path.parent.parent):
            os.chmod(directory, 0o755)

    def plant(self, name, data):
        self.make()
        (self.path / name).write_bytes(data)

    def read(self, name):
        return (self.path / name).read_bytes()

    def make_read_only(self, name):
        """Gives a cache file the read-only attribute, as another program could."""
        subprocess.run([str(w32ctl_path()), "read-only", self.windows_path + "\\" + name], env=self.env, check=True,
                       timeout=30)

    def files(self):
        return sorted(p.name for p in self.path.iterdir()) if self.path.exists() else []

    def outside(self):
        """Every entry of the drive that is neither the cache directory's chain nor in it."""
        chain = {self.drive / "ProgramData", self.path.parent.parent, self.path.parent, self.path}
        return sorted(str(p.relative_to(self.drive)) for p in self.drive.rglob("*")
                      if p not in chain and self.path not in p.parents)

    def status(self):
        return self.read("status.txt").decode("ascii")

    def other_payload(self):
        """Bytes of the right size that are not the payload."""
        return bytes(b ^ 0x5A for b in self.payload[:4096]) + self.payload[4096:]


def check_consistent(cache, result):
    """What holds for every download run: each line is well formed with the variant's total, the
    status file holds exactly the last line, and nothing went to stderr."""
    assert result.stderr == b"", result.stderr.decode(errors="replace")
    for line in result.lines:
        assert line.stage in PROGRESS_STAGES or line.stage in FAILURE_STAGES, line
        assert line.total == cache.size
        assert 0 <= line.done <= cache.size
        assert line.stage in FAILURE_STAGES or line.code == 0, line
    assert cache.outside() == []
    attempts = [line.attempt for line in result.lines]
    assert attempts == sorted(attempts) and all(0 <= a <= 3 for a in attempts), result.lines
    if result.lines:
        assert cache.status() == result.last.text()  # a bare line feed on every platform
        assert result.stdout.endswith(result.last.text().encode()[:-1] + cache.line_end)


def check_complete(cache, result, attempt):
    """A run that ended with the verified payload in place."""
    check_consistent(cache, result)
    assert result.exit_code == 0, result
    assert result.stages[-2:] == ["verifying", "complete"], result.lines
    for line in result.lines[-2:]:
        assert (line.done, line.attempt, line.code) == (cache.size, attempt, 0), result.lines
    assert cache.read("payload.7z") == cache.payload
    assert "payload.part" not in cache.files()


def check_failed(cache, result, exit_code, stage, code):
    check_consistent(cache, result)
    assert result.exit_code == exit_code, result
    assert (result.last.stage, result.last.code) == (stage, cache.expected_code(code)), result.lines
    assert result.stages.count(stage) == 1
