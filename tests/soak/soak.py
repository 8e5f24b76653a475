#!/usr/bin/python3
"""Chaos soak: downloads a payload again and again under a random schedule of faults, and checks
after every round that nothing was lost, corrupted or touched outside the cache directory.

    python3 tests/soak/soak.py [--rounds 50] [--seconds 280] [--seed S] [--build-dir build/linux]
                               [--variants qf-small,qf-8m] [--round-budget 40]

Each round starts from a fresh drive root with one variant and draws one to three interruptions:
kill -9 at a random moment (probe, workers, merge, digest, rename), a connection cut, a 503, a
stall past the receive timeout, an entity that changed between runs (same bytes, new validator),
a wrong entity served for one run, cancellation through the event, and a concurrent second run.
After an interruption the program is run again until it exits 0 or the round's budget is spent.

Checked after every round: "payload.7z" is absent or has the expected digest; no file outside the
cache directory changed; the bytes fetched again are bounded (below); no process of this soak is
left. The last line is the summary:

    soak: rounds R, interruptions I, final successes F, wrong payloads 0, re-fetch per interruption
    median M max X bytes (without entity changes median m max x), seed S

Re-fetched bytes are payload bytes that the origin served at offsets the cache already held, by
the rules of resuming, when the run that asked for them started (bytes lost in flight at a kill
are not re-fetched: the cache never had them). Per interruption: a round's sum divided by its
interruptions. After faults that keep what is on disk (kill, cut, 503, stall, cancel, concurrent
run) a round may re-fetch only the byte of a range probe, at most 3 a run; after a changed or
wrong entity at most one payload per interruption besides.

Exit status 0 when every check held, 1 otherwise. Talks to loopback only.
"""

import argparse
import hashlib
import json
import os
import pathlib
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import uuid

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "server"))

from origin import DEFAULT_LAST_MODIFIED, Origin  # noqa: E402
from pki import TestPki  # noqa: E402
from release_version import release_path  # noqa: E402

RECEIVE_TIMEOUT_MS = 5000
STALL_MS = RECEIVE_TIMEOUT_MS + 1500
EXIT_OK, EXIT_CANCELLED, EXIT_LOCAL = 0, 2, 5
SEGMENTED_FROM = 8388608
SEGMENTS = 4

# Interruptions that end a run from outside, and faults that the origin produces inside a run.
KINDS = ("kill", "kill", "kill", "cut", "503", "stall", "changed", "wrong", "cancel", "concurrent")
# Faults after which everything already on disk must be kept: a run may fetch again only the
# byte of its range probe, once per attempt.
KEEPS_DATA = {"kill", "cut", "503", "stall", "cancel", "concurrent"}
PROBE_BYTES_PER_RUN = 3


class SoakError(AssertionError):
    pass


def kept_intervals(cache, size):
    """The payload bytes that a run may resume from, as [(first, end)], by what the run driver and
    the engines accept: a finished file, a partial with a validator, or segments with a manifest."""
    def length(name):
        path = cache / name
        return path.stat().st_size if path.exists() else 0

    if (cache / "payload.7z").exists() or length("payload.part") == size:
        return [(0, size)]
    validator = (cache / "validator.txt").read_bytes() if (cache / "validator.txt").exists() else b""
    if length("payload.part") and validator:
        return [(0, length("payload.part"))]
    if size >= SEGMENTED_FROM and (cache / "segments.validator.txt").exists():
        quarter = (size + SEGMENTS - 1) // SEGMENTS
        return [(i * quarter, i * quarter + length(f"segment-{i}.part")) for i in range(SEGMENTS)]
    return []


def served_interval(request):
    """The payload bytes a response carried: a 200 from byte 0, a 206 from its range's first byte."""
    if request.status == 200:
        return 0, request.body_bytes
    if request.status == 206:
        first = int((request.header("Range") or "bytes=0-").split("=", 1)[1].split("-", 1)[0])
        return first, first + request.body_bytes
    return 0, 0


def overlap(interval, intervals):
    first, end = interval
    return sum(max(0, min(end, b) - max(first, a)) for a, b in intervals)


