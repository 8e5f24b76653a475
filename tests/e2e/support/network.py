"""Loopback helpers."""

import socket


def unused_loopback_port():
    """A loopback port that was free a moment ago; nothing listens on it."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]
