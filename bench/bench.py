#!/usr/bin/env python3
"""Side-by-side benchmark of quorvane-fetch and the general tools a user would pick instead.

Started by bench/run.sh as the first process of a private network and PID namespace (only
loopback exists there). It makes a test CA and a certificate for localhost, starts nginx on
127.0.0.1:443 and [::1]:443, and runs every contender in turn, round after round, each from a
fresh directory; resource use comes from wait4. Everything it starts is stopped by process id.
With --link, nginx runs in a namespace of its own behind an emulated link instead (link.py), and
the figures of each profile go to JSON and into the link section of RESULTS.md (link_report.py).
"""
import argparse
import datetime
import hashlib
import json
import os
import platform
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

import link as linkmod
import link_report

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "server"))
from release_version import PATH_PREFIX  # noqa: E402

MIB = 1 << 20
PAYLOAD_DIR = PATH_PREFIX
CANCEL_PREFIX = "Local\\QuorvaneDownloadCancel-"
CLIENT_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
RUN_TIMEOUT_S = 900
MEASURE = ""  # bench-measure of the build directory, when it was built
ARIA2_PIECE = MIB  # aria2c's default --piece-length


class BenchError(Exception):
    pass


# ---------------------------------------------------------------------------
# Processes: everything started here is remembered by pid and stopped by pid.
# ---------------------------------------------------------------------------
class Processes:
    def __init__(self):
        self.running = set()

    def start(self, argv, **kw):
        proc = subprocess.Popen(argv, start_new_session=True, **kw)
        self.running.add(proc.pid)
        return proc

    def reaped(self, pid):
        self.running.discard(pid)

    def kill_all(self):
        for pid in list(self.running):
            try:
                os.killpg(pid, signal.SIGKILL)  # its own session: the pid is the group id
            except ProcessLookupError:
                pass
            try:
                os.waitpid(pid, 0)
            except ChildProcessError:
                pass
            self.reaped(pid)


PROCS = Processes()


def run_quiet(argv, **kw):
    proc = PROCS.start(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)
    out, _ = proc.communicate(timeout=RUN_TIMEOUT_S)
    PROCS.reaped(proc.pid)
    if proc.returncode != 0:
        raise BenchError(f"{' '.join(argv)} failed ({proc.returncode}): {out.decode(errors='replace')}")
    return out.decode(errors="replace")


def copy_stamped(source, log, start):
    """Copies the lines of source to log, each with the seconds since start."""
    for line in source:
        log.write(f"{time.perf_counter() - start:9.3f} ".encode() + line)
    source.close()


def timed_run(argv, env, cwd, log_path, cpus, stamp=False):
    """Runs one contender to its end; returns wall seconds, exit code and its resource use.

    With stamp, each line of the output is logged with its time since the start (a thread
    reads the pipe: no process of its own, so the measured peak stays the contender's).

    A small starter (bench-measure, or GNU time) forks the command and reports wait4's figures:
    a child forked straight from this Python process would inherit Python's resident size as
    its peak (Linux keeps the high-water mark across exec).
    """
    usage_path = log_path + ".usage"
    if MEASURE:
        argv = [MEASURE, usage_path] + argv
    else:
        argv = ["/usr/bin/time", "-f", "%U %S %M %x %I %O", "-o", usage_path, "--"] + argv
    if cpus:
        argv = ["taskset", "-c", cpus] + argv
    with open(log_path, "wb") as log:
        start = time.perf_counter()
        proc = PROCS.start(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE if stamp else log, stderr=subprocess.STDOUT)
        copier = None
        if stamp:
            copier = threading.Thread(target=copy_stamped, args=(proc.stdout, log, start), daemon=True)
            copier.start()
        # Cancelled on every path: a timer left behind would keep an interrupted run alive and
        # later signal a process group that is no longer ours.
        watchdog = threading.Timer(RUN_TIMEOUT_S, lambda: os.killpg(proc.pid, signal.SIGKILL))
        watchdog.daemon = True
        watchdog.start()
        try:
            _, status, _ = os.wait4(proc.pid, 0)
        finally:
            watchdog.cancel()
        wall = time.perf_counter() - start
        if copier:
            copier.join()
    proc.returncode = os.waitstatus_to_exitcode(status)
    PROCS.reaped(proc.pid)
    try:
        with open(usage_path) as f:
            fields = f.read().split()
        if len(fields) < 6:  # a bench-measure built before it counted blocks
            fields += ["0", "0"]
        user, system, rss_kib, rc, blocks_in, blocks_out = fields[-6:]
        return wall, int(rc), {"user": float(user), "sys": float(system), "rss_kib": int(rss_kib),
                               "disk_read": int(blocks_in) * 512, "disk_written": int(blocks_out) * 512}
    except (OSError, ValueError):
        return wall, proc.returncode or 1, {"user": 0.0, "sys": 0.0, "rss_kib": 0}


# ---------------------------------------------------------------------------
# TLS material and the server.
# ---------------------------------------------------------------------------
def make_certificates(tls_dir):
    os.makedirs(tls_dir)
    ca_key, ca_pem = f"{tls_dir}/ca.key", f"{tls_dir}/ca.pem"
    key, csr, pem = f"{tls_dir}/localhost.key", f"{tls_dir}/localhost.csr", f"{tls_dir}/localhost.pem"
    ext = f"{tls_dir}/localhost.ext"
    run_quiet(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
               "-nodes", "-keyout", ca_key, "-out", ca_pem, "-days", "2", "-subj", "/CN=quorvane bench CA",
               "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"])
    run_quiet(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
               "-keyout", key, "-out", csr, "-subj", "/CN=localhost"])
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                f"subjectAltName=DNS:localhost,DNS:{linkmod.ORIGIN_HOST},IP:127.0.0.1,IP:::1\n")
    run_quiet(["openssl", "x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
               "-out", pem, "-days", "2", "-extfile", ext])
    return ca_pem, pem, key


NGINX_CONF = """\
user root root;
worker_processes {workers};
pid {prefix}/nginx.pid;
error_log {prefix}/logs/error.log warn;
daemon off;
events {{ worker_connections 512; }}
http {{
    log_format bench '$status $body_bytes_sent "$http_range" "$http_if_range" $request_time';
    access_log {prefix}/logs/access.log bench;
    client_body_temp_path {prefix}/temp/body;
    proxy_temp_path {prefix}/temp/proxy;
    fastcgi_temp_path {prefix}/temp/fastcgi;
    uwsgi_temp_path {prefix}/temp/uwsgi;
    scgi_temp_path {prefix}/temp/scgi;
    types {{ application/x-7z-compressed 7z; }}
    default_type application/octet-stream;
    sendfile on;
    tcp_nopush on;
    etag on;
    keepalive_timeout 30s;
    server {{
{listen}
        server_name {host};
        ssl_certificate {cert};
        ssl_certificate_key {key};
        ssl_protocols TLSv1.2 TLSv1.3;
        root {prefix}/www;
        location / {{ }}
    }}
}}
"""