def sha256_file(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


class Program:
    """One started program; its progress lines are collected as they arrive."""

    def __init__(self, args, env):
        self.process = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.lines = []
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in iter(self.process.stdout.readline, b""):
            with self._changed:
                self.lines.append(raw.decode("ascii", "replace").rstrip("\n").split("|"))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def wait_for_stage(self, stage, timeout):
        """True once a line of this stage arrived; False when the program ended or time ran out."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while not any(len(line) > 1 and line[1] == stage for line in self.lines):
                if not self._reader.is_alive() or time.monotonic() > deadline:
                    return False
                self._changed.wait(0.01)
            return True

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()

    def finish(self, timeout):
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise SoakError("the program did not end within the round's budget")
        self._reader.join(10)
        return code

    @property
    def last(self):
        return self.lines[-1] if self.lines else None


class Drive:
    """A fresh drive C: for one round, with files outside the cache directory to watch."""

    def __init__(self, root, variant, base_env, w32ctl):
        self.root = pathlib.Path(root)
        self.variant = variant
        self.drive = self.root / "drive-c"
        self.objects = self.root / "objects"
        self.objects.mkdir(mode=0o700, parents=True)
        store = self.drive / "ProgramData" / "Quorvane" / "InstallerCache"
        self.path = store / variant["digest"]
        self.windows_path = "C:\\ProgramData\\Quorvane\\InstallerCache\\" + variant["digest"]
        self.event = "Local\\QuorvaneDownloadCancel-" + uuid.uuid4().hex
        self.env = dict(base_env, W32_DRIVE_C=str(self.drive), W32_OBJECT_DIR=str(self.objects))
        self.w32ctl = w32ctl
        # Bystanders: another digest's finished payload, a file beside the cache, one at the root.
        other = store / ("0" * 64)
        other.mkdir(parents=True)
        for directory in (self.path.parent.parent, store, other):
            os.chmod(directory, 0o755)
        (other / "payload.7z").write_bytes(os.urandom(4096))
        (store / "readme.txt").write_bytes(b"not the program's\n")
        (self.drive / "ProgramData" / "other-vendor.dat").write_bytes(os.urandom(1024))
        self.ctl("event", "create", self.event, "--manual")

    def ctl(self, *args):
        subprocess.run([self.w32ctl, *args], env=self.env, check=True, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def args(self):
        return [self.variant["program"], "--cache-dir", self.windows_path,
                "--status", self.windows_path + "\\status.txt", "--cancel-event", self.event]

    def start(self):
        return Program(self.args(), self.env)

    def outside_snapshot(self):
        """Every file of the drive outside the cache directory, by content, size and mtime."""
        seen = {}
        for directory, _, names in os.walk(self.drive):
            if pathlib.Path(directory) == self.path:
                continue
            for name in names:
                path = pathlib.Path(directory) / name
                st = path.lstat()
                seen[str(path)] = (st.st_size, st.st_mtime_ns, sha256_file(path) if path.is_file() else None)
        payload = pathlib.Path(self.variant["payload"])
        seen[str(payload)] = (payload.stat().st_size, payload.stat().st_mtime_ns, self.variant["digest"])
        return seen


class Round:
    """One round: its faults, its runs, what the origin served."""

    def __init__(self, soak, number, variant, kinds):
        self.soak = soak
        self.number = number
        self.variant = variant
        self.kinds = kinds
        self.rng = soak.rng
        self.origin = soak.origin
        self.deadline = time.monotonic() + soak.args.round_budget
        self.interruptions = 0
        self.runs = 0
        self.programs = []
        self.windows = []  # per run: (index of its first request, kept intervals at its start)

    def remaining(self):
        return max(0.5, self.deadline - time.monotonic())

    def start(self, drive):
        # What the cache holds that a resuming run may keep, and which requests are this run's.
        self.windows.append((len(self.origin.requests()), kept_intervals(drive.path, self.variant["size"])))
        program = drive.start()
        self.programs.append(program)
        self.runs += 1
        return program

    def refetched(self):
        """Payload bytes served at offsets that the cache already held when the run that asked
        for them started. Requests belong to the run during which they arrived."""
        requests = self.origin.requests()
        total = 0
        for number, (first, kept) in enumerate(self.windows):
            end = self.windows[number + 1][0] if number + 1 < len(self.windows) else len(requests)
            for request in requests[first:end]:
                total += overlap(served_interval(request), kept)
        return total

    # ---- interruptions from outside ---------------------------------------------------------
    def kill_at_random(self, drive):
        """kill -9 after a random stage line and a random delay: the probe and the workers
        ("connecting", "downloading"), the merge and the digest ("verifying"), or the rename. A
        probe held back by the origin for a moment gives kills inside the probe too."""
        self.origin_slow(True)
        stage = self.rng.choice(["connecting", "connecting", "downloading", "downloading", "verifying", "verifying"])
        in_probe = stage == "connecting" and self.variant["size"] >= SEGMENTED_FROM and self.rng.random() < 0.5
        if in_probe:
            self.origin.script([{"match": {"Range": "bytes=0-0"}, "stall_before_headers_ms": 300}])
        program = self.start(drive)
        delay = self.rng.uniform(0, 0.25) if in_probe else self.rng.uniform(0, 0.4 if stage != "verifying" else 0.03)
        if program.wait_for_stage(stage, self.remaining()):
            time.sleep(delay)
        ended_first = program.process.poll() is not None
        program.kill()
        self.origin_slow(False)
        if ended_first:
            return  # the run was done before the kill: no interruption
        last = program.last[1] if program.last and len(program.last) > 1 else "start"
        if in_probe and last == "connecting":
            last = "probe"
        self.soak.kills[last] = self.soak.kills.get(last, 0) + 1
        self.interruptions += 1

    def cancel_at_random(self, drive):
        self.origin_slow(True)
        program = self.start(drive)
        program.wait_for_stage(self.rng.choice(["connecting", "downloading"]), self.remaining())
        time.sleep(self.rng.uniform(0, 0.3))
        drive.ctl("event", "set", drive.event)
        code = program.finish(self.remaining())
        self.origin_slow(False)
        drive.ctl("event", "reset", drive.event)
        if code not in (EXIT_OK, EXIT_CANCELLED):
            raise SoakError(f"a cancelled run ended with {code}: {program.last}")
        if code == EXIT_CANCELLED:
            self.interruptions += 1
            if program.last[1:2] != ["cancelled"] or program.last[-1] != "1223":
                raise SoakError(f"a cancelled run's last line is {program.last}")

    def concurrent(self, drive):
        """Two runs at once, the second started while the first works or at the same moment (a
        race for the directories and the lock): one of them is refused with (5, 32) and no line."""
        self.origin_slow(True)
        first = self.start(drive)
        if self.rng.random() < 0.5:
            first.wait_for_stage(self.rng.choice(["connecting", "downloading"]), self.remaining())
        else:
            time.sleep(self.rng.uniform(0, 0.02))
        second = self.start(drive)
        codes = [second.finish(self.remaining())]
        self.origin_slow(False)
        codes.append(first.finish(self.remaining()))
        # The run that holds the lock may also meet the faults scripted for this round (network,
        # exit 3); the other one is refused at the lock, with no line, or runs after it.
        for code, program in zip(codes, (second, first)):
            if code not in (EXIT_OK, 3, EXIT_LOCAL) or (code == EXIT_LOCAL and program.lines):
                raise SoakError(f"of two concurrent runs one ended with {code}, lines {program.lines}")
        if codes == [EXIT_LOCAL, EXIT_LOCAL]:
            raise SoakError("both concurrent runs were refused")
        self.interruptions += 1

    def changed_entity(self, drive):
        """A run is killed mid-body, then the origin publishes the same bytes under new validators."""
        self.kill_at_random(drive)
        tag = uuid.uuid4().hex[:12]
        self.origin.set_validators(etag=f'"{tag}"', last_modified=time.strftime(
            "%a, %d %b %Y %H:%M:%S GMT", time.gmtime(time.time() - self.rng.randrange(1, 10 ** 6))))

    def wrong_entity(self, drive):
        """For one run the origin serves other bytes of the same size: that run must not leave them."""
        self.origin.serve(self.soak.wrong_payload(self.variant), url_path=self.soak.url_path(self.variant),
                          etag=f'"wrong-{uuid.uuid4().hex[:8]}"', last_modified=DEFAULT_LAST_MODIFIED)
        program = self.start(drive)
        program.finish(self.remaining())
        self.soak.serve_right(self.variant)
        # Exit 0 is right only when the run finished what an earlier run had fetched.
        self.soak.check_payload(drive)
        self.interruptions += 1

    # ---- faults inside a run ----------------------------------------------------------------
    def origin_faults(self, kind):
        size = self.variant["size"]
        if kind == "cut":
            self.origin.script([{"cut_after": self.rng.randrange(0, max(1, size // 4))}])
        elif kind == "503":
            self.origin.script([{"status": 503, "times": self.rng.randrange(1, 3)}])
        elif kind == "stall":
            self.origin.script([{"stall_ms": STALL_MS, "stall_at": self.rng.randrange(0, max(1, size // 4))}])

    def origin_slow(self, on):
        self.soak.slow = on

    # ---- the round --------------------------------------------------------------------------
    def run(self, drive):
        before = drive.outside_snapshot()
        for kind in self.kinds:
            if kind == "kill":
                self.kill_at_random(drive)
            elif kind == "cancel":
                self.cancel_at_random(drive)
            elif kind == "concurrent":
                self.concurrent(drive)
            elif kind == "changed":
                self.changed_entity(drive)
            elif kind == "wrong":
                self.wrong_entity(drive)
            else:
                self.origin_faults(kind)
                self.interruptions += 1
            self.soak.check_payload(drive)
        succeeded = self.until_success(drive)
        self.soak.drain_script()
        self.soak.check_payload(drive)
        if drive.outside_snapshot() != before:
            raise SoakError("a file outside the cache directory changed")
        self.check_no_process_left()
        refetched = self.refetched()
        bound = PROBE_BYTES_PER_RUN * self.runs
        if not set(self.kinds) <= KEEPS_DATA:
            bound += self.interruptions * self.variant["size"]
        if refetched > bound:
            raise SoakError(f"re-fetched {refetched} bytes after {self.interruptions} interruptions")
        return succeeded, refetched

    def until_success(self, drive):
        while time.monotonic() < self.deadline:
            program = self.start(drive)
            code = program.finish(self.remaining())
            if code == EXIT_OK:
                if program.last is None or program.last[1] != "complete":
                    raise SoakError(f"exit 0 without a complete line: {program.last}")
                if not (drive.path / "payload.7z").exists():
                    raise SoakError("exit 0 without payload.7z")
                return True
            if code not in (2, 3, 4, 5):
                raise SoakError(f"exit code {code}: {program.last}")
        return False

    def check_no_process_left(self):
        for program in self.programs:
            if program.process.poll() is None:
                program.kill()
                raise SoakError("a program of this round was still running")
        leftover = self.soak.own_processes()
        if leftover:
            raise SoakError(f"processes left: {leftover}")


class Soak:
    def __init__(self, args):
        self.args = args
        self.seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 31)
        self.rng = random.Random(self.seed)
        self.build = pathlib.Path(args.build_dir).resolve()
        self.variants = [self.load_variant(name) for name in args.variants.split(",")]
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="quorvane-soak-"))
        self.pki = TestPki(str(self.work / "pki"))
        self.origin = Origin(self.pki).start()
        self.slow = False
        self.wrong = {}
        self.totals = dict(rounds=0, interruptions=0, successes=0, wrong=0, failures=0)
        self.refetch = []
        self.refetch_resumable = []  # rounds without a changed or wrong entity
        self.kills = {}  # the last line a killed run had written, by stage

    def load_variant(self, name):
        with open(self.build / "variants" / f"{name}.json") as f:
            return json.load(f)

    def w32ctl(self):
        for candidate in (self.build / "tools" / "w32ctl" / "w32ctl", self.build / "w32ctl"):
            if candidate.exists():
                return str(candidate)
        raise SystemExit("w32ctl is not built")

    @staticmethod
    def url_path(variant):
        return release_path(variant["digest"])

    def serve_right(self, variant):
        self.origin.serve(variant["payload"], url_path=self.url_path(variant), etag=f'"v-{variant["digest"][:16]}"',
                          last_modified=DEFAULT_LAST_MODIFIED)

    def wrong_payload(self, variant):
        if variant["name"] not in self.wrong:
            data = bytearray(pathlib.Path(variant["payload"]).read_bytes())
            where = self.rng.randrange(len(data))
            data[where] ^= 0x01
            path = self.work / f"wrong-{variant['name']}.7z"
            path.write_bytes(bytes(data))
            self.wrong[variant["name"]] = str(path)
        return self.wrong[variant["name"]]

    def drain_script(self):
        """Entries a round did not use (a cut that a finished run never met) must not leak on."""
        with self.origin._lock:  # the origin offers no way to drop its script
            self.origin._script = [entry for entry in self.origin._script if entry.get("soak-slow")]

    def install_slow_entry(self):
        """While `slow` is set, every response is sent at a rate that lets a kill land mid-body."""
        rate = max(256 * 1024, min(v["size"] for v in self.variants) * 2)
        self.origin.script([{"match": lambda request: self.slow, "times": None, "rate": rate}])
        with self.origin._lock:
            self.origin._script[-1]["soak-slow"] = True

    def check_payload(self, drive):
        payload = drive.path / "payload.7z"
        if payload.exists() or payload.is_symlink():
            if sha256_file(payload) != drive.variant["digest"]:
                self.totals["wrong"] += 1
                raise SoakError("payload.7z holds the wrong bytes")

    def own_processes(self):
        """Processes whose command line names a variant program of this build."""
        programs = {v["program"] for v in self.variants}
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                argv = pathlib.Path(f"/proc/{entry}/cmdline").read_bytes().split(b"\0")
                ours = argv[0].decode(errors="replace") in programs and \
                    str(self.work).encode() in pathlib.Path(f"/proc/{entry}/environ").read_bytes()
            except OSError:
                continue
            if ours:
                found.append(int(entry))
        return found

    def draw_kinds(self):
        return [self.rng.choice(KINDS) for _ in range(self.rng.randrange(1, 4))]

    def run(self):
        print(f"soak: seed {self.seed}, rounds {self.args.rounds}, time bound {self.args.seconds} s, "
              f"variants {self.args.variants}", flush=True)
        self.install_slow_entry()
        # Every run also proves that it closed all its handles but the lock and the event.
        base_env = dict(self.origin.client_env(), W32_HANDLE_CHECK="1")
        ends = time.monotonic() + self.args.seconds
        w32ctl = self.w32ctl()
        for number in range(1, self.args.rounds + 1):
            if time.monotonic() > ends:
                break
            variant = self.variants[(number - 1) % len(self.variants)]
            self.serve_right(variant)
            kinds = self.draw_kinds()
            root = self.work / f"round-{number}"
            drive = Drive(root, variant, base_env, w32ctl)
            one = Round(self, number, variant, kinds)
            try:
                succeeded, refetched = one.run(drive)
            except SoakError as error:
                self.totals["failures"] += 1
                print(f"soak: round {number} ({variant['name']}, {' '.join(kinds)}) FAILED: {error}", flush=True)
                for program in one.programs:
                    program.kill()
                self.soak_keep(root)
                continue
            finally:
                self.slow = False
            self.totals["rounds"] += 1
            self.totals["interruptions"] += one.interruptions
            self.totals["successes"] += int(succeeded)
            if one.interruptions:
                self.refetch.append(refetched // one.interruptions)
                if set(kinds) <= KEEPS_DATA:
                    self.refetch_resumable.append(refetched // one.interruptions)
            if not succeeded:
                self.totals["failures"] += 1
                print(f"soak: round {number} ({variant['name']}, {' '.join(kinds)}) did not reach exit 0 "
                      f"within {self.args.round_budget} s", flush=True)
                self.soak_keep(root)
            else:
                shutil.rmtree(root, ignore_errors=True)
            if self.args.verbose:
                print(f"soak: round {number} {variant['name']} {' '.join(kinds)}: runs {one.runs}, "
                      f"interruptions {one.interruptions}, re-fetched {refetched}", flush=True)
        self.origin.stop()
        t = self.totals
        print("soak: kills after the line " + ", ".join(f"{stage} {count}" for stage, count in sorted(self.kills.items())),
              flush=True)
        print(f"soak: rounds {t['rounds']}, interruptions {t['interruptions']}, final successes {t['successes']}, "
              f"wrong payloads {t['wrong']}, re-fetch per interruption {spread(self.refetch)} bytes "
              f"(without entity changes {spread(self.refetch_resumable)}), seed {self.seed}", flush=True)
        ok = t["failures"] == 0 and t["wrong"] == 0 and t["rounds"] >= self.args.min_rounds
        if ok:
            shutil.rmtree(self.work, ignore_errors=True)
        else:
            print(f"soak: failed rounds {t['failures']}; kept {self.work}", flush=True)
        return 0 if ok else 1

    def soak_keep(self, root):
        print(f"soak: kept {root}", flush=True)


def spread(values):
    if not values:
        return "median 0 max 0"
    return f"median {int(statistics.median(values))} max {max(values)}"


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Chaos soak of the download mode")
    parser.add_argument("--rounds", type=int, default=50)
    parser.add_argument("--seconds", type=float, default=280, help="no round starts after this time")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--build-dir", default=os.environ.get("QUORVANE_BUILD_DIR", "build/linux"))
    parser.add_argument("--variants", default="qf-small,qf-8m,qf-8m3")
    parser.add_argument("--round-budget", type=float, default=60, help="seconds per round")
    parser.add_argument("--min-rounds", type=int, default=1, help="fewer finished rounds fail the soak")
    parser.add_argument("--verbose", action="store_true")
    return parser.parse_args(argv)


if __name__ == "__main__":
    sys.exit(Soak(parse_args(sys.argv[1:])).run())
