"""Test certificates, made with the openssl command when the tests start.

A TestPki holds a test CA (the trust anchor that tests hand to the program through
SSL_CERT_FILE), a certificate for the download host signed by it, one for another name signed
by it, and one for the download host signed by a CA that nobody trusts.
"""

import os
import subprocess
from dataclasses import dataclass

DOWNLOAD_HOST = "downloads.quorvane.test"


@dataclass(frozen=True)
class CertPair:
    cert: str
    key: str


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


# P-256 keys by default; TestPki.key_options chooses others.
EC_KEY = ("-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1")
RSA_KEY = ("-newkey", "rsa:2048")


def _make_ca(directory, name, key_options=EC_KEY):
    key = os.path.join(directory, f"{name}.key")
    cert = os.path.join(directory, f"{name}.pem")
    _openssl("req", "-x509", *key_options, "-nodes",
             "-keyout", key, "-out", cert, "-days", "2", "-subj", f"/CN={name}",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=directory)
    return CertPair(cert, key)


def _make_leaf(directory, name, host, ca, key_options=EC_KEY):
    key = os.path.join(directory, f"{name}.key")
    csr = os.path.join(directory, f"{name}.csr")
    cert = os.path.join(directory, f"{name}.pem")
    ext = os.path.join(directory, f"{name}.ext")
    with open(ext, "w") as f:
        f.write(f"subjectAltName=DNS:{host}\nbasicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n")
    _openssl("req", "-new", *key_options, "-nodes",
             "-keyout", key, "-out", csr, "-subj", f"/CN={host}", cwd=directory)
    _openssl("x509", "-req", "-in", csr, "-CA", ca.cert, "-CAkey", ca.key, "-CAcreateserial",
             "-out", cert, "-days", "2", "-extfile", ext, cwd=directory)
    return CertPair(cert, key)


class TestPki:
    """Certificates under one directory; `ca_file` is the anchor to trust."""

    __test__ = False  # not a pytest test class
    key_options = EC_KEY

    def __init__(self, directory, host=DOWNLOAD_HOST):
        os.makedirs(directory, exist_ok=True)
        self.directory = directory
        self.host = host
        keys = self.key_options
        ca = _make_ca(directory, "test-ca", keys)
        stranger = _make_ca(directory, "untrusted-ca", keys)
        self.ca_file = ca.cert
        self.server = _make_leaf(directory, "server", host, ca, keys)
        self.wrong_name = _make_leaf(directory, "wrong-name", "other.quorvane.test", ca, keys)
        self.untrusted = _make_leaf(directory, "untrusted", host, stranger, keys)

    def pair(self, kind):
        """The certificate of kind "server", "wrong-name" or "untrusted"."""
        return {"server": self.server, "wrong-name": self.wrong_name, "untrusted": self.untrusted}[kind]
