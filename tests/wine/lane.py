"""The Wine download lane: the end-to-end scenarios of tests/e2e on the Windows build under Wine,
against the same test origin, with the same helpers and tables.

Wine's crypt32 reads only the host's CA bundle and Wine resolves names through the host, so the
lane runs in private network and mount namespaces (the ctest entry starts pytest under
`unshare --net --mount`): there the bundle with the test CA appended is bound over the host's,
a hosts file maps the download host to 127.0.0.1, and the origin listens on 127.0.0.1:443. The
prefix's wineserver starts inside, since Wine's sockets are made by it.

The programs are the test-only variants wine-<name> (tests/wine/variants/): the same settings as
the Linux variant <name>, with Wine's stand-in for the prefix user read as Administrators.

Where Wine and the POSIX platform report a failure under different codes, WINE_KNOWN_CODES says so; every
other code, each progress line and status.txt must be the same. Standard output ends its lines
in CR LF (text mode, as on Windows); status.txt in a bare LF.
"""
import os
import shutil
import subprocess
import sys
import threading
import uuid
from pathlib import Path

import pytest

TESTS_DIR = Path(__file__).resolve().parents[1]
WINDOWS_BUILD = Path(os.environ.get("QUORVANE_BUILD_DIR", TESTS_DIR.parent / "build" / "windows"))
for folder in (TESTS_DIR / "e2e", TESTS_DIR / "server"):
    if str(folder) not in sys.path:
        sys.path.insert(0, str(folder))

from origin import DEFAULT_LAST_MODIFIED, Origin  # noqa: E402
from pki import RSA_KEY  # noqa: E402
from support.download_run import RUN_TIMEOUT, CacheDir, Running  # noqa: E402
from support.download_scenario import ETAG, Scenario  # noqa: E402
from support.installer_client import client_driver  # noqa: E402
from support.stand_in import run_stand_in  # noqa: E402
from support.required import unavailable  # noqa: E402
from support.variants import load_variant  # noqa: E402
from test_tls_matrix import ETAG as MATRIX_ETAG, MatrixPki  # noqa: E402
from wine_start import check_started  # noqa: E402

# The POSIX platform's code -> Wine's, for the same failure.
WINE_KNOWN_CODES = {
    12030: 38,     # a body cut short: ERROR_HANDLE_EOF where the POSIX platform says ERROR_WINHTTP_CONNECTION_ERROR
    12175: 12157,  # a refused certificate: ERROR_WINHTTP_SECURE_CHANNEL_ERROR, not ..._SECURE_FAILURE
    12002: 10060,  # a read past the receive timeout: WSAETIMEDOUT, not ERROR_WINHTTP_TIMEOUT
}

INSTALLER_SIDE = WINDOWS_BUILD / "wine" / "installer_side.exe"
# Built with the lane's qf-small program: it starts that one only, read through the same reader.
INSTALLER_CLIENT = WINDOWS_BUILD / "quorvane-installer-client-wine-qf-small.exe"
# Built with the stand-in fetcher, which lists the handles its caller gave it.
STAND_IN_CLIENT = WINDOWS_BUILD / "quorvane-installer-client-stand-in.exe"
STAND_IN = WINDOWS_BUILD / "wine" / "stand_in_fetcher.exe"
# Where the client starts it from: drive C: of the prefix, whose folders Wine derives from their
# Unix modes (the host's folders above the prefix, /tmp among them, are no part of the chain).
INSTALLED_FETCHER = "C:\\Program Files\\Quorvane\\quorvane-fetch.exe"
HOSTS = "127.0.0.1 localhost\n::1 localhost\n127.0.0.1 {host}\n"
HOST_BUNDLE = Path("/etc/ssl/certs/ca-certificates.crt")
HOSTS_FILE = Path("/etc/hosts")


def in_private_namespaces():
    """True when this process runs in other network and mount namespaces than the ones
    in_private_namespaces.py started from."""
    outer = os.environ.get("QUORVANE_OUTER_NAMESPACES", "").split()
    inner = [os.readlink(f"/proc/self/ns/{kind}") for kind in ("net", "mnt")]
    return len(outer) == 2 and all(a != b for a, b in zip(outer, inner))


def windows_path(path):
    """A host path as a Windows program under Wine names it (drive Z: is the host's root)."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def lane_variant(name):
    """The Wine lane's program with the settings of the Linux variant `name`."""
    return load_variant(str(WINDOWS_BUILD), "wine-" + name)


class WineRunning(Running):
    """A program of the lane's cache under Wine: a 1 is Wine's failure to start it (wine_start.py)."""

    def __init__(self, args, env, line_end):
        super().__init__(args, env, line_end)
        self.args, self.env = args, env

    def finish(self, timeout=RUN_TIMEOUT):
        result = super().finish(timeout)
        check_started(self.args, result.exit_code, result.stdout, result.stderr, self.env)
        return result


