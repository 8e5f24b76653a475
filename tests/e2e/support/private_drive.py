"""A drive C: on a file system of its own, in a private mount namespace, so that a test can make
that file system full, read-only or fail with I/O errors under a running program and then
repair it for the next run. Needs root.

    runs = on_private_drive(cache, {"type": "tmpfs", "size": "768k"},
                            [{"run": {}}, {"remount": "size=4m"}, {"run": {}}])

Each step runs inside one `unshare --mount` child (tests/e2e/support/private_drive.py run as a
script), in order:

- {"run": {"at": N, "action": A}}: runs the program once (the cache's download arguments and
  environment); with "at", the action happens as soon as a progress line reports N bytes or more:
  "fill" writes a filler file beside the cache until the file system is full, "shutdown" shuts
  an ext4 file system down as after an I/O error (every later call fails with EIO);
- {"remount": OPTIONS}: `mount -o remount,OPTIONS` (a new tmpfs size, "ro", "rw");
- {"fill": True} / {"unfill": True}: the filler file made or removed between runs;
- {"repair": True}: an ext4 drive that was shut down is unmounted, checked and mounted again;
- {"inspect": True}: a record of the cache directory's files alone, as a run's.

The answer: one record per run, {"exit", "lines", "files": {name: size}, "elapsed"}, the files
of the cache directory as the run left them, and "part_is_prefix" / "payload_ok" for what
they hold.
"""
import fcntl
import json
import os
import pathlib
import struct
import subprocess
import sys
import time

FILLER = "filler.bin"
EXT4_IOC_SHUTDOWN = 0x8004587D  # _IOR('X', 125, __u32)
EXT4_GOING_FLAGS_DEFAULT = 0     # data and journal flushed first, then every call fails


def on_private_drive(cache, filesystem, steps, timeout=300):
    """Runs the steps on a fresh file system mounted over cache.drive; returns the run records."""
    plan = {"drive": str(cache.drive), "filesystem": filesystem, "steps": steps, "payload": str(cache.variant.payload),
            "cache": str(cache.path), "args": [str(a) for a in cache.download_args()]}
    # Every run also proves that it closed all its handles but the lock and the event.
    env = dict(cache.env, W32_HANDLE_CHECK="1")
    done = subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable, __file__,
                           json.dumps(plan)], env=env, capture_output=True, text=True, timeout=timeout)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


# ---- inside the namespace -----------------------------------------------------------------------

def mount(plan):
    drive, fs = plan["drive"], plan["filesystem"]
    if fs["type"] == "tmpfs":
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={fs['size']},mode=755", "none", drive], check=True)
    else:
        subprocess.run(["mkfs.ext4", "-q", "-F", fs["image"]], check=True)
        subprocess.run(["mount", "-o", "loop", fs["image"], drive], check=True)
        os.chmod(drive, 0o755)
    (pathlib.Path(drive) / "ProgramData").mkdir(exist_ok=True)


def fill(drive):
    fd = os.open(pathlib.Path(drive) / FILLER, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    try:
        # Blocks, then single bytes for what a block could not take, down to the last free byte.
        for size in (65536, 1):
            try:
                while True:
                    os.write(fd, b"\0" * size)
            except OSError:
                pass
    finally:
        os.close(fd)


def shutdown(drive):
    fd = os.open(drive, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.ioctl(fd, EXT4_IOC_SHUTDOWN, struct.pack("I", EXT4_GOING_FLAGS_DEFAULT))
    finally:
        os.close(fd)


def repair(plan):
    drive = plan["drive"]
    subprocess.run(["umount", drive], check=True)
    subprocess.run(["e2fsck", "-f", "-y", plan["filesystem"]["image"]], capture_output=True)
    subprocess.run(["mount", "-o", "loop", plan["filesystem"]["image"], drive], check=True)


def inspect(plan, record):
    cache = pathlib.Path(plan["cache"])
    payload = pathlib.Path(plan["payload"]).read_bytes()
    try:
        names = sorted(os.listdir(cache))
        record["files"] = {name: (cache / name).stat().st_size for name in names}
        part = (cache / "payload.part").read_bytes() if "payload.part" in names else b""
        record["part_is_prefix"] = payload.startswith(part)
        record["payload_ok"] = "payload.7z" in names and (cache / "payload.7z").read_bytes() == payload
    except OSError as error:  # a file system that was shut down answers nothing
        record["files"] = {"unreadable": str(error)}
    return record


def run_once(plan, at=None, action=None):
    started = time.monotonic()
    program = subprocess.Popen(plan["args"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    lines = []
    for raw in iter(program.stdout.readline, b""):
        line = raw.decode("ascii").rstrip("\n")
        lines.append(line)
        if at is not None and int(line.split("|")[2]) >= at:
            fill(plan["drive"]) if action == "fill" else shutdown(plan["drive"])
            at = None
    program.wait(240)
    record = {"exit": program.returncode, "lines": lines, "stderr": program.stderr.read().decode(errors="replace"),
              "elapsed": time.monotonic() - started}
    return inspect(plan, record)


def main(plan):
    mount(plan)
    runs = []
    for step in plan["steps"]:
        if "run" in step:
            runs.append(run_once(plan, step["run"].get("at"), step["run"].get("action")))
        elif "remount" in step:
            subprocess.run(["mount", "-o", "remount," + step["remount"], plan["drive"]], check=True)
        elif "fill" in step:
            fill(plan["drive"])
        elif "unfill" in step:
            (pathlib.Path(plan["drive"]) / FILLER).unlink()
        elif "repair" in step:
            repair(plan)
        elif "inspect" in step:
            runs.append(inspect(plan, {}))
    json.dump(runs, sys.stdout)


if __name__ == "__main__":
    main(json.loads(sys.argv[1]))
