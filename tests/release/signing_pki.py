"""A throwaway code-signing PKI made with the openssl command for one test session: a CA, a
code-signing certificate in a password-protected PKCS#12 file, a time-stamping certificate, and
a loopback RFC 3161 time-stamping service answered by `openssl ts -reply`."""
import os
import subprocess
import tempfile
import threading
from dataclasses import dataclass
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

TIMEOUT = 120


def openssl(*args: str, cwd: Path) -> None:
    done = subprocess.run(["openssl", *args], cwd=cwd, capture_output=True, text=True,
                          timeout=TIMEOUT)
    assert done.returncode == 0, f"openssl {' '.join(args)}:\n{done.stderr}"


@dataclass
class SigningPki:
    directory: Path
    password: str

    ca = property(lambda self: self.directory / "ca.pem")
    signer_certificate = property(lambda self: self.directory / "signer.pem")
    signer_key = property(lambda self: self.directory / "signer.key")
    pkcs12 = property(lambda self: self.directory / "signer.p12")
    password_file = property(lambda self: self.directory / "password.txt")
    timestamp_certificate = property(lambda self: self.directory / "tsa.pem")
    timestamp_key = property(lambda self: self.directory / "tsa.key")


def issue(directory: Path, name: str, subject: str, extensions: str) -> None:
    """A 2048-bit RSA key and a certificate for it, issued by the CA, valid for two days."""
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.csr",
            "-subj", subject, cwd=directory)
    (directory / f"{name}.ext").write_text(extensions)
    openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-sha256", "-extfile", f"{name}.ext",
            "-out", f"{name}.pem", cwd=directory)


def make_test_pki(directory: Path, password: str) -> SigningPki:
    directory.mkdir(parents=True, exist_ok=True)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "2", "-sha256", "-subj", "/CN=Quorvane Release Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=directory)
    issue(directory, "signer", "/CN=Quorvane Release Test Signer/O=Quorvane",
          "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
          "extendedKeyUsage=codeSigning\n")
    issue(directory, "tsa", "/CN=Quorvane Release Test Time Stamping",
          "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
          "extendedKeyUsage=critical,timeStamping\n")
    pki = SigningPki(directory, password)
    # As a password manager would write it: one line.
    pki.password_file.write_text(password + "\n")
    pki.password_file.chmod(0o600)
    openssl("pkcs12", "-export", "-inkey", "signer.key", "-in", "signer.pem", "-certfile", "ca.pem",
            "-passout", f"file:{pki.password_file}", "-out", "signer.p12", cwd=directory)
    return pki


class TimestampAuthority:
    """An RFC 3161 service on an ephemeral loopback port, signing with the PKI's TSA key."""

    def __init__(self, pki: SigningPki):
        self.requests = 0
        config = pki.directory / "tsa.cnf"
        (pki.directory / "tsa.serial").write_text("01\n")
        config.write_text(f"""[ tsa ]
default_tsa = test_tsa
[ test_tsa ]
serial = {pki.directory / "tsa.serial"}
signer_cert = {pki.timestamp_certificate}
signer_key = {pki.timestamp_key}
certs = {pki.ca}
signer_digest = sha256
default_policy = 1.3.6.1.4.1.55555.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
""")
        authority = self

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with tempfile.TemporaryDirectory() as work:
                    Path(work, "query.tsq").write_bytes(query)
                    done = subprocess.run(["openssl", "ts", "-reply", "-config", str(config),
                                           "-queryfile", "query.tsq", "-out", "reply.tsr"],
                                          cwd=work, capture_output=True, timeout=TIMEOUT)
                    reply = Path(work, "reply.tsr").read_bytes() if done.returncode == 0 else b""
                if not reply:
                    self.send_error(500)
                    return
                authority.requests += 1
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self.server.server_address[1]}/"

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


SOFTHSM_MODULE = Path("/usr/lib/softhsm/libsofthsm2.so")


@dataclass
class SoftToken:
    """The PKI's signing key on a fresh SoftHSM token; env points SoftHSM at that token."""
    module: Path
    key_uri: str
    pin_file: Path
    env: dict


def make_soft_token(pki: SigningPki, directory: Path, pin: str) -> SoftToken:
    (directory / "tokens").mkdir(parents=True)
    config = directory / "softhsm2.conf"
    config.write_text(f"directories.tokendir = {directory / 'tokens'}\nobjectstore.backend = file\n"
                      "log.level = ERROR\n")
    env = {"SOFTHSM2_CONF": str(config)}
    run_env = {**os.environ, **env}

    def util(*args: str) -> None:
        done = subprocess.run(["softhsm2-util", *args], cwd=directory, env=run_env,
                              capture_output=True, text=True, timeout=TIMEOUT)
        assert done.returncode == 0, f"softhsm2-util {' '.join(args)}:\n{done.stdout}{done.stderr}"

    util("--init-token", "--free", "--label", "quorvane-release", "--pin", pin,
         "--so-pin", pin + "0")
    openssl("pkcs8", "-topk8", "-nocrypt", "-in", str(pki.signer_key), "-out", "signer.p8",
            cwd=directory)
    util("--import", "signer.p8", "--token", "quorvane-release", "--label", "signer", "--id", "01",
         "--pin", pin)
    (directory / "signer.p8").unlink()
    pin_file = directory / "pin.txt"
    pin_file.write_text(pin + "\n")
    pin_file.chmod(0o600)
    return SoftToken(SOFTHSM_MODULE, "pkcs11:token=quorvane-release;object=signer;type=private",
                     pin_file, env)
