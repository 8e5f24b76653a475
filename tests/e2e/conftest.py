"""Shared fixtures of the end-to-end tests.

    origin        a fresh HTTPS test origin on an ephemeral loopback port (tests/server/origin.py)
    proxy         a CONNECT proxy in front of that origin (tests/server/proxy.py)
    test_pki      the test CA and certificates, made once per test run with openssl
    build_dir     the build directory (QUORVANE_BUILD_DIR)
    variant       variant("qf-small") -> the settings of a program variant (program, payload, host,
                  digest, size)
    closed_port   a loopback port on which nothing listens

Every program that a scenario starts runs with the POSIX platform's handle check (W32_HANDLE_CHECK=1):
one that leaves more open at exit than the lock file and the cancel event fails with exit code 86
and says so on stderr. W32_HANDLE_CHECK=0 in the environment turns it off.

See tests/server/README.md for the origin's and the proxy's interface.
"""

import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "server"))
sys.path.insert(0, os.path.dirname(__file__))

from origin import Origin  # noqa: E402
from pki import TestPki  # noqa: E402
from proxy import ConnectProxy  # noqa: E402
from support.variants import load_variant  # noqa: E402
from support.network import unused_loopback_port  # noqa: E402

os.environ.setdefault("W32_HANDLE_CHECK", "1")


@pytest.fixture(scope="session")
def build_dir():
    path = os.environ.get("QUORVANE_BUILD_DIR")
    if not path:
        pytest.fail("QUORVANE_BUILD_DIR is not set: name the build directory, e.g. QUORVANE_BUILD_DIR=build/linux")
    return path


@pytest.fixture(scope="session")
def variant(build_dir):
    return lambda name: load_variant(build_dir, name)


@pytest.fixture(scope="session")
def test_pki(tmp_path_factory):
    return TestPki(str(tmp_path_factory.mktemp("pki")))


@pytest.fixture
def origin(test_pki):
    with Origin(test_pki) as server:
        yield server


@pytest.fixture
def proxy(origin):
    with ConnectProxy(origin) as server:
        yield server


@pytest.fixture
def closed_port():
    return unused_loopback_port()