class WineCacheDir(CacheDir):
    """CacheDir on the Windows build under Wine: drive C: is the prefix's, the cancel event is held
    by installer_side.exe for the whole scenario (a Windows event lives only while a handle is
    open), and every program runs through `wine`."""

    line_end = b"\r\n"
    known_codes = WINE_KNOWN_CODES

    def __init__(self, wine, variant, reset="--manual"):
        """variant: a support.variants.Variant of the Windows build (lane_variant(name) for the
        lane's programs)."""
        self.wine = wine
        self.variant = variant
        self.size = variant.size
        self.digest = variant.digest
        self.payload = Path(variant.payload).read_bytes()
        self.drive = wine.drive_c
        program_data = self.drive / "ProgramData"
        shutil.rmtree(program_data / "Quorvane", ignore_errors=True)
        self._program_data_before = sorted(p.name for p in program_data.iterdir())
        self.path = program_data / "Quorvane" / "InstallerCache" / self.digest
        self.windows_path = "C:\\ProgramData\\Quorvane\\InstallerCache\\" + self.digest
        self.status_windows_path = self.windows_path + "\\status.txt"
        self.event_name = "Local\\QuorvaneDownloadCancel-" + uuid.uuid4().hex
        self.env = dict(wine.env)
        self._holders = {}
        self._event = None
        self.ctl("event", "create", self.event_name, reset)

    # ---- the installer's side --------------------------------------------------------------
    def ctl(self, area, verb, name, *options):
        assert area == "event" and name == self.event_name, (area, verb, name)
        if verb == "create":
            self._event = subprocess.Popen(["wine", str(INSTALLER_SIDE), "event", name, *options], env=self.env,
                                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self._expect(b"ready")
        else:
            self._event.stdin.write(verb.encode() + b"\n")
            self._event.stdin.flush()
            self._expect(b"ok")

    def _expect(self, word, timeout=60):
        said = []
        reader = threading.Thread(target=lambda: said.append(self._event.stdout.readline()), daemon=True)
        reader.start()
        reader.join(timeout)
        if not said or said[0].strip() != word:
            raise AssertionError(f"installer_side said {said!r}, not {word!r}")

    def hold(self, name, ms, share="none", access="read"):
        assert access == "read", "installer_side.exe holds files for reading only"
        held = subprocess.Popen(["wine", str(INSTALLER_SIDE), "hold", self.windows_path + "\\" + name,
                                 "--share", share, "--ms", str(ms)], env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._holders[name] = held
        return held

    def make_read_only(self, name):
        subprocess.run(["wine", str(INSTALLER_SIDE), "read-only", self.windows_path + "\\" + name], env=self.env,
                       check=True, capture_output=True, timeout=60)

    def start(self, args=None):
        return WineRunning(["wine", *(args or self.download_args())], self.env, self.line_end)

    def close(self):
        """Ends the event's holder (and with it the event) and any file holder still running."""
        for held in self._holders.values():
            if held.poll() is None:
                held.kill()
            held.wait()
        if self._event is not None:
            self._event.stdin.close()
            self._event.wait(60)
            self._event.stdout.close()
            self._event.stderr.close()

    # ---- the cache directory ---------------------------------------------------------------
    def outside(self):
        """What the runs left in ProgramData outside the cache directory's chain."""
        program_data = self.drive / "ProgramData"
        chain = {self.path.parent.parent, self.path.parent, self.path}
        found = [p for p in (program_data / "Quorvane").rglob("*") if p not in chain and self.path not in p.parents]
        added = sorted(set(p.name for p in program_data.iterdir()) - set(self._program_data_before) - {"Quorvane"})
        return sorted(str(p.relative_to(self.drive)) for p in found) + added


# ---- fixtures ------------------------------------------------------------------------------

class LanePki(MatrixPki):
    """The TLS matrix's certificates with RSA keys. Wine 8 refuses an ECDSA signature whose r or
    s is shorter than 32 bytes (DER writes such a number in fewer bytes), which P-256 test
    certificates have now and then: a certificate signed so was refused on every attempt (12157)
    while the POSIX platform and Windows accept it. RSA signatures have one length."""

    key_options = RSA_KEY


@pytest.fixture(scope="session")
def lane_pki(tmp_path_factory):
    """The test CA and every certificate the scenarios use (the TLS matrix's set holds them all)."""
    return LanePki(str(tmp_path_factory.mktemp("lane-pki")))


@pytest.fixture(scope="session")
def lane_network(lane_pki, tmp_path_factory):
    """Loopback up, the test CA trusted by Wine and the download host on 127.0.0.1, all inside
    this process's own namespaces; nothing outside them changes."""
    if not in_private_namespaces():
        unavailable("the Wine lane runs in private network and mount namespaces: "
                    "/usr/bin/python3 tests/wine/in_private_namespaces.py /usr/bin/python3 -m pytest ...")
    if not (WINDOWS_BUILD / "variants" / "wine-qf-small.json").exists():
        pytest.skip(f"the lane's variants are not built in {WINDOWS_BUILD}")
    directory = tmp_path_factory.mktemp("lane-network")
    bundle = directory / "ca-certificates.crt"
    bundle.write_bytes(HOST_BUNDLE.read_bytes() + Path(lane_pki.ca_file).read_bytes())
    hosts = directory / "hosts"
    hosts.write_text(HOSTS.format(host=lane_pki.host))
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    for source, target in ((bundle, HOST_BUNDLE), (hosts, HOSTS_FILE)):
        subprocess.run(["mount", "--bind", str(source), str(target)], check=True)
    yield
    for target in (HOSTS_FILE, HOST_BUNDLE):
        subprocess.run(["umount", str(target)], check=False)


@pytest.fixture(scope="session")
def lane(lane_network, wine):
    """The prefix, booted inside the lane's namespaces."""
    return wine


@pytest.fixture
def origin(lane, lane_pki):
    with Origin(lane_pki, port=443) as server:
        yield server


@pytest.fixture
def wine_cache(lane):
    """wine_cache(variant_name, reset, variant=None) -> a fresh WineCacheDir for the lane's program
    of that name (or for `variant`); closed at the end of the test."""
    made = []

    def make(name, reset="--manual", variant=None):
        cache = WineCacheDir(lane, variant or lane_variant(name), reset)
        made.append(cache)
        return cache

    yield make
    for cache in made:
        cache.close()


@pytest.fixture
def download(origin, wine_cache, tmp_path):
    """The `download` fixture of tests/e2e/support/download_scenario.py, on Wine."""
    def make(variant_name, faults=None, payload=None, reset="--manual"):
        cache = wine_cache(variant_name, reset)
        served = cache.variant.payload
        if payload is not None:
            served = tmp_path / f"served-{uuid.uuid4().hex}.7z"
            served.write_bytes(cache.other_payload() if payload == "other" else payload)
        origin.serve(str(served), url_path=cache.variant.url_path, etag=ETAG, last_modified=DEFAULT_LAST_MODIFIED)
        origin.script(faults or [])
        return Scenario(cache, origin, None, ETAG, DEFAULT_LAST_MODIFIED)

    return make


@pytest.fixture
def tls_origin(origin):
    return origin


@pytest.fixture
def scenario(origin, wine_cache):
    """The `scenario` fixture of tests/e2e/test_tls_matrix.py, on Wine (no connect_to: the
    download host is always the origin here)."""
    def make(name, connect_to=None, partial=0):
        assert connect_to is None, "rows that redirect connections stay on the Linux build"
        cache = wine_cache(name)
        origin.serve(cache.variant.payload, url_path=cache.variant.url_path, etag=MATRIX_ETAG,
                     last_modified=DEFAULT_LAST_MODIFIED)
        if partial:
            cache.plant("payload.part", cache.payload[:partial])
            cache.plant("validator.txt", MATRIX_ETAG.encode())
        return cache

    return make


@pytest.fixture
def cache(wine_cache):
    """The `cache` fixture of tests/e2e/test_cleanup.py, on Wine."""
    return wine_cache("qf-small")


@pytest.fixture
def client(wine_cache):
    """The `client` fixture of tests/e2e/test_installer_client.py, on Wine: the Windows build of
    the reference installer client drives the lane's program; it creates the event itself."""
    cache = wine_cache("qf-small")
    install_fetcher(cache.drive, cache.variant.program)
    return client_driver(["wine", str(INSTALLER_CLIENT), "--program", INSTALLED_FETCHER], cache.variant, cache.path,
                         cache.env, finished=check_started)


def install_fetcher(drive_c, program):
    """Copies program to INSTALLED_FETCHER in drive_c, in folders only their owner may change."""
    folder = Path(drive_c) / "Program Files" / "Quorvane"
    folder.mkdir(parents=True, exist_ok=True)
    for path in (Path(drive_c), folder.parent, folder):
        os.chmod(path, 0o755)
    shutil.copyfile(program, folder / "quorvane-fetch.exe")
    return folder / "quorvane-fetch.exe"


@pytest.fixture
def stand_in(wine_cache, tmp_path):
    """The `stand_in` fixture of tests/e2e/test_installer_client.py, on Wine: the Windows client
    built with the Windows stand-in runs it from where the fetcher goes. The client's own
    inheritable handles are its standard handles (Wine gives a program started from Linux
    inheritable ones)."""
    cache = wine_cache("qf-small")
    install_fetcher(cache.drive, STAND_IN)
    driver = client_driver(["wine", str(STAND_IN_CLIENT), "--program", INSTALLED_FETCHER], cache.variant,
                           cache.path, dict(cache.env))
    report = tmp_path / "handles.txt"
    return lambda lines=(), exit_code=0: run_stand_in(driver, report, windows_path(report), lines, exit_code)
