"""Emulated links for the benchmark: the origin in a network namespace of its own, joined to the
contenders' namespace (the benchmark's own) by a VDE hub and a wirefilter.

    origin namespace                         benchmark namespace (the contenders)
    nginx on 10.77.0.1:443 -- tap qo0 == vde_switch --hub == wirefilter == tap qc0 -- 10.77.0.2

The kernel has no netem, so delay, jitter, loss and bandwidth come from wirefilter, in user
space, in both directions. Its left plug is the hub (the origin's side), its right plug the
contenders' tap: "LR" is the download direction. Each program reads a pipe that stays open
(wirefilter and vde_switch end at the end of their input) and writes to a log. The origin
namespace lives as long as the one process that holds it; everything is stopped by process id.
"""
import os
import socket
import statistics
import subprocess
import time

ORIGIN_ADDR = "10.77.0.1"
CLIENT_ADDR = "10.77.0.2"
PREFIX = 24
ORIGIN_TAP = "qo0"
CLIENT_TAP = "qc0"
ORIGIN_HOST = "origin.bench.test"  # the host of the link variants (run.sh: QUORVANE_BENCH_HOST)
TXQUEUE = os.environ.get("QUORVANE_LINK_TXQUEUE", "20000")
PROBE_SECONDS = 15  # the one-stream bandwidth probe stops after this long


class LinkError(Exception):
    pass


class Profile:
    """A link: round trip (ms), its jitter (± ms), loss (% of packets, each direction) and
    bandwidth (Mbit/s, each direction)."""

    def __init__(self, name, text, rtt_ms, mbit, loss=0.0, jitter_ms=0.0):
        self.name, self.text = name, text
        self.rtt_ms, self.mbit, self.loss, self.jitter_ms = rtt_ms, mbit, loss, jitter_ms

    @property
    def bytes_per_s(self):
        return int(self.mbit * 1e6 / 8)

    def describe(self):
        parts = [f"{self.rtt_ms:g} ms" + (f" ± {self.jitter_ms:g} ms" if self.jitter_ms else ""),
                 f"{self.mbit:g} Mbit/s"]
        if self.loss:
            parts.append(f"{self.loss:g} % loss")
        return ", ".join(parts)

    def wirefilter_options(self):
        """Half the round trip each way; the queue holds one bandwidth-delay product (at least
        64 KiB), as the buffer of a real bottleneck would, and drops beyond it."""
        one_way = self.rtt_ms / 2
        delay = f"{one_way:g}" + (f"+{self.jitter_ms / 2:g}U" if self.jitter_ms else "")
        queue = max(64 * 1024, int(self.bytes_per_s * self.rtt_ms / 1000))
        opts = ["-d", delay, "-b", str(self.bytes_per_s), "-c", str(queue)]
        if self.loss:
            opts += ["-l", f"{self.loss:g}"]
        return opts


PROFILES = {p.name: p for p in [
    Profile("lan", "a fast LAN", 1, 1000),
    Profile("home", "a home line", 20, 100),
    Profile("long", "a long path", 150, 50, loss=0.1),
    Profile("wifi", "a lossy Wi-Fi", 30, 30, loss=1.0, jitter_ms=10),
    Profile("bad", "a bad link", 300, 5, loss=2.0),
]}
FAST = {"lan", "home"}  # the profiles on which the 2 GiB payload runs


def has_device(name):
    """Whether this network namespace has the device (sysfs shows the namespace that mounted it)."""
    with open("/proc/self/net/dev") as f:
        return any(line.split(":", 1)[0].strip() == name for line in f)


def snmp_tcp(pid):
    """TCP counters of the network namespace that process pid is in."""
    with open(f"/proc/{pid}/net/snmp") as f:
        rows = [line.split() for line in f if line.startswith("Tcp:")]
    return dict(zip(rows[0][1:], (int(v) for v in rows[1][1:])))