class Nginx:
    def __init__(self, prefix, cert, key, cpus, link=None):
        """On loopback, or (link given) on the origin's address in the origin's namespace."""
        self.prefix = prefix
        for sub in ("logs", "temp", "www"):
            os.makedirs(f"{prefix}/{sub}", exist_ok=True)
        workers = "2" if cpus else "auto"
        if link:
            self.addresses = [(socket.AF_INET, linkmod.ORIGIN_ADDR)]
            host = linkmod.ORIGIN_HOST
        else:
            self.addresses = [(socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")]
            host = "localhost"
        listen = "\n".join(f"        listen {a if f == socket.AF_INET else '[' + a + ']'}:443 ssl reuseport;"
                           for f, a in self.addresses)
        with open(f"{prefix}/nginx.conf", "w") as f:
            f.write(NGINX_CONF.format(workers=workers, prefix=prefix, cert=cert, key=key, listen=listen,
                                      host=host))
        argv = ["nginx", "-p", prefix, "-c", f"{prefix}/nginx.conf", "-e", f"{prefix}/logs/error.log"]
        if cpus:
            argv = ["taskset", "-c", cpus] + argv
        if link:
            argv = link.in_origin(argv)
        self.access_log = f"{prefix}/logs/access.log"
        self.proc = PROCS.start(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=open(f"{prefix}/logs/stderr.log", "wb"))
        self._wait_ready()
        self.workers = self._children()
        self.log_offset = 0

    def _wait_ready(self):
        deadline = time.monotonic() + 10
        pending = list(self.addresses)
        while pending:
            if self.proc.poll() is not None:
                raise BenchError("nginx ended at start: " + open(f"{self.prefix}/logs/error.log").read())
            family, addr = pending[0]
            try:
                with socket.socket(family, socket.SOCK_STREAM) as s:
                    s.connect((addr, 443))
                pending.pop(0)
            except OSError:
                if time.monotonic() > deadline:
                    raise BenchError(f"nginx does not listen on {addr}:443")
                time.sleep(0.05)

    def _children(self):
        try:
            with open(f"/proc/{self.proc.pid}/task/{self.proc.pid}/children") as f:
                return [int(p) for p in f.read().split()]
        except OSError:
            return []

    def served_since_last(self):
        """Body bytes and requests that the access log shows since the previous call."""
        time.sleep(0.05)  # the log line is written just after the last byte is handed over
        with open(self.access_log, "rb") as f:
            f.seek(self.log_offset)
            data = f.read()
        cut = data.rfind(b"\n") + 1
        self.log_offset += cut
        total, requests = 0, 0
        self.last_ranges = []  # seconds nginx spent on each ranged request of more than one byte
        for line in data[:cut].splitlines():
            fields = line.split()
            if len(fields) >= 2 and fields[1].isdigit():
                total += int(fields[1])
                requests += 1
                if fields[0] == b"206" and int(fields[1]) > 1:
                    try:
                        self.last_ranges.append(float(fields[-1]))
                    except ValueError:
                        pass
        return total, requests

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        PROCS.reaped(self.proc.pid)
        for pid in self.workers:  # a worker outliving its master would be a leak
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


# ---------------------------------------------------------------------------
# Payloads and fixtures.
# ---------------------------------------------------------------------------
class Payload:
    def __init__(self, variant):
        self.name = variant["name"]
        self.program = variant["program"]
        self.path = variant["payload"]
        self.digest = variant["digest"]
        self.size = int(variant["size"])
        self.mib = self.size / MIB
        self.url = f"https://{variant.get('host', 'localhost')}{PAYLOAD_DIR}{self.digest}.7z"
        self.etag = ""

    def quarters(self):
        """The four closed ranges (first, last) of the program's segment plan."""
        step = (self.size + 3) // 4
        return [(i * step, min(i * step + step, self.size) - 1) for i in range(4)]


def copy_range(src_path, dst_path, offset, length, dst_offset=0, create=True):
    flags = os.O_WRONLY | (os.O_CREAT if create else 0)
    with open(src_path, "rb") as src:
        dst = os.open(dst_path, flags, 0o600)
        try:
            done = 0
            while done < length:
                n = os.copy_file_range(src.fileno(), dst, length - done, offset + done, dst_offset + done)
                if n <= 0:
                    raise BenchError(f"short copy into {dst_path}")
                done += n
        finally:
            os.close(dst)


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(4 * MIB)
            if not block:
                return h.hexdigest()
            h.update(block)


def aria2_control_file(path, size, done_pieces):
    """aria2's control file, format version 1 (big-endian), for an HTTP download."""
    pieces = (size + ARIA2_PIECE - 1) // ARIA2_PIECE
    bitfield = bytearray((pieces + 7) // 8)
    for i in done_pieces:
        bitfield[i // 8] |= 0x80 >> (i % 8)
    data = (struct.pack(">HII", 1, 0, 0) + struct.pack(">I", ARIA2_PIECE) + struct.pack(">QQ", size, 0)
            + struct.pack(">I", len(bitfield)) + bytes(bitfield) + struct.pack(">I", 0))
    with open(path, "wb") as f:
        f.write(data)


def aria2_half_pieces(payload):
    """The pieces of a download half done: the first half of each quarter where whole pieces
    allow it (the same state as our segments cut at 50%), else the first half of the file."""
    pieces = (payload.size + ARIA2_PIECE - 1) // ARIA2_PIECE
    step = (payload.size + 3) // 4
    if payload.size % 4 == 0 and step % (2 * ARIA2_PIECE) == 0:
        per_quarter = step // ARIA2_PIECE
        return [q * per_quarter + i for q in range(4) for i in range(per_quarter // 2)]
    return list(range(pieces // 2))


# ---------------------------------------------------------------------------
# Contenders: each prepares its run directory (untimed), gives the command, checks the result.
# ---------------------------------------------------------------------------
class Contender:
    key = ""
    label = ""
    ceiling = False

    def __init__(self, bench):
        self.bench = bench

    def env(self, run_dir):
        return {"PATH": CLIENT_PATH, "HOME": run_dir, "LANG": "C"}

    def run_env(self, payload, run_dir):
        return self.env(run_dir)

    def prepare(self, payload, run_dir):
        return None

    def command(self, payload, run_dir):
        raise NotImplementedError

    def check(self, payload, run_dir, rc):
        return None if rc == 0 else f"exit code {rc}"

    def finish(self, payload, run_dir):
        pass

    def extra(self, payload, run_dir):
        """Figures of the run beyond wall, CPU and memory, read before its directory goes."""
        return {}


class OurProgram(Contender):
    key, label = "ours", "quorvane-fetch"

    def cache_dir(self, payload, run_dir):
        return f"{run_dir}/drive/ProgramData/Quorvane/InstallerCache/{payload.digest}"

    def env(self, run_dir):
        return {"PATH": CLIENT_PATH, "LANG": "C", "W32_DRIVE_C": f"{run_dir}/drive",
                "W32_OBJECT_DIR": f"{self.bench.work}/objects", "SSL_CERT_FILE": self.bench.ca_pem}

    def prepare(self, payload, run_dir):
        os.makedirs(f"{run_dir}/drive/ProgramData", mode=0o755)
        self.event = f"{CANCEL_PREFIX}{os.getpid():x}{int(time.monotonic() * 1000) & 0xffffffff:08x}"
        run_quiet([self.bench.w32ctl, "event", "create", self.event, "--manual"], env=self.env(run_dir))

    def command(self, payload, run_dir):
        cache = "C:\\ProgramData\\Quorvane\\InstallerCache\\" + payload.digest
        return [payload.program, "--cache-dir", cache, "--status", cache + "\\status.txt",
                "--cancel-event", self.event]

    def check(self, payload, run_dir, rc):
        if rc != 0:
            status = f"{self.cache_dir(payload, run_dir)}/status.txt"
            last = open(status).read().strip() if os.path.exists(status) else "no status file"
            return f"exit code {rc}, last line {last}"
        result = f"{self.cache_dir(payload, run_dir)}/payload.7z"
        if not os.path.exists(result) or sha256_file(result) != payload.digest:
            return "payload.7z missing or wrong"
        return None

    def finish(self, payload, run_dir):
        try:
            run_quiet([self.bench.w32ctl, "event", "delete", self.event], env=self.env(run_dir))
        except BenchError:
            pass


class OurProgramAlt(OurProgram):
    """The same download by the program of another build (--alt-build): A/B of a change."""
    key, label = "ours-alt", "quorvane-fetch of --alt-build"

    def command(self, payload, run_dir):
        argv = super().command(payload, run_dir)
        return [self.bench.alt_programs[payload.name]] + argv[1:]


class OurProgramResume(OurProgram):
    key, label = "ours-resume", "quorvane-fetch resume 50%"

    def prepare(self, payload, run_dir):
        super().prepare(payload, run_dir)
        cache = self.cache_dir(payload, run_dir)
        path = f"{run_dir}/drive/ProgramData"
        for part in ("Quorvane", "InstallerCache", payload.digest):
            path = f"{path}/{part}"
            os.mkdir(path, 0o700)
        if payload.size >= 8 * MIB:
            for i, (first, last) in enumerate(payload.quarters()):
                copy_range(payload.path, f"{cache}/segment-{i}.part", first, (last - first + 1) // 2)
            manifest = f"FAC_SEGMENTS_V1\n{payload.digest}\n{payload.size}\n4\n{payload.etag}"
            with open(f"{cache}/segments.validator.txt", "w") as f:
                f.write(manifest)
        else:
            copy_range(payload.path, f"{cache}/payload.part", 0, payload.size // 2)
            with open(f"{cache}/validator.txt", "w") as f:
                f.write(payload.etag)


class Aria2(Contender):
    key, label = "aria2c", "aria2c -x4 -s4"

    def command(self, payload, run_dir):
        return ["aria2c", "--no-conf", "-x4", "-s4", "-k1M", "--file-allocation=none",
                f"--checksum=sha-256={payload.digest}", f"--ca-certificate={self.bench.ca_pem}",
                "--async-dns=false", "--quiet=true", "--summary-interval=0", "--auto-file-renaming=false",
                "-d", run_dir, "-o", "payload.7z", payload.url]

    def check(self, payload, run_dir, rc):
        if rc != 0:
            return f"exit code {rc}"
        if os.path.getsize(f"{run_dir}/payload.7z") != payload.size or os.path.exists(f"{run_dir}/payload.7z.aria2"):
            return "incomplete output"
        return None


class Aria2Resume(Aria2):
    key, label = "aria2c-resume", "aria2c resume 50%"

    def prepare(self, payload, run_dir):
        out = f"{run_dir}/payload.7z"
        done = aria2_half_pieces(payload)
        with open(out, "wb"):
            pass
        for piece in done:
            offset = piece * ARIA2_PIECE
            copy_range(payload.path, out, offset, min(ARIA2_PIECE, payload.size - offset), offset, create=False)
        aria2_control_file(out + ".aria2", payload.size, done)


CURL = ["curl", "-q", "-sS", "--fail"]

SCRIPT_SINGLE = """set -e
curl -q -sS --fail --cacert "$CA" -o "$OUT" "$URL"
sync "$OUT"
test "$(openssl dgst -sha256 -r "$OUT" | cut -c1-64)" = "$DIGEST"
"""

SCRIPT_RANGES = """set -e
curl -q -sS --fail --cacert "$CA" -r "$R0" -o part0 "$URL" & p0=$!
curl -q -sS --fail --cacert "$CA" -r "$R1" -o part1 "$URL" & p1=$!
curl -q -sS --fail --cacert "$CA" -r "$R2" -o part2 "$URL" & p2=$!
curl -q -sS --fail --cacert "$CA" -r "$R3" -o part3 "$URL" & p3=$!
wait $p0; wait $p1; wait $p2; wait $p3
sync part0 part1 part2 part3
cat part0 part1 part2 part3 > "$OUT"
sync "$OUT"
test "$(openssl dgst -sha256 -r "$OUT" | cut -c1-64)" = "$DIGEST"
"""

SCRIPT_RANGES_NULL = """set -e
curl -q -sS --fail --cacert "$CA" -r "$R0" -o /dev/null "$URL" & p0=$!
curl -q -sS --fail --cacert "$CA" -r "$R1" -o /dev/null "$URL" & p1=$!
curl -q -sS --fail --cacert "$CA" -r "$R2" -o /dev/null "$URL" & p2=$!
curl -q -sS --fail --cacert "$CA" -r "$R3" -o /dev/null "$URL" & p3=$!
wait $p0; wait $p1; wait $p2; wait $p3
"""


class ShellContender(Contender):
    script = ""

    def env(self, run_dir):
        env = super().env(run_dir)
        env.update({"CA": self.bench.ca_pem, "OUT": f"{run_dir}/payload.7z"})
        return env

    def command(self, payload, run_dir):
        return ["bash", "-c", self.script]

    def run_env(self, payload, run_dir):
        env = self.env(run_dir)
        env.update({"URL": payload.url, "DIGEST": payload.digest})
        for i, (first, last) in enumerate(payload.quarters()):
            env[f"R{i}"] = f"{first}-{last}"
        return env


class CurlSingle(ShellContender):
    key, label, script = "curl", "curl + sync + openssl", SCRIPT_SINGLE


class CurlRanges(ShellContender):
    key, label, script = "curl4", "4-range curl + sync + cat + sync + openssl", SCRIPT_RANGES


class StreamOne(ShellContender):
    key, label, ceiling = "stream1", "ceiling: 1 TLS stream to /dev/null", True
    script = 'exec curl -q -sS --fail --cacert "$CA" -o /dev/null "$URL"'


class StreamFour(ShellContender):
    key, label, ceiling, script = "stream4", "ceiling: 4 TLS streams to /dev/null", True, SCRIPT_RANGES_NULL


class DigestCeiling(ShellContender):
    key, label, ceiling = "sha", "ceiling: openssl dgst -sha256 (page cache)", True
    script = 'exec openssl dgst -sha256 "$SRC" >/dev/null'

    def run_env(self, payload, run_dir):
        env = super().run_env(payload, run_dir)
        env["SRC"] = payload.path
        return env


class DdCeiling(ShellContender):
    key, label, ceiling = "dd", "ceiling: dd conv=fsync", True
    script = 'exec dd if=/dev/zero of="$OUT" bs=1M count="$MIBS" conv=fsync status=none'

    def run_env(self, payload, run_dir):
        env = super().run_env(payload, run_dir)
        env["MIBS"] = str(payload.size // MIB)
        return env


SCRIPT_FLOOR = """set -e
now() { date +%s.%N; }
t0=$(now)
dd if="$SRC" of=first bs=1M conv=fsync status=none
t1=$(now)
dd if=first of="$OUT" bs=1M conv=fsync status=none
t2=$(now)
openssl dgst -sha256 -r "$OUT" >/dev/null
t3=$(now)
echo "$t0 $t1 $t2 $t3" > steps
"""


class DiskFloor(ShellContender):
    """What the design's disk work costs at the least: the payload written durably twice (the
    parts, then the join) and read once for its digest, by dd and openssl on the same disk."""
    key, label, ceiling, script = "floor", "floor: dd conv=fsync twice + openssl dgst", True, SCRIPT_FLOOR

    def run_env(self, payload, run_dir):
        env = super().run_env(payload, run_dir)
        env["SRC"] = payload.path
        return env

    def extra(self, payload, run_dir):
        try:
            t0, t1, t2, t3 = (float(x) for x in open(f"{run_dir}/steps").read().split())
        except (OSError, ValueError):
            return {}
        return {"floor_write1": t1 - t0, "floor_write2": t2 - t1, "floor_digest": t3 - t2}


class WinHttpSink(Contender):
    """Our WinHTTP alone (bench/winhttp_sink.cpp): what the engines' reads cost."""
    ceiling, streams = True, 1

    def env(self, run_dir):
        return {"PATH": CLIENT_PATH, "LANG": "C", "SSL_CERT_FILE": self.bench.ca_pem}

    def command(self, payload, run_dir):
        return [self.bench.sink, str(payload.size), str(self.streams), f"{PAYLOAD_DIR}{payload.digest}.7z"]


class WinHttpSinkOne(WinHttpSink):
    key, label, streams = "sink1", "ceiling: our WinHTTP, 1 stream, nothing kept", 1


class WinHttpSinkFour(WinHttpSink):
    key, label, streams = "sink4", "ceiling: our WinHTTP, 4 streams, nothing kept", 4


CONTENDERS = [OurProgram, OurProgramAlt, Aria2, CurlSingle, CurlRanges, OurProgramResume, Aria2Resume,
              StreamOne, StreamFour, WinHttpSinkOne, WinHttpSinkFour, DigestCeiling, DdCeiling, DiskFloor]
PROFILED = [OurProgram, OurProgramResume]


# ---------------------------------------------------------------------------
# The rounds.
# ---------------------------------------------------------------------------
class Bench:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.ca_pem = None
        self.w32ctl = args.w32ctl
        self.sink = f"{args.build_dir}/bench/winhttp-sink"
        self.alt_programs = {}
        self.link = None  # the emulated link of the profile that runs, if any
        if args.alt_build:
            for mib in args.sizes:
                with open(f"{args.alt_build}/variants/quorvane-fetch-bench-{mib}.json") as f:
                    variant = json.load(f)
                self.alt_programs[variant["name"]] = variant["program"]

    def run_set(self, payloads, cpus, ca_pem, cert, key):
        """All sizes under one CPU setting: returns {size name: {contender key: [samples]}}."""
        self.ca_pem = ca_pem
        nginx = Nginx(f"{self.work}/nginx-{'pinned' if cpus else 'all'}", cert, key, cpus)
        results = {}
        try:
            www = f"{nginx.prefix}/www{PAYLOAD_DIR}"
            os.makedirs(www, exist_ok=True)
            for payload in payloads:
                os.symlink(payload.path, f"{www}{payload.digest}.7z")
                payload.etag = self.etag_of(payload)
                results[payload.name] = self.run_size(payload, cpus, nginx)
        finally:
            nginx.stop()
        return results

    def run_link_set(self, payloads, profile, ca_pem, cert, key):
        """All sizes over one emulated link, verified first: returns (verification, results)."""
        self.ca_pem = ca_pem
        self.link = linkmod.Link(PROCS, self.work, profile, self.args.origin_cc)
        self.link.start()
        nginx = None
        results = {}
        try:
            nginx = Nginx(f"{self.work}/nginx-{profile.name}", cert, key, "", link=self.link)
            www = f"{nginx.prefix}/www{PAYLOAD_DIR}"
            os.makedirs(www, exist_ok=True)
            for payload in payloads:
                os.symlink(payload.path, f"{www}{payload.digest}.7z")
            verification = self.link.verify(payloads[0].url, ca_pem)
            note(linkmod.describe_verification(profile, verification))
            for payload in payloads:
                if payload.size > 1024 * MIB and profile.name not in linkmod.FAST:
                    note(f"  {payload.mib:.0f} MiB: only on the fast profiles ({', '.join(sorted(linkmod.FAST))})")
                    continue
                payload.etag = self.etag_of(payload)
                results[payload.name] = self.run_size(payload, "", nginx)
        finally:
            if nginx:
                nginx.stop()
            self.link.stop()
            self.link = None
        return verification, results

    def etag_of(self, payload):
        head = run_quiet(CURL + ["--cacert", self.ca_pem, "-I", payload.url])
        for line in head.splitlines():
            if line.lower().startswith("etag:"):
                return line.split(":", 1)[1].strip()
        raise BenchError("nginx sent no ETag")

    def run_size(self, payload, cpus, nginx):
        contenders = [c(self) for c in CONTENDERS]
        if not self.args.program_ok(payload):
            contenders = [c for c in contenders if not isinstance(c, OurProgram)]
        if not self.alt_programs:
            contenders = [c for c in contenders if not isinstance(c, OurProgramAlt)]
        if not os.access(self.sink, os.X_OK):
            contenders = [c for c in contenders if not isinstance(c, WinHttpSink)]
        samples = {c.key: [] for c in contenders}
        dropped = set()
        total_rounds = self.args.warmup + self.args.runs
        for rnd in range(total_rounds):
            counted = rnd >= self.args.warmup
            for c in contenders:
                if c.key in dropped:
                    samples[c.key].append(None)
                    continue
                sample = self.run_one(c, payload, cpus, nginx, rnd)
                if sample.get("error"):
                    note(f"  {payload.mib:.0f} MiB {c.label}: {sample['error']}")
                    if isinstance(c, OurProgram):
                        dropped.add(c.key)  # the program cannot run yet: keep the others going
                if counted:
                    samples[c.key].append(sample if not sample.get("error") else None)
            note(f"  {payload.mib:.0f} MiB, CPUs {cpus or 'all'}: round {rnd + 1}/{total_rounds} done"
                 + ("" if counted else " (warm-up)"))
        return {"payload": payload, "samples": samples,
                "labels": {c.key: c.label for c in contenders},
                "ceilings": {c.key for c in contenders if c.ceiling}}

    def profile(self, payloads, ca_pem, cert, key, tool, out_dir):
        """Runs our program (or the contenders of --only) once per size under callgrind or perf."""
        self.ca_pem = ca_pem
        os.makedirs(out_dir, exist_ok=True)
        nginx = Nginx(f"{self.work}/nginx-profile", cert, key, "")
        try:
            www = f"{nginx.prefix}/www{PAYLOAD_DIR}"
            os.makedirs(www, exist_ok=True)
            for payload in payloads:
                os.symlink(payload.path, f"{www}{payload.digest}.7z")
                payload.etag = self.etag_of(payload)
                for contender in [c(self) for c in CONTENDERS if c in PROFILED]:
                    name = f"{out_dir}/{tool}.{contender.key}.{payload.size // MIB}m"
                    if tool in ("callgrind", "massif"):
                        wrapper = ["valgrind", f"--tool={tool}", f"--{tool}-out-file={name}.out"]
                    elif tool == "strace":
                        wrapper = ["strace", "-f", "-tt", "-T", "-e", os.environ.get("BENCH_STRACE", "all"),
                                   "-o", f"{name}.txt"]
                    elif tool == "timeline":
                        wrapper = [sys.executable, os.path.abspath(__file__), "--timeline", f"{name}.txt", "--"]
                    else:
                        wrapper = ["perf", "record", "-e", "cpu-clock", "-g", "-o", f"{name}.data", "--"]
                    sample = self.run_one(contender, payload, "", nginx, 0, wrapper)
                    note(f"  {payload.mib:.0f} MiB {contender.label} under {tool}: "
                         f"{sample.get('error') or 'ok'}; {sample.get('wall', 0):.2f} s -> {name}")
        finally:
            nginx.stop()

    def run_one(self, contender, payload, cpus, nginx, rnd, wrapper=()):
        run_dir = f"{self.work}/run"
        if os.path.exists(run_dir):
            shutil.rmtree(run_dir)
        os.makedirs(run_dir)
        try:
            contender.prepare(payload, run_dir)
            argv = list(wrapper) + contender.command(payload, run_dir)
            env = contender.run_env(payload, run_dir)
            os.sync()  # earlier runs' dirty pages must not be written back inside this run
            nginx.served_since_last()
            ours = isinstance(contender, OurProgram)
            log_path = f"{self.work}/last-output.log"
            tcp_before = self.link.origin_tcp() if self.link else None
            wall, rc, usage = timed_run(argv, env, run_dir, log_path, cpus,
                                        stamp=ours and (bool(self.link) or self.args.stamp))
            served, requests = nginx.served_since_last()
            error = contender.check(payload, run_dir, rc)
            if error:
                with open(log_path, "rb") as f:
                    error += " | " + f.read()[-600:].decode(errors="replace").strip()
            sample = {"wall": wall, "cpu": usage["user"] + usage["sys"], "user": usage["user"],
                      "sys": usage["sys"], "rss_kib": usage["rss_kib"], "served": served,
                      "disk_read": usage.get("disk_read", 0), "disk_written": usage.get("disk_written", 0),
                      "requests": requests, "rc": rc, "round": rnd, "error": error}
            if self.link:
                sample["range_seconds"] = list(nginx.last_ranges)
                tcp = self.link.origin_tcp()
                sent = tcp["OutSegs"] - tcp_before["OutSegs"]
                sample["retrans"] = tcp["RetransSegs"] - tcp_before["RetransSegs"]
                sample["retrans_pct"] = 100 * sample["retrans"] / sent if sent > 0 else 0.0
            if ours:
                sample.update(attempts_of(log_path))
            sample.update(contender.extra(payload, run_dir))
            return sample
        except BenchError as e:
            return {"error": str(e)}
        finally:
            contender.finish(payload, run_dir)
            shutil.rmtree(run_dir, ignore_errors=True)  # and with it the output's page cache


def attempts_of(log_path):
    """Attempts our program needed, and the failures that ended the others, from its progress
    lines (FAC_PROGRESS|stage|done|total|rate|attempt|code); with time stamps where logged."""
    attempts, retries, timeline = 0, [], []
    try:
        with open(log_path, "rb") as f:
            lines = f.read().decode(errors="replace").splitlines()
    except OSError:
        lines = []
    last_stage = None
    stages = []  # (seconds, stage) where the lines carry time stamps
    for line in lines:
        at = line.find("FAC_PROGRESS|")
        if at < 0:
            continue
        stamp, fields = line[:at].strip() or "?", line[at + len("FAC_PROGRESS|"):].split("|")
        if len(fields) < 6 or not fields[4].lstrip("-").isdigit() or not fields[5].isdigit():
            continue
        stage, attempt, code = fields[0], int(fields[4]), int(fields[5])
        if stamp != "?":
            stages.append((float(stamp), stage))
        attempts = max(attempts, attempt)
        if stage == "retrying":
            retries.append(code)
        if stage != last_stage or stage == "retrying":
            timeline.append(f"{stamp} s: {stage}, attempt {attempt}, code {code}, {fields[1]} of {fields[2]} bytes")
            last_stage = stage
    result = {"attempts": attempts, "retry_codes": retries,
              "timeouts": sum(1 for c in retries if c in TIMEOUT_CODES), "timeline": timeline}
    result.update(phases_of(stages))
    return result


def phases_of(stages):
    """Where a segmented download's time went, from stamped progress lines: up to the first
    "verifying" (the transfers), the join (to the last "verifying", which the digest's start
    forces), the digest (to "complete"). Empty without stamps or without a join."""
    verifying = [t for t, stage in stages if stage == "verifying"]
    complete = [t for t, stage in stages if stage == "complete"]
    if len(verifying) < 2 or not complete:
        return {}
    return {"phase_transfer": verifying[0], "phase_join": verifying[-1] - verifying[0],
            "phase_digest": complete[-1] - verifying[-1], "phase_complete_at": complete[-1]}


TIMEOUT_CODES = {12002, 1460}  # WinHTTP's receive (or send, connect) time-out; the body time limit


# ---------------------------------------------------------------------------
# Report.
# ---------------------------------------------------------------------------
def note(text):
    print(text, file=sys.stderr, flush=True)


def spread(values, fmt):
    if not values:
        return "n/a"
    return f"{fmt.format(statistics.median(values))} [{fmt.format(min(values))}–{fmt.format(max(values))}]"


def pair_ratios(ours, other, field):
    return [a[field] / b[field] for a, b in zip(ours, other) if a and b and b[field] > 0]


def valid(samples):
    return [s for s in samples if s]


def size_report(res, cpu_label):
    payload, samples, labels = res["payload"], res["samples"], res["labels"]
    mib = payload.mib
    lines = [f"### {mib:.0f} MiB, {cpu_label} ({len(samples[next(iter(samples))])} runs each)", "",
             "| contender | wall s | MiB/s | user+sys CPU s | peak RSS MiB | served MiB | ours ÷ this, wall | ours ÷ this, CPU |",
             "|---|---|---|---|---|---|---|---|"]
    ours = samples.get("ours")
    for key, runs in samples.items():
        ok = valid(runs)
        wall = [s["wall"] for s in ok]
        rate = [mib / s["wall"] for s in ok]
        cpu = [s["cpu"] for s in ok]
        rss = [s["rss_kib"] / 1024 for s in ok]
        served = [s["served"] / MIB for s in ok]
        base = samples.get("ours-resume" if key == "aria2c-resume" else "ours")
        ratio_w = ratio_c = "–"
        if base and key != "ours":
            rw, rc = pair_ratios(base, runs, "wall"), pair_ratios(base, runs, "cpu")
            ratio_w, ratio_c = spread(rw, "{:.2f}"), spread(rc, "{:.2f}")
        failed = len(runs) - len(ok)
        name = labels[key] + (f" ({failed} failed)" if failed else "")
        lines.append(f"| {name} | {spread(wall, '{:.3f}')} | {spread(rate, '{:.0f}')} | {spread(cpu, '{:.3f}')} | "
                     f"{spread(rss, '{:.1f}')} | {spread(served, '{:.1f}') if any(served) else '–'} | "
                     f"{ratio_w} | {ratio_c} |")
    lines.append("")
    resume, fresh, aria_resume = samples.get("ours-resume"), ours, samples.get("aria2c-resume")
    if resume and valid(resume):
        extra = []
        if fresh:
            extra.append(f"ours resume ÷ ours fresh (wall): {spread(pair_ratios(resume, fresh, 'wall'), '{:.2f}')}")
        if aria_resume:
            extra.append(f"ours resume ÷ aria2c resume (wall): {spread(pair_ratios(resume, aria_resume, 'wall'), '{:.2f}')}")
        again = refetched(payload, resume)
        extra.append(f"bytes our resume fetched twice: {spread(again, '{:.0f}')}")
        lines.append("Resume from 50%: " + "; ".join(extra) + ".")
        lines.append("")
    return lines


def summary_line(res, cpu_label):
    s = res["samples"]
    ours = s.get("ours")
    if not ours or not valid(ours):
        return f"{res['payload'].mib:.0f} MiB, {cpu_label}: our program did not run (see above)"

    def ratio(key):
        r = pair_ratios(ours, s.get(key, []), "wall")
        return f"{statistics.median(r):.2f}" if r else "n/a"

    rss = statistics.median([x["rss_kib"] / 1024 for x in valid(ours)])
    return (f"{res['payload'].mib:.0f} MiB, {cpu_label}: ratio vs aria2c: {ratio('aria2c')}, "
            f"vs curl+sync+openssl: {ratio('curl')}, vs 4-range curl: {ratio('curl4')}, peak RSS: {rss:.1f} MiB")


def median_ratio(samples, ours_key, other_key, field="wall"):
    r = pair_ratios(samples.get(ours_key) or [], samples.get(other_key) or [], field)
    return statistics.median(r) if r else None


def refetched(payload, runs):
    """Bytes a resume from 50% fetched again: served beyond the missing half (and the probe)."""
    if payload.size >= 8 * MIB:
        missing = payload.size - sum((last - first + 1) // 2 for first, last in payload.quarters()) + 1
    else:
        missing = payload.size - payload.size // 2
    return [max(0, s["served"] - missing) for s in valid(runs)]


def target_lines(all_results):
    """The issue's targets, judged on the largest payload of each CPU setting."""
    lines = []
    for cpu_label, results in all_results:
        res = max(results.values(), key=lambda r: r["payload"].size)
        s, payload = res["samples"], res["payload"]
        if not s.get("ours") or not valid(s["ours"]):
            continue
        checks = []

        def judge(text, value, limit, unit=""):
            if value is None:
                checks.append(f"{text}: n/a")
            else:
                checks.append(f"{text}: {value:.2f}{unit} (target ≤ {limit}{unit}) {'met' if value <= limit else 'MISSED'}")
        judge("fresh ÷ aria2c, wall", median_ratio(s, "ours", "aria2c"), 0.8 if "all" in cpu_label else 1.0)
        if "all" in cpu_label:
            judge("fresh ÷ 4-range curl, wall", median_ratio(s, "ours", "curl4"), 1.0)
            judge("fresh ÷ aria2c, user+sys CPU", median_ratio(s, "ours", "aria2c", "cpu"), 1.0)
            judge("peak RSS", statistics.median(x["rss_kib"] / 1024 for x in valid(s["ours"])), 16, " MiB")
            if s.get("ours-resume") and valid(s["ours-resume"]):
                judge("resume ÷ fresh, wall", median_ratio(s, "ours-resume", "ours"), 0.8)
                judge("resume ÷ aria2c resume, wall", median_ratio(s, "ours-resume", "aria2c-resume"), 1.0)
                judge("bytes fetched twice by the resume", max(refetched(payload, s["ours-resume"])) / 1024,
                      256, " KiB")
        lines.append(f"- {payload.mib:.0f} MiB, {cpu_label}: " + "; ".join(checks))
    return lines


def floor_lines(all_results):
    """Our program and the four-curl pipeline against the disk floor, with the floor's steps and
    our program's phases (with --stamp), medians over the rounds."""
    lines = []
    for cpu_label, results in all_results:
        for res in results.values():
            s = res["samples"]
            floor = valid(s.get("floor") or [])
            if not floor:
                continue

            def med(runs, field):
                values = [x[field] for x in valid(runs or []) if field in x]
                return statistics.median(values) if values else None
            parts = [f"{res['payload'].mib:.0f} MiB, {cpu_label}: floor {med(floor, 'wall'):.2f} s "
                     f"(write {med(floor, 'floor_write1'):.2f} + write {med(floor, 'floor_write2'):.2f} "
                     f"+ digest {med(floor, 'floor_digest'):.2f})"]
            for key, label in (("ours", "ours"), ("ours-alt", "--alt-build's"), ("curl4", "4-range curl"),
                               ("aria2c", "aria2c")):
                w = med(s.get(key), "wall")
                if w:
                    parts.append(f"{label} {w:.2f} s = {w / med(floor, 'wall'):.2f} × floor")
            for key, label in (("floor", "floor"), ("ours", "ours"), ("curl4", "4-range curl")):
                r, wr = med(s.get(key), "disk_read"), med(s.get(key), "disk_written")
                if r is not None:
                    parts.append(f"{label} read {r / MIB:.0f} MiB from the disk, wrote {wr / MIB:.0f} MiB")
            for key, label in (("ours", "ours"), ("ours-alt", "--alt-build's")):
                o = s.get(key)
                if med(o, "phase_transfer") is None:
                    continue
                parts.append(f"{label} phases: transfers {med(o, 'phase_transfer'):.2f}, join {med(o, 'phase_join'):.2f}, "
                             f"digest {med(o, 'phase_digest'):.2f}, after complete "
                             f"{med(o, 'wall') - med(o, 'phase_complete_at'):.2f} s")
            lines.append("- " + "; ".join(parts))
    return lines


def ratio_lines(all_results):
    """`ratio SIZE CONTENDER: X` for each size and contender; the pinned set's SIZE ends in /2cpu."""
    lines = []
    for cpu_label, results in all_results:
        suffix = "/2cpu" if "pinned" in cpu_label else ""
        for res in results.values():
            s = res["samples"]
            for key in s:
                if key in ("ours",) or key in res.get("ceilings", ()):
                    continue
                r = link_report.ratio(s, key)
                value = f"{r:.2f}" if r else "n/a"
                lines.append(f"ratio {link_report.size_tag(res['payload'].size)}{suffix} {key}: {value}")
    return lines


def tool_versions():
    def first_line(argv):
        try:
            out = subprocess.run(argv, capture_output=True, text=True, timeout=10)
            return (out.stdout or out.stderr).strip().splitlines()[0]
        except (OSError, IndexError, subprocess.TimeoutExpired):
            return "?"
    return {"nginx": first_line(["nginx", "-v"]), "aria2c": first_line(["aria2c", "--version"]),
            "curl": first_line(["curl", "--version"]), "openssl": first_line(["openssl", "version"])}


def write_report(all_results, args):
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    lines = [f"## Run of {now}", "",
             f"- machine: {os.cpu_count()} CPUs, {platform.machine()}, Linux {platform.release()}",
             f"- tree: {args.revision}; program variants {args.build_dir}",
             f"- runs per contender: {args.runs} (after {args.warmup} warm-up round), interleaved; "
             "wall time from start to exit, CPU and peak RSS from wait4 (for a shell "
             "pipeline: CPU summed, RSS of the largest single process); served = body bytes nginx sent, "
             "including what a client discarded when it closed a connection early; ratios are medians of "
             "per-round pairs, of our fresh download except in the row of aria2c's resume (our resume)",
             "- " + "; ".join(f"{k}: {v}" for k, v in tool_versions().items()), ""]
    summary = []
    for cpu_label, results in all_results:
        for res in results.values():
            lines += size_report(res, cpu_label)
            summary.append(summary_line(res, cpu_label))
    targets = target_lines(all_results)
    if targets:
        lines += ["### Targets", ""] + targets + [""]
    lines += ["### Summary", "", "```"] + summary + ["```", ""]
    floor = floor_lines(all_results)
    if floor:
        lines += ["### Against the disk floor", ""] + floor + [""]
    lines += ["### Ratios (median wall of ours ÷ theirs)", "", "```"] + ratio_lines(all_results) + ["```", ""]
    text = "\n".join(lines)
    print(text)
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)
    if args.json:
        raw = [{"cpus": label, "sizes": {name: {"size": r["payload"].size, "samples": r["samples"]}
                                          for name, r in results.items()}} for label, results in all_results]
        with open(args.json, "w") as f:
            json.dump(raw, f, indent=1)


# ---------------------------------------------------------------------------
def parse_args():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--build-dir", required=True)
    p.add_argument("--sizes", default="4,64,512", help="payload sizes in MiB, comma-separated")
    p.add_argument("--with-2g", action="store_true", help="add the 2 GiB payload")
    p.add_argument("--runs", type=int, default=7)
    p.add_argument("--warmup", type=int, default=1)
    p.add_argument("--cpus", default="all,2", help="all, 2, or all,2")
    p.add_argument("--only", default="", help="comma-separated contender keys (default: all)")
    p.add_argument("--w32ctl", default="")
    p.add_argument("--alt-build", default="", help="a second build directory: its program runs as ours-alt")
    p.add_argument("--revision", default="?")
    p.add_argument("--out", default="")
    p.add_argument("--json", default="")
    p.add_argument("--keep", action="store_true", help="keep the work directory")
    p.add_argument("--link", default="", help="emulated links, comma-separated: " + ", ".join(linkmod.PROFILES))
    p.add_argument("--origin-cc", default="cubic", choices=("cubic", "bbr", "reno"),
                   help="the origin's TCP congestion control on links")
    p.add_argument("--link-results", default="", help="directory of the link results (one JSON per profile)")
    p.add_argument("--results-md", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "RESULTS.md"),
                   help="the report whose link section (and plot) a link run rewrites")
    p.add_argument("--no-publish", action="store_true", help="leave RESULTS.md and the plot alone")
    p.add_argument("--link-append", action="store_true",
                   help="add the rounds to the earlier result of the same profile and sizes instead of replacing it")
    p.add_argument("--publish", action="store_true", help="only rebuild the link section of RESULTS.md")
    p.add_argument("--run-timeout", type=int, default=0, help="seconds one contender may take")
    p.add_argument("--no-build", action="store_true", help="(run.sh) use the build as it is")
    p.add_argument("--stamp", action="store_true",
                   help="time-stamp our program's progress lines on loopback too: the phases of a run")
    p.add_argument("--profile", choices=("callgrind", "perf", "massif", "strace", "timeline"),
                   help="instead of the rounds: our program once per size under the profiler")
    args = p.parse_args()
    sizes = [int(x) for x in args.sizes.split(",") if x]
    if args.with_2g and 2048 not in sizes:
        sizes.append(2048)
    args.sizes = sizes
    args.links = [x.strip() for x in args.link.split(",") if x.strip()]
    for name in args.links:
        if name not in linkmod.PROFILES:
            p.error(f"--link takes {', '.join(linkmod.PROFILES)}")
    if args.links and "--cpus" not in sys.argv:
        args.cpus = "all"
    if args.links and "--sizes" not in sys.argv:
        args.sizes = [64, 512] + ([2048] if args.with_2g else [])
    if not args.link_results:
        args.link_results = f"{args.build_dir}/link-results"
    args.cpu_sets = [c.strip() for c in args.cpus.split(",") if c.strip()]
    for c in args.cpu_sets:
        if c not in ("all", "2"):
            p.error("--cpus takes all, 2 or all,2")
    return args


def load_payloads(args):
    payloads = []
    for mib in args.sizes:
        path = f"{args.build_dir}/variants/quorvane-fetch-bench-{mib}.json"
        if not os.path.exists(path):
            raise BenchError(f"no bench variant of {mib} MiB: {path} (configure with QUORVANE_BENCH_SIZES)")
        with open(path) as f:
            payloads.append(Payload(json.load(f)))
    return payloads


LINK_CONTENDERS = "ours,ours-resume,aria2c,curl,curl4"


def run_links(bench, payloads, args, ca_pem, cert, key):
    """Each profile in turn: its rounds, its JSON, its figures; then RESULTS.md and the plot."""
    os.makedirs(args.link_results, exist_ok=True)
    for name in args.links:
        profile = linkmod.PROFILES[name]
        verification, results = bench.run_link_set(payloads, profile, ca_pem, cert, key)
        entry = {"profile": name, "verification": verification, "revision": args.revision,
                 "when": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
                 "runs": args.runs,
                 "sizes": {n: {"size": r["payload"].size, "samples": r["samples"]} for n, r in results.items()}}
        sizes = "-".join(str(m) for m in args.sizes)
        path = f"{args.link_results}/link-{name}-{sizes}-{args.origin_cc}.json"
        if args.link_append and os.path.exists(path):
            with open(path) as f:
                entry = link_report.merge_entries(json.load(f), entry)
        with open(path, "w") as f:
            json.dump(entry, f, indent=1)
        print("\n".join(link_report.entry_report(entry)))
        print("\n".join(link_report.targets(entry, s) for s in entry["sizes"].values()))
        print("\n".join(link_report.ratio_lines(entry)), flush=True)
    if not args.no_publish:
        link_report.publish(args.link_results, args.results_md)
        note(f"link section and plot written to {args.results_md}")


def main():
    args = parse_args()
    global RUN_TIMEOUT_S
    if args.run_timeout:
        RUN_TIMEOUT_S = args.run_timeout
    elif args.links:
        RUN_TIMEOUT_S = 3600
    if args.publish:
        print(link_report.publish(args.link_results, args.results_md))
        return
    if os.geteuid() != 0:
        raise BenchError("run as root (bash bench/run.sh)")
    if args.links and not args.only:
        args.only = LINK_CONTENDERS
    if args.only:
        keep = set(args.only.split(","))
        CONTENDERS[:] = [c for c in CONTENDERS if c.key in keep]
        PROFILED[:] = CONTENDERS
    payloads = load_payloads(args)
    global MEASURE
    if os.access(f"{args.build_dir}/bench/bench-measure", os.X_OK):
        MEASURE = f"{args.build_dir}/bench/bench-measure"
    usable = {}

    def program_ok(payload):
        if payload.name not in usable:
            usable[payload.name] = bool(args.w32ctl) and os.access(payload.program, os.X_OK)
            if not usable[payload.name]:
                note(f"our program is left out for {payload.mib:.0f} MiB: "
                     + ("w32ctl not built" if not args.w32ctl else f"{payload.program} not built"))
        return usable[payload.name]
    args.program_ok = program_ok

    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    work = tempfile.mkdtemp(prefix="quorvane-bench-", dir="/var/tmp")
    os.chmod(work, 0o755)
    note(f"work directory {work}")
    all_results = []
    try:
        ca_pem, cert, key = make_certificates(f"{work}/tls")
        bench = Bench(args, work)
        if args.profile:
            if any(issubclass(c, OurProgram) for c in PROFILED) and not args.program_ok(payloads[0]):
                raise BenchError("our program is not built")
            bench.profile(payloads, ca_pem, cert, key, args.profile, f"{args.build_dir}/profile")
            return
        if args.links:
            run_links(bench, payloads, args, ca_pem, cert, key)
            return
        for cpu_set in args.cpu_sets:
            if cpu_set == "2" and (os.cpu_count() or 1) < 2:
                note("fewer than 2 CPUs: the pinned set is skipped")
                continue
            cpus = "0,1" if cpu_set == "2" else ""
            label = "pinned to 2 CPUs (taskset -c 0,1)" if cpus else f"all {os.cpu_count()} CPUs"
            all_results.append((label, bench.run_set(payloads, cpus, ca_pem, cert, key)))
        write_report(all_results, args)
    finally:
        PROCS.kill_all()
        if args.keep:
            note(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


def on_term(signum, frame):
    raise KeyboardInterrupt


def timeline(out_path, argv):
    """Runs argv and writes each line of its output with the seconds since the start."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE)
    with open(out_path, "w") as out:
        for line in proc.stdout:
            out.write(f"{time.perf_counter() - start:8.3f} {line.decode(errors='replace').rstrip()}\n")
        rc = proc.wait()
        out.write(f"{time.perf_counter() - start:8.3f} exit {rc}\n")
    return rc


if __name__ == "__main__":
    if len(sys.argv) > 3 and sys.argv[1] == "--timeline" and sys.argv[3] == "--":
        sys.exit(timeline(sys.argv[2], sys.argv[4:]))
    signal.signal(signal.SIGTERM, on_term)  # we are PID 1 of our namespace: no default action
    signal.signal(signal.SIGHUP, on_term)
    try:
        main()
    except (BenchError, linkmod.LinkError) as e:
        note(f"bench: {e}")
        sys.exit(1)
    except KeyboardInterrupt:
        note("bench: interrupted; everything it started has been stopped")
        sys.exit(130)
