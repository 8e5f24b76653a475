"""nginx as the download host: a real server that nobody here wrote, with its own Range, If-Range
and ETag handling, on an ephemeral loopback port behind the CONNECT proxy.

    with NginxOrigin(tmp_path, test_pki) as server:
        server.serve(payload_path, url_path)
        proxy = ConnectProxy(upstream=server.address)
        server.requests()   # [(status, range, if_range)] from its access log
"""
import os
import shutil
import socket
import subprocess
import time

from support.network import unused_loopback_port

CONF = """\
daemon off;
master_process off;
worker_processes 1;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log warn;
events {{ worker_connections 64; }}
http {{
    log_format quorvane escape=none '$status\\t$http_range\\t$http_if_range';
    access_log {prefix}/access.log quorvane;
    client_body_temp_path {prefix}/temp;
    proxy_temp_path {prefix}/temp;
    fastcgi_temp_path {prefix}/temp;
    uwsgi_temp_path {prefix}/temp;
    scgi_temp_path {prefix}/temp;
    default_type application/octet-stream;
    etag on;
    server {{
        listen 127.0.0.1:{port} ssl;
        server_name {host};
        ssl_certificate {cert};
        ssl_certificate_key {key};
        ssl_protocols TLSv1.2;
        root {prefix}/www;
    }}
}}
"""


class NginxOrigin:
    def __init__(self, directory, pki):
        self.prefix = os.path.join(str(directory), "nginx")
        self.pki = pki
        self.port = unused_loopback_port()
        self.address = ("127.0.0.1", self.port)
        self.process = None

    def __enter__(self):
        for sub in ("www", "temp"):
            os.makedirs(os.path.join(self.prefix, sub), exist_ok=True)
        pair = self.pki.pair("server")
        with open(os.path.join(self.prefix, "nginx.conf"), "w") as f:
            f.write(CONF.format(prefix=self.prefix, port=self.port, host=self.pki.host, cert=pair.cert, key=pair.key))
        self.process = subprocess.Popen(["nginx", "-p", self.prefix, "-c", os.path.join(self.prefix, "nginx.conf"),
                                         "-e", os.path.join(self.prefix, "error.log")],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while True:
            if self.process.poll() is not None:
                raise RuntimeError("nginx ended at start: " + open(os.path.join(self.prefix, "error.log")).read())
            try:
                socket.create_connection(self.address, timeout=1).close()
                return self
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def __exit__(self, *exc):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def serve(self, payload_path, url_path):
        target = os.path.join(self.prefix, "www", url_path.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(payload_path, target)

    def requests(self):
        """(status, Range, If-Range) of every request so far; empty where a header was absent."""
        time.sleep(0.05)  # nginx writes the log line just after the response
        with open(os.path.join(self.prefix, "access.log")) as f:
            return [tuple(line.rstrip("\n").split("\t")) for line in f if line.strip()]
