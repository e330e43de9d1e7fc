#!/usr/bin/env python3
"""A fake release host for the updater tests (standard library and openssl).

Start:  fake_release_host.py ROOT [NAME]
It makes a test CA and a certificate for NAME (default tessil.example) in
ROOT/tls with the openssl tool, listens over HTTPS on 127.0.0.1 with a port
chosen by the system and prints "port N" once it accepts connections. The
client reaches it through a connection mapping, so addresses keep NAME.

GET /PATH answers the file ROOT/files/PATH. Each request path is appended
to ROOT/requests.log. ROOT/faults.json, read at every request, maps a path
to a fault:
  {"kind": "status", "status": 302, "location": "..."}  that answer, no body
  {"kind": "stall", "seconds": S}       sleep before the answer head
  {"kind": "cut"}                       announce the length, send half, close
  {"kind": "no_length"}                 no Content-Length, close at the end
  {"kind": "wrong_length", "extra": N}  announce N bytes more than sent
  {"kind": "announce", "length": N}     announce N, send a few bytes, close
  {"kind": "stream", "size": N}         no length, N zero bytes, close
  {"kind": "chunks", "size": B, "interval_ms": T, "length": bool}
                                        the file in B-byte pieces, T apart
  {"kind": "pause", "after": N, "seconds": S}
                                        announce the length, send N bytes,
                                        sleep S, send the rest
"""

import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = sys.argv[1]
NAME = sys.argv[2] if len(sys.argv) > 2 else "tessil.example"
LOG_LOCK = threading.Lock()


def make_tls(folder):
    os.makedirs(folder, exist_ok=True)
    ca_key, ca_pem = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, pem = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\n" % NAME)
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=release test CA",
                    "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                    "-keyout", ca_key, "-out", ca_pem], **quiet)
    subprocess.run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-subj", "/CN=" + NAME, "-keyout", key, "-out", csr], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-days", "2", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key,
                    "-CAcreateserial", "-extfile", ext, "-out", pem], **quiet)
    return pem, key


def fault_for(path):
    try:
        with open(os.path.join(ROOT, "faults.json")) as f:
            return json.load(f).get(path)
    except (OSError, ValueError):
        return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def head(self, status, length=None, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Connection", "close")
        if length is not None:
            self.send_header("Content-Length", str(length))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()

    def do_GET(self):
        path = self.path
        with LOG_LOCK, open(os.path.join(ROOT, "requests.log"), "a") as f:
            f.write(path + "\n")
        fault = fault_for(path) or {}
        kind = fault.get("kind")
        self.close_connection = True
        if kind == "status":
            extra = [("Location", fault["location"])] if "location" in fault else []
            self.head(fault["status"], 0, extra)
            return
        if kind == "stream":
            self.head(200)
            left = fault["size"]
            block = bytes(1 << 20)
            while left > 0:
                n = min(left, len(block))
                self.wfile.write(block[:n])
                left -= n
            return
        if kind == "announce":
            self.head(200, fault["length"])
            self.wfile.write(b"x" * 16)
            return
        if kind == "stall":
            time.sleep(fault["seconds"])
        file = os.path.join(ROOT, "files", path.lstrip("/"))
        try:
            with open(file, "rb") as f:
                body = f.read()
        except OSError:
            self.head(404, 0)
            return
        if kind == "cut":
            self.head(200, len(body))
            self.wfile.write(body[: len(body) // 2])
        elif kind == "no_length":
            self.head(200)
            self.wfile.write(body)
        elif kind == "wrong_length":
            self.head(200, len(body) + fault.get("extra", 10))
            self.wfile.write(body)
        elif kind == "chunks":
            self.head(200, len(body) if fault.get("length", True) else None)
            size = fault["size"]
            for at in range(0, len(body), size):
                self.wfile.write(body[at:at + size])
                self.wfile.flush()
                time.sleep(fault["interval_ms"] / 1000.0)
        elif kind == "pause":
            self.head(200, len(body))
            self.wfile.write(body[: fault["after"]])
            self.wfile.flush()
            time.sleep(fault["seconds"])
            self.wfile.write(body[fault["after"]:])
        else:
            self.head(200, len(body))
            self.wfile.write(body)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


def main():
    pem, key = make_tls(os.path.join(ROOT, "tls"))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(pem, key)
    server = Server(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
