"""The real corvalen-desktop window under Xvfb, driven through WebKitWebDriver.

    python3 test_desktop_gui.py <path to corvalen-desktop>

Exits 77 (skipped) when Xvfb or WebKitWebDriver is missing.
"""

import contextlib
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_harness import (DesktopSession, IpcRejected, XPointer, _alive_children, _kill_tree,  # noqa: E402
                         fake_web_service, png_size_and_pixels, run_gui_tests)

BINARY = None
DISPLAY = None
APP_ID = "com.tallowmarsh.corvalen.authoring"
NO_PROJECT = "制作フォルダを開いてください。"
FAKE_WEB_SERVICE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "authoring",
                                "tests", "fake_web_service", "fake_web_service.py")


def make_png(width=4, height=4, rgb=(200, 30, 40)):
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def asset_url(asset_id):
    return "corvalen-asset://localhost/" + urllib.parse.quote("id:" + urllib.parse.quote(asset_id, safe=""), safe="")


class GuiTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvalen-gui-test-")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def session(self, args=(), dialogs=None):
        return DesktopSession(DISPLAY, BINARY, args=args, dialogs=dialogs, home=self.home)

    def new_project(self, app, name="森の村"):
        parent = os.path.join(self.tmp, "worlds")
        os.makedirs(parent, exist_ok=True)
        overview = app.invoke("desktop_new_project", {"name": name})
        self.assertEqual(overview["name"], name)
        self.assertTrue(overview["path"].startswith(os.path.realpath(parent) + "/"))
        return overview

    def recent_projects(self):
        with open(os.path.join(self.home, "data", APP_ID, "recent-projects.json")) as f:
            return json.load(f)["recent_projects"]

    def run_direct(self, args, extra_env=None, timeout=60, drop=()):
        """The binary started directly (no driver) on the test display."""
        s = DesktopSession(DISPLAY, BINARY, home=self.home)
        s._prepare_home()
        env = s.environment()
        env.pop("CORVALEN_AUTOMATION")
        env.update(extra_env or {})
        for key in drop:
            env.pop(key, None)
        r = subprocess.run([BINARY, *args], env=env, capture_output=True, timeout=timeout)
        return r, s.dialog_log()

    # --- the window ---------------------------------------------------------
    def test_project_window_opens_with_page_and_registers_folder(self):
        worlds = os.path.join(self.tmp, "worlds")
        with self.session(dialogs=[worlds]) as app:
            project = self.new_project(app)
        folder = project["path"]
        with self.session(args=["--project", folder]) as app:
            self.assertEqual(app.execute("return document.title"), "コルバレン — ワールド制作")
            self.assertEqual(app.execute("return location.href"), "corvalen://localhost/desktop.html")
            self.assertEqual(app.execute("return [innerWidth, innerHeight]"), [1440, 960])
            rect = app.window_rect()
            self.assertEqual((rect["width"], rect["height"]), (1440, 960))
            status = app.invoke("desktop_status")
            self.assertEqual(status["project"]["path"], folder)
            self.assertEqual([p["path"] for p in status["recent_projects"]], [folder])
            self.assertTrue(status["recent_projects"][0]["available"])
            self.assertFalse(status["web_configured"])
            self.assertEqual([p["path"] for p in self.recent_projects()], [folder])
            # The GTK window itself: its title and minimum size.
            tree = subprocess.run(["xwininfo", "-root", "-tree"], env={"DISPLAY": DISPLAY.display, "LC_ALL": "C.UTF-8"},
                                  capture_output=True, text=True, timeout=10).stdout
            self.assertIn('"コルバレン — ワールド制作"', tree)
            wid = next(line.split()[0] for line in tree.splitlines() if '"コルバレン — ワールド制作"' in line)
            hints = subprocess.run(["xprop", "-id", wid, "WM_NORMAL_HINTS"], env={"DISPLAY": DISPLAY.display, "LC_ALL": "C.UTF-8"},
                                   capture_output=True, text=True, timeout=10).stdout
            self.assertIn("minimum size: 960 by 640", hints)

    def test_screenshot_shows_the_page(self):
        with self.session() as app:
            app.execute("""
                const d = document.createElement('div');
                d.id = 'probe';
                d.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:200px;background:rgb(10,200,30)';
                document.body.appendChild(d);""")
            width, height, bpp, rows = png_size_and_pixels(app.screenshot())
            self.assertEqual((width, height), (1440, 960))
            pixel = rows[100][150 * bpp:150 * bpp + 3]
            self.assertEqual(tuple(pixel), (10, 200, 30))
            outside = rows[500][700 * bpp:700 * bpp + 3]
            self.assertNotEqual(tuple(outside), (10, 200, 30))

    def test_page_has_policy_and_cannot_navigate_away(self):
        with self.session() as app:
            answer = app.fetch("/desktop.html")
            self.assertEqual(answer["status"], 200)
            policy = answer["headers"]["content-security-policy"]
            self.assertEqual(len(policy), 435)
            self.assertTrue(policy.startswith("default-src 'self'; script-src 'self' 'wasm-unsafe-eval';"))
            schema = app.fetch("/schema/world-document.json")
            self.assertEqual(schema["status"], 200)
            self.assertEqual(app.fetch("/index.html")["status"], 404)
            app.execute("location.href = 'http://127.0.0.1:9/elsewhere'; window.open('http://127.0.0.1:9/x');")
            app.execute_async("setTimeout(arguments[0], 300)")
            self.assertEqual(app.execute("return location.href"), "corvalen://localhost/desktop.html")

    def test_a_page_that_stops_answering_or_ends_is_told_and_loaded_again(self):
        """The page's process stopped, then killed: each time the window says
        so above the page and, its button pressed, loads the page anew."""
        s = DesktopSession(DISPLAY, BINARY, home=self.home)
        s._prepare_home()
        env = s.environment()
        env.pop("CORVALEN_AUTOMATION")
        page_log = os.path.join(self.tmp, "page-log.jsonl")
        env.update({"CORVALEN_TEST_PAGE_LOG": page_log, "CORVALEN_TEST_PAGE_RELOAD": "1"})

        def events():
            try:
                with open(page_log) as f:
                    return [json.loads(line) for line in f if line.strip()]
            except FileNotFoundError:
                return []

        def wait_for_events(count, poke=None):
            deadline = time.monotonic() + 90
            while len(events()) < count:
                self.assertIsNone(app.poll(), "the application ended")
                self.assertLess(time.monotonic(), deadline, events())
                if poke:
                    poke()
                time.sleep(0.2)
            return events()[:count]

        def web_process(other_than=None):
            """The page's live web process (not `other_than`). One that was
            ended stays a zombie child until the window reaps it, so on a
            busy machine it can still be listed beside the new one."""
            deadline = time.monotonic() + 30
            while True:
                for pid, name in _alive_children(app.pid):
                    if name.startswith("WebKitWebProces") and pid != other_than:
                        return pid
                self.assertLess(time.monotonic(), deadline, "no web process other than the one ended")
                time.sleep(0.1)

        app = subprocess.Popen([BINARY], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        pointer = XPointer(DISPLAY.display)
        try:
            wait_for_events(1)
            # A stopped process answers nothing: the window notices once it
            # sends the page an event (the pointer moving over it).
            first = web_process()
            os.kill(first, signal.SIGSTOP)
            try:
                wait_for_events(4, poke=pointer.wiggle)
            finally:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(first, signal.SIGCONT)
            # The page was loaded again in a process of its own.
            second = web_process(other_than=first)
            os.kill(second, signal.SIGKILL)
            seen = wait_for_events(7)
        finally:
            pointer.close()
            _kill_tree(app)
        told = {"unresponsive": "画面が応答していません。しばらく待つか、再読み込みしてください。"
                                "確定した編集はすべてプロジェクトに保存されています。",
                "crashed": "画面の処理が予期せず終了しました。確定した編集はすべてプロジェクトに保存されています。"
                           "再読み込みすると、開いていたプロジェクトに戻ります。"}
        self.assertEqual(seen, [
            {"event": "loaded"},
            {"event": "shown", "trouble": "unresponsive", "text": told["unresponsive"]},
            {"event": "hidden"},
            {"event": "loaded"},
            {"event": "shown", "trouble": "crashed", "text": told["crashed"]},
            {"event": "hidden"},
            {"event": "loaded"},
        ])

    def test_refused_registration_shows_box_and_exits_1(self):
        data = os.path.join(self.home, "data", APP_ID)
        os.makedirs(data)
        os.symlink(self.tmp, os.path.join(data, "runtime"))
        r, log = self.run_direct([])
        self.assertEqual(r.returncode, 1)
        message = r.stderr.decode().strip()
        self.assertEqual(log, [{"kind": "message", "title": "コルバレン — 起動できません", "text": message}])
        self.assertTrue(message)

    def test_project_that_cannot_open_ends_start_with_101(self):
        not_a_project = os.path.join(self.tmp, "plain")
        os.makedirs(not_a_project)
        r, _ = self.run_direct(["--project", not_a_project])
        self.assertEqual(r.returncode, 101)
        self.assertTrue(r.stderr.decode().startswith("コルバレンを起動できませんでした: Error { code: "),
                        r.stderr.decode())

    def test_native_dialog_runs_while_the_window_keeps_answering(self):
        with DesktopSession(DISPLAY, BINARY, home=self.home, env={"CORVALEN_TEST_DIALOG_LOG": None}) as app:
            app.execute("window.__pending = window.__CORVALEN_IPC__.invoke('desktop_new_project', {name: 'x'})")
            deadline = time.monotonic() + 60
            while True:
                tree = subprocess.run(["xwininfo", "-root", "-tree"],
                                      env={"DISPLAY": DISPLAY.display, "LC_ALL": "C.UTF-8"},
                                      capture_output=True, text=True, timeout=10).stdout
                if '"ワールドの保存先フォルダを選択"' in tree:
                    break
                self.assertLess(time.monotonic(), deadline, "the folder dialog did not appear")
                time.sleep(0.1)
            # A worker waits for the dialog; the GTK thread and the other
            # workers go on answering.
            self.assertEqual(app.invoke("desktop_status")["project"], None)

    def test_no_display_ends_start_with_101(self):
        r, _ = self.run_direct([], drop=("DISPLAY", "WAYLAND_DISPLAY"))
        self.assertEqual(r.returncode, 101)
        self.assertEqual(r.stderr.decode(), "コルバレンを起動できませんでした: 画面に接続できません。\n")

    # --- IPC --------------------------------------------------------------------
    def test_dispatch_answers(self):
        with self.session() as app:
            cases = [
                ("desktop_nope", {}, "Command desktop_nope not found"),
                ("Desktop_status", {}, "Command Desktop_status not found"),
                ("desktop_status ", {}, "Command desktop_status  not found"),
                ("desktop_capture_request", {}, "Command desktop_capture_request not allowed by ACL"),
                ("desktop_request", {"method": 5, "path": "/api/assets"},
                 "invalid args `method` for command `desktop_request`: invalid type: integer `5`, expected a string"),
                ("desktop_forget_project", {},
                 "invalid args `projectPath` for command `desktop_forget_project`: "
                 "command desktop_forget_project missing required key projectPath"),
                ("desktop_request", {"method": "GET", "path": "/nonsense"}, NO_PROJECT),
                ("desktop_upload", {}, "素材の保存先を取得できません。"),
            ]
            for command, args, expected in cases:
                with self.assertRaises(IpcRejected) as caught:
                    app.invoke(command, args)
                self.assertEqual(caught.exception.value, expected, command)
            self.assertEqual(app.invoke("desktop_update_status")["phase"], "idle")

    def test_ipc_refused_without_the_page_origin(self):
        worlds = os.path.join(self.tmp, "worlds")
        with self.session(dialogs=[worlds]) as app:
            world = self.new_project(app)["id"]
            draft_path = "/api/worlds/{}/drafts/{}".format(
                world, app.invoke("desktop_request", {"method": "GET", "path": f"/api/worlds/{world}"})["active_draft_id"])

            def draft():
                d = app.invoke("desktop_request", {"method": "GET", "path": draft_path})
                return d["draft_revision"], d["document"]["objects"]["object.root"]["name"]
            before = draft()
            rename = json.dumps({"method": "POST", "path": draft_path + "/commands", "body": {
                "operation_id": "frame.1", "type": "edit.batch", "payload": {"operations": [
                    {"type": "object.rename", "target_object_id": "object.root", "name": "枠から変更"}]}}})
            # Simple requests, no preflight. A no-cors one goes without an
            # Origin; a cors one names the origin of the document that sends it.
            send = """
                const done = arguments[arguments.length - 1];
                fetch("ipc://localhost/desktop_request", {mode: arguments[1], method: "POST", body: arguments[0],
                                                          headers: {"Content-Type": "text/plain"}})
                  .then(r => r.type === "opaque" ? "opaque" : r.text(), e => "failed: " + e.name)
                  .then(done);"""
            frames = [
                # An opaque origin ("null").
                ("sandboxed", "f.sandbox = 'allow-scripts'; f.srcdoc = '<p>frame</p>';", "null", ["no-cors", "cors"]),
                # The data: document is never shown (the policy's frame
                # sources and the shell's navigation rule): the frame keeps
                # its first empty document, of the page's own origin.
                ("data", "f.src = 'data:text/html,<p>frame</p>';", "corvalen://localhost", ["no-cors"]),
            ]
            for name, setup, origin, modes in frames:
                app.execute_async(f"""
                    const done = arguments[0];
                    const f = document.createElement('iframe');
                    f.id = 'probe-{name}';
                    f.onload = () => done(true);
                    setTimeout(() => done(false), 3000);
                    {setup}
                    document.body.appendChild(f);""")
                app.switch_to_frame(f"#probe-{name}")
                try:
                    self.assertEqual(app.execute("return [location.href, self.origin]"), ["about:blank", origin], name)
                    for mode in modes:
                        app.execute_async(send, rename, mode)
                finally:
                    app.switch_to_page()
                self.assertEqual(draft(), before, name)
            # The page itself: without an Origin refused, with its own the
            # request is carried out.
            self.assertEqual(app.execute_async(send, rename, "no-cors"), "opaque")
            self.assertEqual(draft(), before)
            app.execute_async(send, rename, "cors")
            self.assertEqual(draft(), (before[0] + 1, "枠から変更"))

    def test_mcp_config_preview_and_install_from_page(self):
        worlds = os.path.join(self.tmp, "worlds")
        with self.session(dialogs=[worlds]) as app:
            request = {"client": "claude_code", "action": "preview", "scope": "registered"}
            keys = app.execute_async("""
                const done = arguments[arguments.length - 1];
                window.__CORVALEN_IPC__.invoke("desktop_mcp_config", {request: arguments[0]})
                  .then(v => done(Object.keys(v)), e => done({error: e}));
            """, request)
            self.assertEqual(keys, ["state", "config", "path", "revision"])
            preview = app.invoke("desktop_mcp_config", {"request": request})
            self.assertEqual(preview["state"], "ready")
            self.assertEqual(preview["path"], os.path.join(self.home, ".claude.json"))
            done = app.invoke("desktop_mcp_config", {"request": dict(request, action="install",
                                                                      revision=preview["revision"])})
            self.assertEqual(done["state"], "configured")
            with open(os.path.join(self.home, ".claude.json")) as f:
                entry = json.load(f)["mcpServers"]["corvalen-local"]
            self.assertEqual(entry["args"], ["--mcp", "--registered"])
            self.assertEqual(entry["command"], os.path.realpath(BINARY))

            project = self.new_project(app)
            scoped = {"client": "codex", "action": "preview", "scope": "project",
                      "projectId": project["id"], "projectPath": project["path"]}
            preview = app.invoke("desktop_mcp_config", {"request": scoped})
            self.assertEqual(preview["path"], os.path.join(project["path"], ".codex", "config.toml"))
            with self.assertRaises(IpcRejected) as caught:
                app.invoke("desktop_mcp_config", {"request": dict(scoped, projectId="w_other")})
            self.assertEqual(caught.exception.value, "対象のプロジェクトが変わりました。もう一度開いてください。")

    def test_upload_request_and_asset_scheme_from_page(self):
        worlds = os.path.join(self.tmp, "worlds")
        with self.session(dialogs=[worlds]) as app:
            self.new_project(app)
            png = make_png()
            intent = app.invoke("desktop_request", {"method": "POST", "path": "/api/assets/upload-intents", "body": {
                "name": "stone", "kind": "image", "mime_type": "image/png", "size": len(png)}})
            asset = intent["id"]
            with self.assertRaises(IpcRejected) as caught:
                app.invoke("desktop_upload", {}, raw=(png, {"x-corvalen-upload-path": "/api/worlds/x/drafts"}))
            self.assertEqual(caught.exception.value, "素材の保存先を取得できません。")
            app.invoke("desktop_upload", {}, raw=(png, {"x-corvalen-upload-path": f"/api/assets/{asset}/upload"}))
            app.invoke("desktop_request", {"method": "POST", "path": f"/api/assets/{asset}/complete"})

            whole = app.fetch(asset_url(asset))
            self.assertEqual(whole["status"], 200, whole)
            import base64
            self.assertEqual(base64.b64decode(whole["body_b64"]), png)
            self.assertEqual(whole["headers"]["content-type"], "image/png")
            self.assertEqual(whole["headers"]["cache-control"], "no-store")
            # The page read it across origins, so the access-control headers admitted it.
            self.assertEqual(app.fetch(asset_url("missing"))["status"], 404)
            part = app.fetch(asset_url(asset), headers={"Range": "bytes=1-3"})
            self.assertEqual(part["status"], 206)
            self.assertEqual(base64.b64decode(part["body_b64"]), png[1:4])
            head = app.fetch(asset_url(asset), method="HEAD")
            self.assertEqual((head["status"], head["headers"]["content-length"]), (200, str(len(png))))
            # An image element without CORS: served as the page's own request.
            loaded = app.execute_async("""
                const done = arguments[1]; const img = new Image();
                img.onload = () => done([img.naturalWidth, img.naturalHeight]); img.onerror = () => done('error');
                img.src = arguments[0];""", asset_url(asset))
            self.assertEqual(loaded, [4, 4])

    def test_scene_library_between_two_projects(self):
        worlds = os.path.join(self.tmp, "worlds")
        with self.session(dialogs=[worlds, worlds]) as app:
            def request(method, path, body=None):
                return app.invoke("desktop_request", {"method": method, "path": path, "body": body or {}})

            first = self.new_project(app, "一")
            png = make_png()
            intent = request("POST", "/api/assets/upload-intents",
                             {"name": "stone", "kind": "image", "mime_type": "image/png", "size": len(png)})
            asset = intent["id"]
            app.invoke("desktop_upload", {}, raw=(png, {"x-corvalen-upload-path": f"/api/assets/{asset}/upload"}))
            request("POST", f"/api/assets/{asset}/complete")
            draft = self.active_draft(request, first["id"])
            scene = draft["document"]["initial_scene_id"]
            root = draft["document"]["root_object_id"]
            request("POST", f"/api/worlds/{draft['world_id']}/drafts/{draft['id']}/commands", {
                "operation_id": "stone-1", "type": "edit.batch", "payload": {"operations": [{
                    "type": "object.create", "object": {
                        "id": "stone", "kind": "mesh", "name": "石", "parent_id": root, "scene_id": scene,
                        "transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
                        "components": {"material": {"preset": "pbr", "parameters": {"base_color_asset_id": asset}}}}}]}})
            draft = self.active_draft(request, first["id"])
            saved = request("POST", "/api/scene-library", {
                "operation_id": "save-1", "world_id": draft["world_id"], "draft_id": draft["id"],
                "expected_draft_revision": draft["draft_revision"], "scene_id": scene, "name": "石庭", "folder": "庭"})
            entry = saved["id"]
            library_asset = f"scene-library:{entry}:{asset}"
            served = app.fetch(asset_url(library_asset))
            self.assertEqual(served["status"], 200, served)
            self.assertEqual(served["headers"]["content-type"], "image/png")

            second = self.active_draft(request, self.new_project(app, "二")["id"])
            self.assertNotEqual(second["world_id"], draft["world_id"])
            self.assertEqual([e["name"] for e in request("GET", "/api/scene-library")], ["石庭"])
            request("PATCH", f"/api/scene-library/{entry}",
                    {"operation_id": "rename-1", "expected_revision": 0, "name": "石の庭"})
            request("PATCH", "/api/asset-folders", {"path": "庭", "new_path": "外/庭"})
            listed = request("GET", "/api/scene-library")[0]
            self.assertEqual((listed["name"], listed["folder"], listed["revision"]), ("石の庭", "外/庭", 2))
            inserted = request("POST", f"/api/scene-library/{entry}/instances", {
                "operation_id": "insert-1", "world_id": second["world_id"], "draft_id": second["id"],
                "expected_draft_revision": second["draft_revision"]})
            imported = [a for a, view in inserted["preview_assets"].items() if view.get("name") == "stone"]
            self.assertEqual(len(imported), 1, inserted["preview_assets"])
            self.assertEqual(app.fetch(asset_url(imported[0]))["status"], 200)
            request("POST", f"/api/worlds/{second['world_id']}/drafts/{second['id']}/commands", {
                "operation_id": "apply-1", "type": "edit.batch", "payload": {"operations": inserted["operations"]}})
            self.assertEqual(request("DELETE", f"/api/scene-library/{entry}",
                                     {"operation_id": "delete-1", "expected_revision": 2}), {"ok": True})
            self.assertEqual(request("GET", "/api/scene-library"), [])
            self.assertEqual(app.fetch(asset_url(library_asset))["status"], 404)

    @staticmethod
    def active_draft(request, world):
        draft_id = request("GET", f"/api/worlds/{world}")["active_draft_id"]
        draft = request("GET", f"/api/worlds/{world}/drafts/{draft_id}")
        draft["world_id"] = world
        return draft

    def test_dialog_commands(self):
        worlds = os.path.join(self.tmp, "worlds")
        saved = os.path.join(self.tmp, "out", "part.json")
        exported = os.path.join(self.tmp, "out", "world.zip")
        os.makedirs(os.path.dirname(saved))
        with open(exported, "wb") as f:
            f.write(b"old")
        imports = os.path.join(self.tmp, "imports")
        os.makedirs(imports)
        answers = [worlds, "cancel", saved, exported, exported, imports, "cancel"]
        with self.session(dialogs=answers) as app:
            project = self.new_project(app, name="a/b")
            self.assertIsNone(app.invoke("desktop_open_project", {"projectPath": None}))
            result = app.invoke("desktop_save_json", {"fileName": "part.json", "value": {"b": [], "a": {"k": "値"}}})
            self.assertEqual(result, {"bytes": os.path.getsize(saved), "path": saved})
            with open(saved, encoding="utf-8") as f:
                self.assertEqual(f.read(), '{\n  "a": {\n    "k": "値"\n  },\n  "b": []\n}')
            summary = app.invoke("desktop_export_zip", {"worldId": project["id"]})
            self.assertEqual(summary["path"], exported)
            with open(exported, "rb") as f:
                self.assertEqual(f.read(4), b"PK\x03\x04")
            imported = app.invoke("desktop_import_zip")
            self.assertTrue(imported["path"].startswith(os.path.realpath(imports) + "/world-"))
            self.assertEqual(app.invoke("desktop_status")["project"]["path"], imported["path"])
            self.assertIsNone(app.invoke("desktop_new_project", {"name": "x"}))
            log = app.dialog_log()
        self.assertEqual([(d["kind"], d["title"]) for d in log], [
            ("folder", "ワールドの保存先フォルダを選択"),
            ("folder", "ワールドの制作フォルダを開く"),
            ("save", "部品を書き出す"),
            ("save", "素材込みZIPを書き出す"),
            ("open", "ワールドZIPを取り込む"),
            ("folder", "取り込むワールドの保存先を選択"),
            ("folder", "ワールドの保存先フォルダを選択"),
        ])
        self.assertEqual(log[2]["proposed_name"], "part.json")
        self.assertEqual(log[2]["filters"], [{"name": "JSON", "extensions": ["json"]}])
        self.assertEqual(log[3]["proposed_name"], "a/b.zip")
        self.assertEqual(log[4]["filters"], [{"name": "ワールドZIP", "extensions": ["zip"]}])
        self.assertTrue(os.path.basename(project["path"]).startswith("ab-"))

    # --- the web service ----------------------------------------------------
    def test_web_account_and_sync_from_the_page(self):
        with fake_web_service(FAKE_WEB_SERVICE) as origin:
            worlds = os.path.join(self.tmp, "worlds")
            with DesktopSession(DISPLAY, BINARY, dialogs=[worlds], home=self.home,
                                env={"CORVALEN_TEST_SERVICE_ORIGIN": origin}) as app:
                self.assertEqual(json.loads(app.invoke("desktop_web_account", {"action": {"type": "open"}})),
                                 {"kind": "login", "expired": False})
                view = app.invoke("desktop_web_account", {"action": {
                    "type": "login", "email": "author@example.test", "password": "correct horse"}})
                self.assertEqual(view, '{"kind":"account","scope":"unset","display_name":"作者",'
                                       '"world_count":0,"allow_create":false}')
                login = os.path.join(self.home, "config", "corvalen", "authoring.json")
                self.assertEqual(os.stat(login).st_mode & 0o777, 0o600)
                with open(login) as f:
                    self.assertEqual(json.load(f)["endpoint"], origin)

                project = self.new_project(app)
                draft = project["drafts"][0]
                app.invoke("desktop_request", {"method": "POST", "path": f"/api/worlds/{project['id']}/versions",
                                               "body": {"draft_id": draft["id"],
                                                        "draft_revision": draft["draft_revision"], "name": "初版"}})
                self.assertEqual(app.invoke("desktop_web_sync", {"action": {"type": "worlds"}}), [])
                self.assertIsNone(app.invoke("desktop_sync_progress"))
                pushed = app.invoke("desktop_web_sync", {"action": {
                    "type": "push", "create": True, "project_id": project["id"]}})
                world = pushed["world"]["id"]
                self.assertEqual([p["direction"] for p in pushed["pairs"]], ["upload"])
                self.assertEqual(app.invoke("desktop_web_sync", {"action": {"type": "worlds"}}),
                                 [{"id": world, "name": "初版"}])
                status = app.invoke("desktop_web_sync", {"action": {"type": "status", "project_id": project["id"]}})
                self.assertEqual(status["world"]["id"], world)
                self.assertIsNone(status["pending_version_id"])
                self.assertIn("local_drafts", status)
                with self.assertRaises(IpcRejected) as refused:
                    app.invoke("desktop_web_sync", {"action": {"type": "push", "create": "true"}})
                self.assertEqual(refused.exception.value, "Web連携の操作を確認してください。")
                with open(os.path.join(project["path"], ".corvalen", "web-link.json")) as f:
                    link = json.load(f)
                self.assertEqual((link["world_id"], link["endpoint"], link["pending"]), (world, origin, None))


    def test_cancel_of_a_push_whose_storage_stops_reading(self):
        def control(origin, method, path, body=None):
            data = None if body is None else json.dumps(body).encode()
            req = urllib.request.Request(origin + path, method=method, data=data,
                                         headers={"Content-Type": "application/json"})
            with urllib.request.urlopen(req, timeout=30) as r:
                return json.loads(r.read() or b"null")

        def files_under(root):
            # Opening a project commits its state anew: the project file is
            # compared without its commit count and time.
            out = {}
            for folder, _, names in os.walk(root):
                for name in names:
                    with open(os.path.join(folder, name), "rb") as f:
                        data = f.read()
                    relative = os.path.relpath(os.path.join(folder, name), root)
                    if relative == os.path.join(".corvalen", "project.json"):
                        state = json.loads(data)
                        del state["generation"], state["world"]["updated_at"]
                        data = state
                    out[relative] = data
            return out

        # The answer exactly as the page receives it.
        raw_progress = """
            const done = arguments[arguments.length - 1];
            fetch("ipc://localhost/desktop_sync_progress", {method: "POST", body: "{}",
                                                            headers: {"Content-Type": "text/plain"}})
              .then(r => r.text()).then(done, e => done(String(e)));"""
        system_temp = os.path.join(self.tmp, "systmp")
        os.makedirs(system_temp)

        def zip_folders():
            return [n for n in os.listdir(system_temp) if n.startswith(".tmp")]
        with fake_web_service(FAKE_WEB_SERVICE) as origin:
            worlds = os.path.join(self.tmp, "worlds")
            with DesktopSession(DISPLAY, BINARY, dialogs=[worlds], home=self.home,
                                env={"CORVALEN_TEST_SERVICE_ORIGIN": origin, "TMPDIR": system_temp}) as app:
                app.invoke("desktop_web_account", {"action": {"type": "open"}})
                app.invoke("desktop_web_account", {"action": {
                    "type": "login", "email": "author@example.test", "password": "correct horse"}})
                project = self.new_project(app)
                path = f"/api/worlds/{project['id']}/versions"

                def save_version(name):
                    draft = app.invoke("desktop_request", {"method": "GET", "path": f"/api/worlds/{project['id']}"})
                    draft = app.invoke("desktop_request", {
                        "method": "GET", "path": f"/api/worlds/{project['id']}/drafts/{draft['active_draft_id']}"})
                    app.invoke("desktop_request", {"method": "POST", "path": path, "body": {
                        "draft_id": draft["id"], "draft_revision": draft["draft_revision"], "name": name}})
                save_version("初版")
                self.assertEqual(app.execute_async(raw_progress), "null")
                app.invoke("desktop_web_sync", {"action": {"type": "push", "create": True, "project_id": project["id"]}})
                # Nothing of the service's and no login goes to the storage location.
                storage = [r for r in control(origin, "GET", "/_control/requests") if r["path"] == "/storage/upload"]
                self.assertEqual(len(storage), 1)
                sent = sorted(k.lower() for k, _ in storage[0]["headers"])
                self.assertEqual(sent, ["content-length", "content-type", "host"])

                save_version("二版")
                before = files_under(project["path"])
                self.assertIn(os.path.join(".corvalen", "web-link.json"), before)
                control(origin, "POST", "/_control/fault",
                        {"route": "POST /storage/upload", "fault": {"kind": "hold_body", "at": 1}})
                try:
                    app.execute("""
                        window.__pushed = null;
                        window.__CORVALEN_IPC__.invoke("desktop_web_sync", {action: {type: "push", project_id: arguments[0]}})
                          .then(v => { window.__pushed = {ok: true, value: v}; },
                                e => { window.__pushed = {ok: false, value: e}; });""", project["id"])
                    # The whole form is handed over and the storage location reads none of it.
                    deadline = time.monotonic() + 30
                    while True:
                        text = app.execute_async(raw_progress)
                        progress = json.loads(text)
                        if progress and progress["message"] == "Webに送信しています" and progress["bytes"] == progress["total"]:
                            break
                        self.assertLess(time.monotonic(), deadline, text)
                        time.sleep(0.05)
                    size = progress["total"]
                    self.assertEqual(text, '{"message":"Webに送信しています","bytes":%d,"total":%d,"cancellable":true}'
                                     % (size, size))
                    self.assertEqual(len(zip_folders()), 1)
                    time.sleep(0.3)
                    asked = time.monotonic()
                    self.assertIsNone(app.invoke("desktop_cancel_sync"))
                    # Without a check while nothing moves, the push would wait for the
                    # transfer's time limit.
                    answer = app.wait_for("return window.__pushed", timeout=5.0)
                    print("cancel answered after %.2f s" % (time.monotonic() - asked))
                    self.assertEqual(answer, {"ok": False, "value": "cancelled: 送受信をキャンセルしました。"})
                    self.assertEqual(app.execute_async(raw_progress), "null")
                    self.assertEqual(zip_folders(), [])
                    self.assertEqual(files_under(project["path"]), before)
                finally:
                    control(origin, "POST", "/_control/release", {})


def configure(binary, display):
    global BINARY, DISPLAY
    BINARY, DISPLAY = binary, display


if __name__ == "__main__":
    sys.exit(run_gui_tests(configure))
