"""A TCP server on a loopback port (ephemeral unless given) that serves each accepted connection on a thread of
its own; the test origin and the CONNECT proxy are built on it. Standard library only."""

import socket
import threading


class LoopbackServer:
    """Start with `with` or start()/stop(). Subclasses implement _serve_connection(sock, number),
    where number is 1 for the first connection accepted, and so on."""

    thread_name = "server"

    def __init__(self, address="127.0.0.1", port=0):
        self._address = address
        self._port = port
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._connections = 0
        self._sockets = set()
        self._threads = []
        self._listener = None
        self.port = None

    def start(self):
        self._listener = socket.create_server((self._address, self._port), backlog=64)
        self.port = self._listener.getsockname()[1]
        self._start_thread(self._accept_loop, (), f"{self.thread_name}-accept")
        return self

    def stop(self):
        self._stopping.set()
        try:
            self._listener.shutdown(socket.SHUT_RDWR)  # wakes the blocked accept()
        except OSError:
            pass
        self._listener.close()
        with self._lock:
            sockets = list(self._sockets)
        for sock in sockets:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()
        for thread in self._threads:
            thread.join(timeout=5)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _serve_connection(self, sock, number):
        raise NotImplementedError

    def _start_thread(self, target, args, name):
        thread = threading.Thread(target=target, args=args, name=name, daemon=True)
        with self._lock:
            self._threads = [t for t in self._threads if t.is_alive()]
            self._threads.append(thread)
        thread.start()

    def _accept_loop(self):
        while not self._stopping.is_set():
            try:
                sock, _ = self._listener.accept()
            except OSError:
                return
            with self._lock:
                self._connections += 1
                number = self._connections
                self._sockets.add(sock)
            self._start_thread(self._serve_connection, (sock, number), f"{self.thread_name}-conn-{number}")