class Link:
    def __init__(self, procs, work, profile, congestion="cubic"):
        """congestion: the origin's TCP congestion control, which paces a download (cubic is
        Linux's default and most origins'; this machine's own default may differ)."""
        self.procs, self.profile, self.congestion = procs, profile, congestion
        self.dir = f"{work}/link-{profile.name}"
        os.makedirs(self.dir)
        self.holder = self.switch = self.filter = None
        self.hosts_mounted = False

    # -- start and stop ---------------------------------------------------------------------
    def start(self):
        try:
            self._start()
        except BaseException:
            self.stop()
            raise

    def _start(self):
        own_ns = os.readlink("/proc/self/ns/net")
        self.holder = self.procs.start(["unshare", "--net", "sleep", "infinity"],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        self._wait(lambda: self._ns_of(self.holder.pid) not in (None, own_ns), "the origin namespace")
        sock = f"{self.dir}/switch"
        self.switch = self._start_logged("vde_switch", self.in_origin(
            ["vde_switch", "--hub", "--tap", ORIGIN_TAP, "--sock", sock]))
        self._wait(lambda: os.path.exists(f"{sock}/ctl"), "vde_switch's socket")
        options = self.profile.wirefilter_options()
        if os.environ.get("QUORVANE_LINK_OPTIONS"):  # experiments: wirefilter's options by hand
            options = os.environ["QUORVANE_LINK_OPTIONS"].split()
        self.filter = self._start_logged("wirefilter", ["wirefilter", "-v", f"{sock}:tap://{CLIENT_TAP}"]
                                         + options)
        self._wait(lambda: has_device(CLIENT_TAP), "wirefilter's tap")
        for ns in (self.in_origin, lambda argv: argv):
            self._run(ns(["ip", "link", "set", "lo", "up"]))
        self._run(self.in_origin(["ip", "addr", "add", f"{ORIGIN_ADDR}/{PREFIX}", "dev", ORIGIN_TAP]))
        self._run(self.in_origin(["ip", "link", "set", ORIGIN_TAP, "txqueuelen", TXQUEUE, "up"]))
        # Per route: a namespace may only pick the congestion controls that the host allows.
        self._run(self.in_origin(["ip", "route", "replace", f"{ORIGIN_ADDR.rsplit('.', 1)[0]}.0/{PREFIX}", "dev",
                                  ORIGIN_TAP, "src", ORIGIN_ADDR, "congctl", self.congestion]))
        self._run(["ip", "addr", "add", f"{CLIENT_ADDR}/{PREFIX}", "dev", CLIENT_TAP])
        self._run(["ip", "link", "set", CLIENT_TAP, "txqueuelen", TXQUEUE, "up"])
        self._mount_hosts()

    def stop(self):
        """Stops wirefilter, the hub and the namespace holder, each by its process id."""
        if self.hosts_mounted:
            subprocess.run(["umount", "/etc/hosts"], check=False)
            self.hosts_mounted = False
        for proc in (self.filter, self.switch, self.holder):
            if proc is None or proc.poll() is not None:
                if proc is not None:
                    self.procs.reaped(proc.pid)
                continue
            if proc.stdin:
                proc.stdin.close()  # the end of their input ends wirefilter and the hub
                try:
                    proc.wait(timeout=3)
                except subprocess.TimeoutExpired:
                    pass
            if proc.poll() is None:
                proc.kill()  # by its pid; the holder's end takes the origin's namespace with it
                proc.wait()
            self.procs.reaped(proc.pid)
        self.filter = self.switch = self.holder = None

    def in_origin(self, argv):
        return ["nsenter", "-t", str(self.holder.pid), "-n", "--"] + argv

    def _start_logged(self, name, argv):
        log = open(f"{self.dir}/{name}.log", "wb")
        proc = self.procs.start(argv, stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT)
        log.close()
        return proc

    def _mount_hosts(self):
        """The link variants' host name resolves to the origin, in this mount namespace only."""
        hosts = f"{self.dir}/hosts"
        with open(hosts, "w") as f:
            f.write(f"127.0.0.1 localhost\n::1 localhost\n{ORIGIN_ADDR} {ORIGIN_HOST}\n")
        self._run(["mount", "--bind", hosts, "/etc/hosts"])
        self.hosts_mounted = True

    def _run(self, argv):
        out = subprocess.run(argv, capture_output=True, text=True)
        if out.returncode != 0:
            raise LinkError(f"{' '.join(argv)}: {out.stderr.strip()}")

    def _wait(self, ready, what):
        deadline = time.monotonic() + 10
        while not ready():
            for proc in (self.holder, self.switch, self.filter):
                if proc is not None and proc.poll() is not None:
                    raise LinkError(f"{what}: {proc.args[0]} ended ({self.logs()})")
            if time.monotonic() > deadline:
                raise LinkError(f"{what} did not come up ({self.logs()})")
            time.sleep(0.02)

    @staticmethod
    def _ns_of(pid):
        try:
            return os.readlink(f"/proc/{pid}/ns/net")
        except OSError:
            return None

    def logs(self):
        text = []
        for name in ("vde_switch", "wirefilter"):
            path = f"{self.dir}/{name}.log"
            if os.path.exists(path):
                text.append(f"{name}: " + open(path, errors="replace").read()[-300:].strip())
        return "; ".join(text)

    # -- measurements -------------------------------------------------------------------------
    def origin_tcp(self):
        """The origin's TCP counters: the sender's retransmissions of a download."""
        return snmp_tcp(self.holder.pid)

    def round_trip(self, port=443, count=9):
        """Round trips (ms) as TCP connects take them: SYN to SYN-ACK, one round trip each."""
        times = []
        for _ in range(count + 1):
            start = time.perf_counter()
            with socket.create_connection((ORIGIN_ADDR, port), timeout=10):
                times.append((time.perf_counter() - start) * 1000)
            time.sleep(0.05)
        return times[1:]  # the first also waits for ARP

    def one_stream(self, url, ca_pem):
        """Bandwidth (Mbit/s) of one curl stream of url, for at most PROBE_SECONDS."""
        before = self.origin_tcp()
        out = subprocess.run(["curl", "-q", "-sS", "--cacert", ca_pem, "-o", "/dev/null", "--max-time",
                              str(PROBE_SECONDS), "-w", "%{speed_download} %{size_download} %{time_total}", url],
                             capture_output=True, text=True)
        after = self.origin_tcp()
        try:
            speed, size, total = (float(x) for x in out.stdout.split())
        except ValueError:
            raise LinkError(f"the bandwidth probe failed: {out.stderr.strip()}")
        retrans = after["RetransSegs"] - before["RetransSegs"]
        sent = max(1, after["OutSegs"] - before["OutSegs"])
        return {"mbit": speed * 8 / 1e6, "bytes": size, "seconds": total, "retrans_pct": 100 * retrans / sent}

    def verify(self, url, ca_pem):
        rtts = self.round_trip()
        stream = self.one_stream(url, ca_pem)
        return {"congestion": self.congestion, "rtt_ms": statistics.median(rtts), "rtt_min_ms": min(rtts), "rtt_max_ms": max(rtts),
                "stream_mbit": stream["mbit"], "stream_bytes": stream["bytes"],
                "stream_seconds": stream["seconds"], "stream_retrans_pct": stream["retrans_pct"]}


def describe_verification(profile, v):
    return (f"profile {profile.name} ({profile.text}: {profile.describe()}; origin's TCP: "
            f"{v.get('congestion', 'bbr')}): measured round trip "
            f"{v['rtt_ms']:.1f} ms [{v['rtt_min_ms']:.1f}–{v['rtt_max_ms']:.1f}] (TCP connect, 9 times), "
            f"one curl stream {v['stream_mbit']:.1f} Mbit/s ({100 * v['stream_mbit'] / profile.mbit:.0f} % of "
            f"the link; {v['stream_bytes'] / 2**20:.0f} MiB in {v['stream_seconds']:.1f} s, "
            f"{v['stream_retrans_pct']:.2f} % of segments retransmitted)")
