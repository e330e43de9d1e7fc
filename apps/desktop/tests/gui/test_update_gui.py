"""Updates and diagnostics through the real corvalen-desktop window under Xvfb.

    python3 test_update_gui.py <corvalen-desktop> <fake_release_host.py>

A copy of the binary stands for the AppImage; the feed and the packages come
from the fake release host over HTTPS, reached through the updater's test
settings (CORVALEN_TEST_UPDATER) with a key pair made here by minisign.
Exits 77 (skipped) when Xvfb, WebKitWebDriver or minisign is missing.
"""

import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_harness import DesktopSession, HarnessError, IpcRejected, XvfbDisplay  # noqa: E402

BINARY = None
FAKE_HOST = None
DISPLAY = None
APP_ID = "com.tallowmarsh.corvalen.authoring"
UNSUPPORTED = "この配布形式ではアプリ内更新を利用できません。配布ページから最新版をダウンロードしてください。"

COLLECT_DOWNLOAD = """
    const done = arguments[arguments.length - 1];
    const messages = [];
    window.__CORVALEN_IPC__.invoke("desktop_update_download", { onEvent: (m) => messages.push(m) })
      .then((v) => setTimeout(() => done({ ok: true, value: v, messages: messages.map((m) => JSON.stringify(m)) }), 200),
            (e) => done({ ok: false, value: e, messages }));
"""

# The answer as the page received it, as text: WebDriver's own transfer of
# a returned object does not keep its member order.
INVOKE_TEXT = """
    const done = arguments[arguments.length - 1];
    window.__CORVALEN_IPC__.invoke(arguments[0], {})
      .then((v) => done(JSON.stringify(v)), (e) => done(JSON.stringify({ rejected: e })));
"""

# Records entries `start` .. `total` - 1; every third is an ERROR while
# fewer than `errors` have been made. The page keeps how far it got in
# `window.__recorded`, so that a WebDriver transport fault in the middle of
# the long script can be resumed from there without recording twice.
RECORD_MANY = """
    const done = arguments[arguments.length - 1];
    const [start, total, errors] = [arguments[0], arguments[1], arguments[2]];
    (async () => {
      for (let i = start; i < total; i++) {
        const level = i % 3 === 2 && i / 3 < errors ? "ERROR" : "INFO";
        await window.__CORVALEN_IPC__.invoke("desktop_record_diagnostic",
                                              { entry: { level, operation: i % 2 ? "scene" : "editor" } });
        window.__recorded = i + 1;
      }
    })().then(() => done(true), (e) => done(String(e && e.message || e)));
"""


class ReleaseHost:
    def __init__(self, root):
        self.root = root
        os.makedirs(os.path.join(root, "files", "releases", "corvalen-desktop"), exist_ok=True)
        self.proc = subprocess.Popen([sys.executable, FAKE_HOST, root], stdout=subprocess.PIPE)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("port "):
            raise HarnessError("the fake release host did not start")
        self.port = int(line.split()[1])

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=5)

    def put(self, name, data):
        with open(os.path.join(self.root, "files", "releases", "corvalen-desktop", name), "wb") as f:
            f.write(data)
        return os.path.join(self.root, "files", "releases", "corvalen-desktop", name)

    def faults(self, faults):
        with open(os.path.join(self.root, "faults.json"), "w") as f:
            json.dump(faults, f)


class UpdateGuiTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvalen-update-gui-")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def keys(self):
        pub, sec = os.path.join(self.tmp, "k.pub"), os.path.join(self.tmp, "k.key")
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", pub, "-s", sec], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(pub, "rb") as f:
            return base64.b64encode(f.read()).decode(), sec

    def sign(self, sec, path, comment):
        subprocess.run(["minisign", "-S", "-s", sec, "-m", path, "-x", path + ".minisig", "-t", comment], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(path + ".minisig", "rb") as f:
            return base64.b64encode(f.read()).decode()

    def log_lines(self):
        path = os.path.join(self.home, "data", APP_ID, "logs", "corvalen.log")
        with open(path) as f:
            return [json.loads(line) for line in f.read().splitlines()]

    def record_many(self, app, total, errors):
        """Records `total` entries from the page; a rejected record fails
        with its text, a transport fault of the driver resumes once."""
        start = 0
        for attempt in range(2):
            try:
                self.assertEqual(app.execute_async(RECORD_MANY, start, total, errors, timeout=120), True)
                return
            except HarnessError:
                if attempt == 1:
                    raise
                # The page's loop may still be running: let it finish or stop.
                start, stable_since = -1, time.monotonic()
                while time.monotonic() - stable_since < 1.0:
                    now = app.execute("return window.__recorded || 0;")
                    if now != start:
                        start, stable_since = now, time.monotonic()
                    time.sleep(0.1)
                if start == total:
                    return

    # --- status ---------------------------------------------------------------
    def test_fresh_window_without_appimage_reports_unsupported(self):
        with DesktopSession(DISPLAY, BINARY, home=self.home, env={"APPIMAGE": None}) as app:
            status = app.invoke("desktop_update_status")
            ordered = json.loads(app.execute_async(INVOKE_TEXT, "desktop_update_status"), object_pairs_hook=list)
            self.assertEqual(ordered, [
                ("current_version", "0.1.31"), ("supported", False), ("unsupported_reason", UNSUPPORTED),
                ("phase", "idle"), ("downloaded_bytes", 0)])
            # A check says the same without asking anyone.
            self.assertEqual(app.invoke("desktop_update_check"), status)
            with self.assertRaises(IpcRejected) as caught:
                app.invoke("desktop_update_download", {"onEvent": None})
            self.assertIn("onEvent", caught.exception.value)

    def test_appimage_naming_another_file_is_not_trusted(self):
        other = os.path.join(self.tmp, "Other.AppImage")
        with open(other, "wb") as f:
            f.write(b"not this program")
        with DesktopSession(DISPLAY, BINARY, home=self.home, env={"APPIMAGE": other}) as app:
            self.assertFalse(app.invoke("desktop_update_status")["supported"])

    # --- check, download, install ----------------------------------------------
    def test_check_download_and_install_restart_the_appimage(self):
        pubkey, sec = self.keys()
        host = ReleaseHost(os.path.join(self.tmp, "host"))
        try:
            apps = os.path.join(self.tmp, "apps")
            os.makedirs(apps)
            appimage = os.path.join(apps, "Corvalen.AppImage")
            shutil.copy2(BINARY, appimage)
            os.chmod(appimage, 0o755)
            marker = os.path.join(self.tmp, "restarted")
            package = ("#!/bin/sh\necho \"started $*\" > '%s'\n" % marker).encode() + b"#" * 3000 + b"\n"
            path = host.put("corvalen-0.2.0.AppImage", package)
            feed = {"version": "0.2.0", "notes": "新機能", "pub_date": "2026-12-01",
                    "url": "https://tessil.example/releases/corvalen-desktop/corvalen-0.2.0.AppImage",
                    "signature": self.sign(sec, path, "version:0.2.0")}
            host.put("updater.json", json.dumps(feed).encode())
            host.faults({"/releases/corvalen-desktop/corvalen-0.2.0.AppImage":
                         {"kind": "chunks", "size": 100, "interval_ms": 10}})
            env = {
                "APPIMAGE": appimage,
                "CORVALEN_CA_CERTS": os.path.join(self.tmp, "host", "tls", "ca.pem"),
                "CORVALEN_TEST_UPDATER": json.dumps({"pubkey": pubkey, "connect_to": "127.0.0.1:%d" % host.port,
                                                     "time_limit_ms": 20000}),
            }
            with DesktopSession(DISPLAY, appimage, home=self.home, env=env) as app:
                status = app.invoke("desktop_update_status")
                self.assertTrue(status["supported"])
                self.assertNotIn("unsupported_reason", status)

                checked = app.invoke("desktop_update_check", timeout=40)
                self.assertEqual(checked["phase"], "available")
                self.assertEqual(checked["update"], {"version": "0.2.0", "notes": "新機能", "date": "2026-12-01"})

                result = app.execute_async(COLLECT_DOWNLOAD, timeout=40)
                self.assertTrue(result["ok"], result)
                self.assertEqual(result["value"]["phase"], "ready")
                self.assertEqual(result["value"]["total_bytes"], len(package))
                texts = result["messages"]
                self.assertTrue(texts[0].startswith('{"phase":"downloading","downloaded_bytes":'), texts[0])
                messages = [json.loads(m) for m in texts]
                self.assertGreaterEqual(len(messages), 2, messages)
                self.assertEqual(messages[-1], {"phase": "ready", "downloaded_bytes": len(package),
                                                "total_bytes": len(package)})
                self.assertTrue(all(m["phase"] == "downloading" for m in messages[:-1]))

                # An MCP process running keeps the update from installing.
                workspace = os.path.join(self.tmp, "workspace")
                os.makedirs(workspace)
                mcp = subprocess.Popen([BINARY, "--mcp", "--workspace", workspace], env=app.environment(),
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                # Its answer shows it registered and runs.
                mcp.stdin.write(json.dumps({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {
                    "protocolVersion": "2025-06-18", "capabilities": {},
                    "clientInfo": {"name": "test", "version": "1"}}}).encode() + b"\n")
                mcp.stdin.flush()
                self.assertIn(b'"id":1', mcp.stdout.readline())
                with self.assertRaises(IpcRejected) as caught:
                    app.invoke("desktop_update_install", {"expectedVersion": "0.2.0", "safeToRestart": True})
                self.assertEqual(caught.exception.value, {
                    "code": "other_instances_running",
                    "message": "他の制作ツールやAI接続を終了してから更新してください。"})
                self.assertEqual(app.invoke("desktop_update_status")["phase"], "ready")
                mcp.stdin.close()
                self.assertEqual(mcp.wait(timeout=10), 0)

                # Now it installs: the AppImage is replaced and started anew.
                # The install ends this process; it may be gone before the
                # driver has the script's answer, which is then an error.
                try:
                    app.execute("window.__CORVALEN_IPC__.invoke('desktop_update_install', "
                                "{expectedVersion: '0.2.0', safeToRestart: true}); return 1;")
                except HarnessError:
                    pass
                deadline = time.monotonic() + 20
                while not os.path.exists(marker) and time.monotonic() < deadline:
                    time.sleep(0.1)
                self.assertTrue(os.path.exists(marker), app.output())
                with open(appimage, "rb") as f:
                    self.assertEqual(f.read(), package)
                self.assertEqual(os.stat(appimage).st_mode & 0o777, 0o755)
                self.assertEqual(sorted(os.listdir(apps)), ["Corvalen.AppImage"])
        finally:
            host.close()

    # --- diagnostics ------------------------------------------------------------
    def test_diagnostics_are_recorded_trimmed_and_exported(self):
        exported = os.path.join(self.tmp, "export", "copy.log")
        os.makedirs(os.path.dirname(exported))
        with DesktopSession(DISPLAY, BINARY, home=self.home, dialogs=["cancel", exported]) as app:
            self.assertEqual(app.invoke("desktop_export_diagnostics"), "empty")
            self.record_many(app, 370, 120)
            lines = self.log_lines()
            levels = [line["entry"]["level"] for line in lines]
            self.assertEqual(levels.count("INFO"), 200)
            self.assertEqual(levels.count("ERROR"), 100)
            self.assertEqual(list(lines[-1].keys()),
                             ["timestamp_ms", "os", "arch", "app_version", "webview_version", "entry"])
            self.assertEqual((lines[-1]["os"], lines[-1]["arch"], lines[-1]["app_version"]),
                             ("linux", "x86_64", "0.1.31"))
            with self.assertRaises(IpcRejected) as caught:
                app.invoke("desktop_record_diagnostic", {"entry": {"level": "WARN", "operation": "scene"}})
            self.assertEqual(caught.exception.value,
                             "invalid args `entry` for command `desktop_record_diagnostic`: "
                             "unknown variant `WARN`, expected `INFO` or `ERROR`")

            self.assertEqual(app.invoke("desktop_export_diagnostics"), "cancelled")
            self.assertFalse(os.path.exists(exported))
            self.assertEqual(app.invoke("desktop_export_diagnostics"), "saved")
            log_path = os.path.join(self.home, "data", APP_ID, "logs", "corvalen.log")
            with open(exported, "rb") as a, open(log_path, "rb") as b:
                self.assertEqual(a.read(), b.read())
            dialogs = app.dialog_log()
            self.assertEqual(dialogs[-1], {"kind": "save", "title": "診断ログを書き出す",
                                           "proposed_name": "corvalen.log",
                                           "filters": [{"name": "ログ", "extensions": ["log"]}]})


def main():
    global BINARY, FAKE_HOST, DISPLAY
    if len(sys.argv) < 3:
        print("usage: test_update_gui.py <corvalen-desktop> <fake_release_host.py>", file=sys.stderr)
        return 2
    BINARY = os.path.abspath(sys.argv.pop(1))
    FAKE_HOST = os.path.abspath(sys.argv.pop(1))
    if any(shutil.which(tool) is None for tool in ("Xvfb", "WebKitWebDriver", "minisign")):
        print("skipped: Xvfb, WebKitWebDriver or minisign is missing")
        return 77
    try:
        with XvfbDisplay() as display:
            DISPLAY = display
            result = unittest.main(exit=False, verbosity=2).result
    except HarnessError as e:
        print(f"harness failure: {e}", file=sys.stderr)
        return 1
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
