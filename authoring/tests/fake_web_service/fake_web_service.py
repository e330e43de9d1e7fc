#!/usr/bin/env python3
"""A fake of the web service for the client tests (standard library only).

Start:  fake_web_service.py [--tls CERT KEY]
It listens on 127.0.0.1 with ports chosen by the system and prints one
line "port N other M" on standard output once it accepts connections; M is
a second listener of the same service that stands for another host (the
storage locations it hands out). It serves the login, account, world,
archive upload, import, export and job routes under /api/, and storage
under /storage/ (no login), and records every request there (bodies over
64 KiB as "<N bytes>"; multipart bodies also as "parts": [[name, file
name or null, size]]). It is driven through /_control/ (never recorded):

  POST /_control/reset            forget the recorded requests and the faults
                                  (state and sessions stay)
  POST /_control/state            merge {"users", "worlds", "details",
                                  "cookie_name"} into the state
  POST /_control/fault            {"route": "GET /api/worlds", "fault": F};
                                  F null removes the route's fault
  GET  /_control/requests         [{"method", "path", "headers": [[k, v]],
                                  "body", "parts"}] in arrival order
  POST /_control/release          let a held transfer go on
  GET  /_control/uploads          {upload id: size} of the stored uploads

State members of the archive routes:
  upload_location  "relative" (default): /storage/upload on this listener;
                   "other": the same path on the other listener; any other
                   text is handed out as it is
  upload_fields    the "fields" of a destination answer ({"key": upload id,
                   "policy": "p"} by default)
  archives         {version id: path of a ZIP} served by the export jobs
  preview          the answer of POST /api/exports/preview (default: no
                   assets and a token)
  job_plan         the statuses a job goes through, one per query
                   (default ["complete"]); the last one stays
  job_resource_id  the "resource_id" of jobs (default: the requested world)
  download         "direct" (default), "redirect" (307 to /storage/), or
                   "redirect_other" (307 to the other listener)
An import stores the uploaded ZIP as a new version (new worlds are "w-newN")
and answers {world, version, operation_id, result: {version: {world_id}}};
its status query answers the same, 404 for an operation never stored. An
import whose expected_latest_version_id is not the world's newest (or
"none") answers 409.

Faults F ("kind" and its members):
  respond         status, headers [[k, v]], body (text); exact answer
  stall           seconds: sleep before the answer head
  close_mid_body  length, send: announce length, send `send` bytes, close
  oversize_length length: announce it, send a little, close
  oversize_stream size: no length, stream `size` bytes, close
  json_of_size    size, with_length (default true): a JSON text of size bytes
  close_after_body  read the request body, then close without an answer
  close_after_work  do what the route does (an import is stored), then
                  close without an answer
  hold_body       at: read `at` bytes of the request body, wait for
                  /_control/release, then answer as usual
  hold_download   at: of a ZIP download, send `at` bytes, wait for release
  discard_body    read the request body in blocks without keeping it, then
                  answer 200 {"received": N} (large transfers)
A fault stays until it is removed or reset.
"""

import argparse
import copy
import email.parser
import email.policy
import json
import os
import tempfile
import secrets
import shutil
import signal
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
    "upload_location": "relative",
    "upload_fields": None,
    "archives": {},
    "preview": None,
    "job_plan": ["complete"],
    "job_resource_id": None,
    "download": "direct",
}

RECORDED_BODY_LIMIT = 65536


def parse_form(content_type, body):
    """The parts of a multipart/form-data body, read by the email package:
    [(name, file name or None, bytes)] in order."""
    head = ("Content-Type: %s\r\nMIME-Version: 1.0\r\n\r\n" % content_type).encode()
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
    if not message.is_multipart():
        return None
    parts = []
    for part in message.iter_parts():
        disposition = part.get("Content-Disposition", "")
        params = dict(part["Content-Disposition"].params) if disposition else {}
        parts.append((params.get("name"), params.get("filename"), part.get_payload(decode=True) or b"",
                      part.get_content_type()))
    return parts


