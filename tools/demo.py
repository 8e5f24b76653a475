#!/usr/bin/env python3
"""The demo: the reference installer client drives quorvane-fetch against a local HTTPS origin.

It shows a segmented download with its progress bar, a cancel half-way, a second run that
resumes where the first stopped, the verified payload.7z in place, the URL check and the
cleanup. Everything runs on this machine: the origin and a CONNECT proxy on loopback, drive C:
in a temporary directory. Run through tools/demo.sh, which builds first, or on a build of one's
own (--build-dir): the origin then answers for that build's host and payload. Exits 1 when a step
did not end as it should.
"""

import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "server"))

from origin import Origin  # noqa: E402
from pki import TestPki  # noqa: E402
from proxy import ConnectProxy  # noqa: E402
from release_version import release_path  # noqa: E402

BYTES_PER_SECOND_PER_CONNECTION = 3 * 1024 * 1024  # slow enough to watch the bar move
SEGMENTED_FROM = 8 * 1024 * 1024


def say(text):
    print(f"\n\033[1m== {text}\033[0m" if sys.stdout.isatty() else f"\n== {text}", flush=True)


def windows_cache_dir(digest):
    return "C:\\ProgramData\\Quorvane\\InstallerCache\\" + digest


def list_cache(drive, digest):
    cache = os.path.join(drive, "ProgramData", "Quorvane", "InstallerCache", digest)
    if not os.path.isdir(cache):
        print("   (the cache directory does not exist)")
        return
    for name in sorted(os.listdir(cache)):
        print(f"   {name:24} {os.path.getsize(os.path.join(cache, name)):>10} bytes")


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "linux"))
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    with open(os.path.join(build, "variants", "quorvane-fetch.json")) as f:
        settings = json.load(f)
    client = os.path.join(build, "quorvane-installer-client")
    program, digest = settings["program"], settings["digest"]
    url = f"https://{settings['host']}{release_path(digest)}"

    failures = []
    work = tempfile.mkdtemp(prefix="quorvane-demo-")
    try:
        drive = os.path.join(work, "drive-c")
        os.makedirs(os.path.join(drive, "ProgramData"))
        # The system directory, where the client starts the fetcher, as on every Windows.
        os.makedirs(os.path.join(drive, "Windows", "system32"))
        # The client starts the fetcher only from a folder that only administrators (here: root)
        # can change, as a setup installs it under Program Files.
        installed = os.path.join(drive, "Program Files", "Quorvane")
        os.makedirs(installed, 0o755)
        shutil.copyfile(program, os.path.join(installed, "quorvane-fetch.exe"))
        for path in (drive, os.path.dirname(installed), installed, os.path.join(installed, "quorvane-fetch.exe")):
            os.chmod(path, 0o755)
        program = "C:\\Program Files\\Quorvane\\quorvane-fetch.exe"
        objects = os.path.join(work, "objects")
        os.mkdir(objects, 0o700)
        # The origin's certificate names the build's own host: any other name fails the handshake (12175).
        pki = TestPki(os.path.join(work, "pki"), host=settings["host"])
        with Origin(pki, host=settings["host"]) as origin, ConnectProxy(origin) as proxy:
            origin.serve(settings["payload"])
            origin.script([{"rate": BYTES_PER_SECOND_PER_CONNECTION, "times": None}])
            env = proxy.client_env()
            env.update({"W32_DRIVE_C": drive, "W32_OBJECT_DIR": objects})

            def run_client(*client_args):
                return subprocess.run([client, "--program", program, *client_args], env=env).returncode

            def expect(step, got, wanted):
                if got != wanted:
                    failures.append(f"{step}: exit code {got}, not {wanted}")

            print(f"quorvane-fetch fetches one payload, fixed when it was built:\n"
                  f"   {url}\n   {settings['size']} bytes, SHA-256 {digest}\n"
                  f"Here a local HTTPS origin serves it at about "
                  f"{BYTES_PER_SECOND_PER_CONNECTION >> 20} MiB/s per connection, behind a CONNECT proxy;\n"
                  f"drive C: is {drive}.")

            say("1. A first download, cancelled half-way (the client signals the cancel event at 50%)")
            how = ("over four parallel ranged connections" if settings["size"] >= SEGMENTED_FROM
                   else "over one connection (four from 8 MiB)")
            print(f"   The payload is {settings['size'] / (1 << 20):.1f} MiB, so it comes {how}.\n")
            started = time.monotonic()
            code = run_client("--digest", digest, "download", "--cancel-at", "50")
            expect("the cancelled download", code, 2)
            print(f"   exit code {code} after {time.monotonic() - started:.1f} s. What the cache holds now:")
            list_cache(drive, digest)

            resumes = ("each segment resumes" if settings["size"] >= SEGMENTED_FROM
                       else "the download resumes")
            say(f"2. The installer runs it again: {resumes} where it stopped")
            before = len(origin.requests())
            code = run_client("--digest", digest, "download")
            expect("the resumed download", code, 0)
            resumed = [r.header("Range") for r in origin.requests()[before:]]
            print(f"   exit code {code}; the ranges asked for this time: {', '.join(str(r) for r in resumed)}")
            list_cache(drive, digest)
            ok = False
            payload = os.path.join(drive, "ProgramData", "Quorvane", "InstallerCache", digest, "payload.7z")
            if os.path.exists(payload):
                ok = sha256_of(payload) == digest
                print(f"   payload.7z SHA-256 {'matches' if ok else 'DOES NOT MATCH'} the built-in digest.")
            if not ok:
                failures.append("payload.7z is not the verified payload")

            say("3. The URL check answers through the exit code alone")
            for name, checked, wanted in (("the permitted URL", url, 0), ("the same URL with a query", url + "?v=2", 6)):
                code = run_client("check-url", checked)
                expect(f"the URL check of {name}", code, wanted)
                print(f"   {name} -> exit {code}")

            say("4. The installer no longer needs the payload: cleanup")
            code = run_client("--digest", digest, "cleanup")
            expect("the cleanup", code, 0)
            print(f"   exit code {code}")
            list_cache(drive, digest)
        print("\nThe origin and the proxy have stopped; nothing is left running.")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        sys.exit("The demo did not go as it should:\n   " + "\n   ".join(failures))


if __name__ == "__main__":
    main()
