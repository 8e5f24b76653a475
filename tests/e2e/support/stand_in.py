"""What a stand-in fetcher (support/stand_in_fetcher.py on the Linux build,
tests/wine/stand_in_fetcher.cpp under Wine) says it was given, and the processes a scenario
started from a program."""
import os
import time
from dataclasses import dataclass, field
from pathlib import Path

# How the reference client shows a line of its child's that is no progress line.
UNEXPECTED = "unexpected output from the fetcher: "


@dataclass
class HeldHandles:
    """The child's standard streams as far as it inherited them (None: none, /dev/null on Linux, or
    a handle of the child's own under Windows) and every other handle it inherited (under Windows:
    those with the inherit flag, which inheritance keeps)."""
    input: object = None
    output: object = None
    error: object = None
    others: list = field(default_factory=list)
    directory: str = None  # the working directory it started in

    @property
    def output_is_a_pipe(self):
        return isinstance(self.output, str) and ("pipe:" in self.output or "NamedPipe" in self.output)


def held_handles(lines):
    """HeldHandles from the stand-in's `handle ...` and `standard ...` lines, of either build."""
    handles = {}
    standard = None
    windows = False
    directory = None
    for line in lines:
        words = line.split(" ")
        if words[0] == "directory":
            directory = line.split(" ", 1)[1]
        elif words[0] == "standard":
            standard = [int(w) for w in words[1:4]]
        elif words[0] == "handle":
            windows = len(words) >= 4 and words[3] in ("inherit", "private")
            handles[int(words[1])] = words[2:]
    held = HeldHandles(directory=directory)
    if windows:
        assert standard is not None, lines
        # Only inherited handles keep the inherit flag; a standard handle without it is the
        # child's own (Wine gives a console of its own for one that was not passed).
        described = {value: f"{kind} {' '.join(name)}".strip() for value, (kind, flag, *name) in handles.items()
                     if flag == "inherit"}
        held.input, held.output, held.error = (described.get(v) for v in standard)
        held.others = [described[v] for v, (_, flag, *_) in handles.items() if flag == "inherit" and v not in standard]
        return held
    targets = {fd: " ".join(words) for fd, words in handles.items()}
    held.input, held.output, held.error = (None if targets.get(fd) in (None, "/dev/null") else targets[fd]
                                           for fd in (0, 1, 2))
    held.others = [f"{fd} {target}" for fd, target in targets.items() if fd > 2]
    return held


def running_processes(program, env):
    """The ids of the live processes whose command line names `program` (a file name) and that
    belong to this scenario: the same drive C: (the Linux build) or Wine prefix as `env`."""
    marker_key = "W32_DRIVE_C" if "W32_DRIVE_C" in env else "WINEPREFIX"
    marker = f"{marker_key}={env[marker_key]}".encode()
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if program.encode() not in (entry / "cmdline").read_bytes():
                continue
            if marker not in (entry / "environ").read_bytes().split(b"\0"):
                continue
            state = (entry / "stat").read_text().rsplit(")", 1)[1].split()[0]
        except OSError:  # ended meanwhile, or not ours to read
            continue
        if state != "Z":
            found.append(int(entry.name))
    return found


def still_running(pids):
    alive = []
    for pid in pids:
        try:
            state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if state != "Z":
            alive.append(pid)
    return alive


def kill_and_outlive(caller, program, env, timeout):
    """Kills `caller` (a Popen) and waits for the processes of `program` that ran in its scenario
    (see running_processes) to end; says how long they took, and fails when they outlive it by
    `timeout` seconds."""
    started = running_processes(program, env)
    caller.kill()
    caller.communicate(timeout=timeout)
    assert started, f"{program} was not running"
    killed = time.monotonic()
    while still_running(started):
        assert time.monotonic() < killed + timeout, f"{program} {started} outlived its caller"
        time.sleep(0.01)
    print(f"{program} ended {time.monotonic() - killed:.3f} s after its caller was killed")


def run_stand_in(driver, report, report_name, lines=(), exit_code=0):
    """Runs `driver` (a client_driver whose --program is the stand-in) for a download; returns its
    exit code, its standard output and the HeldHandles the stand-in wrote to `report` (a host
    path), which the stand-in names `report_name`."""
    Path(report).unlink(missing_ok=True)
    driver.env.update({"QF_STAND_IN_LINES": ";".join(lines), "QF_STAND_IN_EXIT": str(exit_code),
                       "QF_STAND_IN_REPORT": report_name})
    code, out, err = driver.run("--digest", driver.variant.digest, "download")
    assert Path(report).exists(), f"the stand-in did not run: exit code {code}, {out!r} {err!r}"
    return code, out, held_handles(Path(report).read_text().splitlines())
