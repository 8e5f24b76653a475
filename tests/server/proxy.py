"""A CONNECT proxy for the tests: tunnels any host:443 to the test origin and records every
CONNECT request. Standard library only.

    with ConnectProxy(origin) as proxy:
        ... run the program with proxy.client_env() ...
        proxy.connects()   # [RecordedConnect(request_line="CONNECT downloads.quorvane.test:443 HTTP/1.1", ...)]
"""

import os
import select
import socket
import struct
from dataclasses import dataclass

from loopback_server import LoopbackServer
from origin import _parse_head, _read_head, _send_all, _wait_until_delivered, _without_proxy


@dataclass
class RecordedConnect:
    request_line: str
    method: str
    target: str
    headers: list
    status: int = 0      # what the proxy answered

    def header(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None


class ConnectProxy(LoopbackServer):
    """Tunnels CONNECT host:443 to `origin` (or to `upstream`, a (host, port) pair, if given)."""

    thread_name = "proxy"

    def __init__(self, origin=None, upstream=None, address="127.0.0.1"):
        super().__init__(address)
        self.origin = origin
        self.upstream = upstream
        self._connects = []

    def connects(self):
        """Every CONNECT (or other) request the proxy received, in order."""
        with self._lock:
            return list(self._connects)

    @property
    def url(self):
        return f"http://{self._address}:{self.port}"

    def client_env(self, base=None):
        """Environment for a program of ours that reaches the origin through this proxy."""
        env = _without_proxy(dict(os.environ if base is None else base))
        env["https_proxy"] = self.url
        if self.origin is not None:
            env["SSL_CERT_FILE"] = self.origin.pki.ca_file
        return env

    def _target(self):
        if self.upstream is not None:
            return self.upstream
        return (self.origin._address, self.origin.port)

    def _serve_connection(self, client, number):
        upstream = None
        try:
            client.settimeout(60)
            head, rest = _read_head(client, b"")
            if head is None:
                return
            parsed = _parse_head(head, 0)
            if parsed is None:
                return
            record = RecordedConnect(parsed.request_line, parsed.method, parsed.target, parsed.headers)
            with self._lock:
                self._connects.append(record)
            if parsed.method != "CONNECT":
                record.status = 405
                _send_all(client, b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                return
            if not parsed.target.endswith(":443"):
                record.status = 403
                _send_all(client, b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                return
            try:
                upstream = socket.create_connection(self._target(), timeout=10)
            except OSError:
                record.status = 502
                _send_all(client, b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            with self._lock:
                self._sockets.add(upstream)
            record.status = 200
            if not _send_all(client, b"HTTP/1.1 200 Connection established\r\n\r\n"):
                return
            if rest and not _send_all(upstream, rest):
                return
            self._relay(client, upstream)
        finally:
            for sock in (client, upstream):
                if sock is None:
                    continue
                with self._lock:
                    self._sockets.discard(sock)
                try:
                    sock.close()
                except OSError:
                    pass

    def _relay(self, client, upstream):
        peers = {client: upstream, upstream: client}
        open_reads = {client, upstream}
        while open_reads and not self._stopping.is_set():
            readable, _, _ = select.select(list(open_reads), [], [], 1.0)
            for sock in readable:
                try:
                    data = sock.recv(262144)
                except ConnectionResetError:
                    # A reset goes on as a reset (closed plainly, it would read as a clean end),
                    # once the other side holds what was relayed before it.
                    _wait_until_delivered(peers[sock], self._stopping)
                    peers[sock].setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    return
                except OSError:
                    data = b""
                if not data:
                    open_reads.discard(sock)
                    try:
                        peers[sock].shutdown(socket.SHUT_WR)
                    except OSError:
                        pass
                    continue
                if not _send_all(peers[sock], data):
                    return