def is_archive_route(route):
    method, _, path = route.partition(" ")
    if path in ("/api/archive-uploads", "/api/imports/zip/sync", "/api/exports/preview", "/api/exports"):
        return True
    return path.startswith("/api/jobs/") or path.startswith("/api/imports/zip/sync/") or (
        path.startswith("/api/worlds/") and "/imports/zip/sync" in path)


class Service:
    def __init__(self, tls):
        self.lock = threading.Lock()
        self.tls = tls
        self.faults = {}
        self.requests = []

        self.state = copy.deepcopy(DEFAULT_STATE)
        self.sessions = {}
        self.big = {}
        self.release = threading.Event()
        self.folder = tempfile.mkdtemp(prefix="fake-web-service-")
        self.uploads = {}      # upload id -> file path
        self.stored = {}       # version id -> file path
        self.operations = {}   # (target or "", operation id) -> answer
        self.jobs = {}
        self.counter = 0
        self.other_port = 0

    def next_id(self):
        self.counter += 1
        return self.counter

    def save_bytes(self, data):
        fd, path = tempfile.mkstemp(dir=self.folder, suffix=".zip")
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        return path

    def reset(self):
        with self.lock:
            self.faults = {}
            self.requests = []
            self.release.clear()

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

    def read_body(self, hold_at=None):
        length = int(self.headers.get("Content-Length") or 0)
        if not length:
            return b""
        if hold_at is None or hold_at >= length:
            return self.rfile.read(length)
        first = self.rfile.read(hold_at)
        self.service.release.wait(60)
        return first + self.rfile.read(length - hold_at)

    def send(self, status, body, headers=None, content_type="application/json"):
        if getattr(self, "mute", False):
            return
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
        path = self.path
        route = self.command + " " + path.split("?", 1)[0]
        with self.service.lock:
            fault = None if path.startswith("/_control/") else self.service.faults.get(route)
        hold_at = fault["at"] if fault is not None and fault["kind"] == "hold_body" else None
        if fault is not None and fault["kind"] == "discard_body":
            remaining = int(self.headers.get("Content-Length") or 0)
            received = 0
            while remaining > 0:
                block = self.rfile.read(min(remaining, 1 << 20))
                if not block:
                    break
                received += len(block)
                remaining -= len(block)
            with self.service.lock:
                self.service.requests.append({"method": self.command, "path": path, "headers": [],
                                              "body": "<%d bytes>" % received, "parts": None})
            return self.send_json(200, {"received": received})
        body = self.read_body(hold_at)
        if path.startswith("/_control/"):
            return self.control(path, body)
        self.form = None
        content_type = self.headers.get("Content-Type") or ""
        if content_type.startswith("multipart/form-data"):
            self.form = parse_form(content_type, body)
        with self.service.lock:
            self.service.requests.append({
                "method": self.command,
                "path": path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("utf-8", "replace") if len(body) <= RECORDED_BODY_LIMIT else "<%d bytes>" % len(body),
                "parts": None if self.form is None else [[n, f, len(d)] for n, f, d, _ in self.form],
            })
        self.mute = False
        if fault is not None and fault["kind"] == "close_after_work":
            self.mute = True
            self.api(route, body)
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if fault is not None and fault["kind"] not in ("hold_body", "hold_download"):
            return self.fault(fault)
        self.hold_download = fault["at"] if fault is not None and fault["kind"] == "hold_download" else None
        if path.startswith("/storage/"):
            return self.storage(route)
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
        if path == "/_control/release":
            service.release.set()
            return self.send_json(200, {"ok": True})
        if path == "/_control/uploads":
            with service.lock:
                return self.send_json(200, {k: os.path.getsize(v) for k, v in service.uploads.items()})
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
        if kind == "close_after_body":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        return self.send_json(500, {"error": {"code": "unknown_fault"}})

    # ---- archives ------------------------------------------------------------

    def form_text(self, name):
        for n, f, data, _ in self.form or []:
            if n == name and f is None:
                return data.decode("utf-8")
        return None

    def form_file(self):
        for n, f, data, content_type in self.form or []:
            if n == "file" and f is not None:
                return f, content_type, data
        return None

    def other_origin(self):
        scheme = "https" if self.service.tls else "http"
        host = "localhost" if self.service.tls else "127.0.0.1"
        return "%s://%s:%d" % (scheme, host, self.service.other_port)

    def send_file(self, path):
        size = os.path.getsize(path)
        self.send_response(200)
        self.send_header("Content-Type", "application/zip")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        sent = 0
        try:
            with open(path, "rb") as f:
                while True:
                    chunk = f.read(131072)
                    if not chunk:
                        break
                    if self.hold_download is not None and sent <= self.hold_download < sent + len(chunk):
                        cut = self.hold_download - sent
                        self.wfile.write(chunk[:cut])
                        self.wfile.flush()
                        self.service.release.wait(60)
                        chunk = chunk[cut:]
                        sent += cut
                    self.wfile.write(chunk)
                    sent += len(chunk)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    def storage(self, route):
        service = self.service
        if route == "POST /storage/upload":
            key = self.form_text("key")
            upload = self.form_file()
            names = [n for n, _, _, _ in self.form or []]
            if key is None or upload is None or names[-1] != "file":
                return self.send_json(400, {"error": {"code": "bad_form"}})
            path = service.save_bytes(upload[2])
            with service.lock:
                service.uploads[key] = path
            return self.send(204, b"", content_type=None)
        if route.startswith("GET /storage/download/"):
            job_id = route[len("GET /storage/download/"):]
            with service.lock:
                job = service.jobs.get(job_id)
            if job is None or job["archive"] is None:
                return self.send_json(404, {"error": {"code": "not_found"}})
            return self.send_file(job["archive"])
        return self.send_json(404, {"error": {"code": "not_found"}})

    def world_detail(self, world_id):
        return self.service.state["details"].get(world_id)

    def import_zip(self, target):
        service = self.service
        operation = self.form_text("operation_id")
        name = self.form_text("name")
        upload_id = self.form_text("upload_id")
        upload = self.form_file()
        if not operation or name is None:
            return self.send_json(400, {"error": {"code": "bad_form"}})
        with service.lock:
            if upload is not None:
                path = service.save_bytes(upload[2])
            elif upload_id is not None and upload_id in service.uploads:
                path = service.uploads[upload_id]
            else:
                return self.send_json(400, {"error": {"code": "no_upload"}})
            if target is None:
                world_id = "w-new%d" % service.next_id()
                detail = {"id": world_id, "name": name, "created_at": 1, "can_edit": True,
                          "can_export": True, "versions": []}
                service.state["details"][world_id] = detail
                service.state["worlds"].append({"id": world_id, "name": name, "can_edit": True})
            else:
                detail = self.world_detail(target)
                if detail is None:
                    return self.send_json(404, {"error": {"code": "not_found"}})
                versions = detail.get("versions", [])
                newest = max(versions, key=lambda v: (v.get("created_at", 0), v["id"]))["id"] if versions else "none"
                if self.form_text("expected_latest_version_id") != newest:
                    return self.send_json(409, {"error": {"code": "version_conflict", "message": "競合"}})
                world_id = target
            number = service.next_id()
            version = {"id": "v-up%d" % number, "name": name, "created_at": 1000 + number}
            detail.setdefault("versions", []).append(version)
            service.stored[version["id"]] = path
            answer = {
                "world": {"id": world_id, "name": detail.get("name", ""), "created_at": detail.get("created_at", 0)},
                "version": version,
                "operation_id": operation,
                "result": {"version": {"world_id": world_id, "id": version["id"]}},
            }
            service.operations[(target or "", operation)] = answer
        return self.send_json(200, answer)

    def archive_api(self, route, body):
        """The archive routes; None when the route is not one of them."""
        service = self.service
        if route == "POST /api/archive-uploads":
            request = json.loads(body or b"{}")
            with service.lock:
                upload_id = "up%d" % service.next_id()
                location = service.state["upload_location"]
                fields = service.state["upload_fields"]
            if location == "relative":
                url = "/storage/upload"
            elif location == "other":
                url = self.other_origin() + "/storage/upload"
            else:
                url = location
            answer = {"upload_url": url, "id": upload_id,
                      "fields": fields if fields is not None else {"key": upload_id, "policy": "p"},
                      "bytes": request.get("bytes")}
            return self.send_json(200, answer)
        if route == "POST /api/imports/zip/sync":
            return self.import_zip(None)
        if route.startswith("POST /api/worlds/") and route.endswith("/imports/zip/sync"):
            return self.import_zip(route[len("POST /api/worlds/"):-len("/imports/zip/sync")])
        if route.startswith("GET /api/imports/zip/sync/") or (
                route.startswith("GET /api/worlds/") and "/imports/zip/sync/" in route):
            if route.startswith("GET /api/imports/zip/sync/"):
                key = ("", route[len("GET /api/imports/zip/sync/"):])
            else:
                rest = route[len("GET /api/worlds/"):]
                world, _, operation = rest.partition("/imports/zip/sync/")
                key = (world, operation)
            with service.lock:
                answer = service.operations.get(key)
            if answer is None:
                return self.send_json(404, {"error": {"code": "not_found"}})
            return self.send_json(200, answer)
        if route == "POST /api/exports/preview":
            with service.lock:
                preview = service.state["preview"]
            return self.send_json(200, preview if preview is not None else {"assets": [], "preview_token": "tok-1"})
        if route == "POST /api/exports":
            request = json.loads(body or b"{}")
            with service.lock:
                job_id = "job-%d" % service.next_id()
                version = request.get("version_id")
                archive = service.state["archives"].get(version) or service.stored.get(version)
                job = {"plan": list(service.state["job_plan"]), "index": 0, "archive": archive,
                       "resource": service.state["job_resource_id"] or request.get("resource_id"),
                       "request": request}
                service.jobs[job_id] = job
            return self.send_json(200, self.job_answer(job_id, job))
        if route.startswith("GET /api/jobs/"):
            rest = route[len("GET /api/jobs/"):]
            job_id, _, tail = rest.partition("/")
            with service.lock:
                job = service.jobs.get(job_id)
            if job is None:
                return self.send_json(404, {"error": {"code": "not_found"}})
            if tail == "download":
                mode = service.state["download"]
                if mode == "redirect":
                    return self.send(307, b"", [("Location", "/storage/download/" + job_id)], content_type=None)
                if mode == "redirect_other":
                    return self.send(307, b"", [("Location", self.other_origin() + "/storage/download/" + job_id)],
                                     content_type=None)
                if job["archive"] is None:
                    return self.send_json(404, {"error": {"code": "not_found"}})
                return self.send_file(job["archive"])
            with service.lock:
                job["index"] = min(job["index"] + 1, len(job["plan"]) - 1)
            return self.send_json(200, self.job_answer(job_id, job))
        return None

    def job_answer(self, job_id, job):
        return {"id": job_id, "status": job["plan"][job["index"]], "resource_id": job["resource"]}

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
        if route == "POST /api/auth/logout":
            _, _, value = (self.headers.get("Cookie") or "").partition("=")
            with service.lock:
                service.sessions.pop(value, None)
            return self.send_json(200, {})
        if route == "GET /api/worlds":
            with service.lock:
                return self.send_json(200, service.state["worlds"])
        if is_archive_route(route):
            return self.archive_api(route, body)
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
    service = Service(bool(args.tls))

    def stop(*_):
        shutil.rmtree(service.folder, ignore_errors=True)
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    servers = []
    for _ in range(2):
        server = Server(("127.0.0.1", 0), Handler)
        server.service = service
        if args.tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(args.tls[0], args.tls[1])
            # The handshake happens in the handler thread, on the first read.
            server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
        servers.append(server)
    service.other_port = servers[1].server_address[1]
    threading.Thread(target=servers[1].serve_forever, daemon=True).start()
    print("port %d other %d" % (servers[0].server_address[1], service.other_port), flush=True)
    try:
        servers[0].serve_forever()
    except KeyboardInterrupt:
        pass
    stop()


if __name__ == "__main__":
    main()
