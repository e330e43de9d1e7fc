#!/usr/bin/env python3
"""A fake of the web service for the client tests (standard library only).

Start:  fake_web_service.py [--tls CERT KEY]
It listens on 127.0.0.1 with a port chosen by the system and prints one
line "port N" on standard output once it accepts connections. It serves
the login, account and world routes under /api/ and records every request
there. It is driven through /_control/ (never recorded):

  POST /_control/reset            forget the recorded requests and the faults
                                  (state and sessions stay)
  POST /_control/state            merge {"users", "worlds", "details",
                                  "cookie_name"} into the state
  POST /_control/fault            {"route": "GET /api/worlds", "fault": F};
                                  F null removes the route's fault
  GET  /_control/requests         [{"method", "path", "headers": [[k, v]],
                                  "body"}] in arrival order

Faults F ("kind" and its members):
  respond         status, headers [[k, v]], body (text); exact answer
  stall           seconds: sleep before the answer head
  close_mid_body  length, send: announce length, send `send` bytes, close
  oversize_length length: announce it, send a little, close
  oversize_stream size: no length, stream `size` bytes, close
  json_of_size    size, with_length (default true): a JSON text of size bytes
A fault stays until it is removed or reset.
"""

import argparse
import copy
import json
import secrets
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEFAULT_STATE = {
    "users": {
        "author@example.test": {
            "password": "correct horse",
            "user": {"id": "u1", "display_name": "作者", "guest": False},
        }
    },
    "worlds": [],
    "details": {},
    "cookie_name": None,  # None: tessil_session, or tessil_session_http over plain http
}


class Service:
    def __init__(self, tls):
        self.lock = threading.Lock()
        self.tls = tls
        self.faults = {}
        self.requests = []

        self.state = copy.deepcopy(DEFAULT_STATE)
        self.sessions = {}
        self.big = {}

    def reset(self):
        with self.lock:
            self.faults = {}
            self.requests = []

    def cookie_name(self):
        if self.state["cookie_name"]:
            return self.state["cookie_name"]
        return "tessil_session" if self.tls else "tessil_session_http"

    def big_json(self, size):
        # An array of world-like objects padded with spaces to exactly `size`.
        if size not in self.big:
            parts = []
            total = 2
            i = 0
            while True:
                item = '{"id":"w%07d","name":"ワールド %d","can_edit":true}' % (i, i)
                extra = len(item.encode()) + (1 if parts else 0)
                if total + extra > size:
                    break
                parts.append(item)
                total += extra
                i += 1
            text = ("[" + ",".join(parts) + "]").encode()
            self.big[size] = text + b" " * (size - len(text))
        return self.big[size]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    @property
    def service(self):
        return self.server.service

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def send(self, status, body, headers=None, content_type="application/json"):
        data = body if isinstance(body, bytes) else body.encode()
        self.send_response(status)
        names = set()
        for k, v in headers or []:
            self.send_header(k, v)
            names.add(k.lower())
        if "content-type" not in names and content_type:
            self.send_header("Content-Type", content_type)
        if "content-length" not in names:
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def send_json(self, status, value, headers=None):
        self.send(status, json.dumps(value, ensure_ascii=False), headers)

    def handle_any(self):
        body = self.read_body()
        path = self.path
        if path.startswith("/_control/"):
            return self.control(path, body)
        route = self.command + " " + path.split("?", 1)[0]
        with self.service.lock:
            self.service.requests.append({
                "method": self.command,
                "path": path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("utf-8", "replace"),
            })
            fault = self.service.faults.get(route)
        if fault is not None:
            return self.fault(fault)
        return self.api(route, body)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = handle_any

    def do_HEAD(self):
        self.handle_any()

    def control(self, path, body):
        service = self.service
        if path == "/_control/reset":
            service.reset()
            return self.send_json(200, {"ok": True})
        if path == "/_control/state":
            with service.lock:
                service.state.update(json.loads(body or b"{}"))
            return self.send_json(200, {"ok": True})
        if path == "/_control/fault":
            spec = json.loads(body)
            with service.lock:
                if spec.get("fault") is None:
                    service.faults.pop(spec["route"], None)
                else:
                    service.faults[spec["route"]] = spec["fault"]
            return self.send_json(200, {"ok": True})
        if path == "/_control/requests":
            with service.lock:
                return self.send_json(200, list(service.requests))
        return self.send_json(404, {"error": {"code": "no_control"}})

    def fault(self, f):
        kind = f["kind"]
        if kind == "respond":
            return self.send(f.get("status", 200), f.get("body", ""), f.get("headers", []), content_type=None)
        if kind == "stall":
            time.sleep(f.get("seconds", 5))
            return self.send_json(200, {"late": True})
        if kind == "close_mid_body":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(f["length"]))
            self.end_headers()
            self.wfile.write(b"[" + b"1," * (f["send"] // 2))
            self.wfile.flush()
            self.close_connection = True
            return
        if kind == "oversize_length":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(f["length"]))
            self.end_headers()
            self.wfile.write(b"[")
            self.wfile.flush()
            self.close_connection = True
            return
        if kind == "oversize_stream":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Connection", "close")
            self.end_headers()
            remaining = f["size"]
            chunk = b" " * 65536
            try:
                while remaining > 0:
                    n = min(remaining, len(chunk))
                    self.wfile.write(chunk[:n])
                    remaining -= n
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass
            self.close_connection = True
            return
        if kind == "json_of_size":
            data = self.service.big_json(f["size"])
            if f.get("with_length", True):
                return self.send(200, data)
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
            self.close_connection = True
            return
        return self.send_json(500, {"error": {"code": "unknown_fault"}})

    def session_user(self):
        cookie = self.headers.get("Cookie") or ""
        name, _, value = cookie.partition("=")
        with self.service.lock:
            if name != self.service.cookie_name():
                return None
            return self.service.sessions.get(value)

    def api(self, route, body):
        service = self.service
        if route == "POST /api/auth/login":
            try:
                request = json.loads(body)
            except ValueError:
                return self.send_json(400, {"error": {"code": "bad_request", "message": "bad"}})
            with service.lock:
                account = service.state["users"].get(request.get("email"))
                ok = account is not None and account["password"] == request.get("password")
                if ok:
                    value = secrets.token_urlsafe(24)
                    csrf = secrets.token_urlsafe(24)
                    service.sessions[value] = account["user"]
                    name = service.cookie_name()
            if not ok:
                return self.send_json(401, {"error": {"code": "invalid_credentials", "message": "メールアドレスかパスワードが違います"}})
            cookie = "%s=%s; Path=/; HttpOnly; SameSite=Lax" % (name, value)
            return self.send_json(200, {"csrf_token": csrf, "user": account["user"]}, [("Set-Cookie", cookie)])
        user = self.session_user()
        if user is None:
            return self.send_json(401, {"error": {"code": "unauthorized", "message": "ログインしてください"}})
        if route == "GET /api/auth/me":
            return self.send_json(200, {"user": user})
        if route == "GET /api/worlds":
            with service.lock:
                return self.send_json(200, service.state["worlds"])
        if route.startswith("GET /api/worlds/"):
            world_id = route[len("GET /api/worlds/"):]
            with service.lock:
                detail = service.state["details"].get(world_id)
            if detail is None:
                return self.send_json(404, {"error": {"code": "not_found", "message": "ない"}})
            return self.send_json(200, detail)
        return self.send_json(404, {"error": {"code": "not_found", "message": "ない"}})


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.service = Service(bool(args.tls))
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        # The handshake happens in the handler thread, on the first read.
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print("port %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
