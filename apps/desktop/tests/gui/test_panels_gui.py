"""The editor page's side panels end to end, in the real window under Xvfb,
used through their own controls as an author would.

    python3 test_panels_gui.py <path to corvalen-desktop>

HOME and the XDG folders are temporary; anything remote is a fake of the
tests' own on 127.0.0.1. Exits 77 (skipped) when Xvfb or WebKitWebDriver is
missing.
"""

import json
import os
import shutil
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_harness import DesktopSession, fake_web_service, run_gui_tests  # noqa: E402
from test_editor_gui import Editor, is_orange  # noqa: E402
import test_update_gui as update_gui  # noqa: E402

BINARY = None
DISPLAY = None
FAKE_WEB_SERVICE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "authoring",
                                "tests", "fake_web_service", "fake_web_service.py")
update_gui.FAKE_HOST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "update", "fake_release_host.py")
UNSUPPORTED = "この配布形式ではアプリ内更新を利用できません。配布ページから最新版をダウンロードしてください。"


def control(origin, name, body):
    request = urllib.request.Request(f"{origin}/_control/{name}", data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request) as r:
        r.read()


class Panels(Editor):
    def new_project(self, name):
        self.wait("return !!document.getElementById('new-project')")
        self.type_into("#new-project-name", name)
        self.click("#new-project")
        self.wait(f"return document.querySelector('#world h2')?.textContent === {json.dumps('ワールド: ' + name)}")

    def text(self, selector):
        return self.app.execute("return document.querySelector(arguments[0])?.textContent ?? null", selector)

    def select(self, selector, value):
        self.wait(f"return !!document.querySelector({json.dumps(selector)})")
        self.app.execute("""
            const s = document.querySelector(arguments[0]);
            s.value = arguments[1];
            s.dispatchEvent(new Event('change', {bubbles: true}));""", selector, value)
        self.settle()


class PanelsGuiTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvalen-panels-test-")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def session(self, dialogs=None, env=None):
        return DesktopSession(DISPLAY, BINARY, dialogs=dialogs, home=self.home, env=env)

    def test_mcp_entry_previewed_and_installed(self):
        with self.session() as app:
            ui = Panels(app)
            # The page previews every client as it opens.
            row = "#mcp-config li[data-client='claude_code']"
            ui.wait(f"return document.querySelector(\"{row}\").dataset.state === 'ready'")
            self.assertEqual(ui.text(f"{row} .state"), "未設定です。追加できます。")
            self.assertEqual(ui.text(f"{row} .path"), "設定ファイル: " + os.path.join(self.home, ".claude.json"))
            preview = json.loads(ui.text(f"{row} pre.config"))
            entry = preview["mcpServers"]["corvalen-local"]
            self.assertEqual(entry["args"], ["--mcp", "--registered"])
            ui.click(f"{row} .mcp-install")
            ui.wait(f"return document.querySelector(\"{row}\").dataset.state === 'configured'")
            self.assertEqual(ui.message(), "設定しました。AIアプリを再起動してください。")
            with open(os.path.join(self.home, ".claude.json")) as f:
                self.assertEqual(json.load(f)["mcpServers"]["corvalen-local"], entry)
            # Claude Desktop never started: the command's own text, no action.
            desktop = "#mcp-config li[data-client='claude_desktop']"
            self.assertEqual(ui.text(f"{desktop} .note"), "Claude Desktopを一度起動してから設定してください。")
            self.assertIsNone(app.execute(f"return document.querySelector(\"{desktop} button\")"))
            # Every client's name is shown whole, the longest one too.
            cut = app.execute("return [...document.querySelectorAll('#mcp-config li .name')]"
                              ".filter(e => e.scrollWidth > e.clientWidth).map(e => e.textContent);")
            self.assertEqual(cut, [])
            self.assertEqual(ui.text("#mcp-config li[data-client='other'] .name"), "その他のAIアプリ（手動で設定）")

            # A file changed since the preview: the refusal reaches the author.
            codex = "#mcp-config li[data-client='codex']"
            ui.wait(f"return !!document.querySelector(\"{codex} .mcp-install\")")
            os.makedirs(os.path.join(self.home, ".codex"))
            with open(os.path.join(self.home, ".codex", "config.toml"), "w") as f:
                f.write("model = \"x\"\n")
            ui.click(f"{codex} .mcp-install")
            changed = "設定が変更されました。もう一度読み込んでください。"
            self.assertEqual(ui.text(f"{codex} .error"), changed)
            self.assertEqual(ui.message(), changed)

    def test_mcp_individual_setting_follows_the_open_project(self):
        worlds = os.path.join(self.tmp, "worlds")
        os.makedirs(worlds)
        with self.session(dialogs=[worlds, worlds]) as app:
            ui = Panels(app)
            row = "#mcp-config li[data-client='claude_code']"
            ui.new_project("一")
            first = app.invoke("desktop_status")["project"]["path"]
            ui.select("#mcp-scope", "project")
            ui.wait(f"return document.querySelector(\"{row} .path\")?.textContent === arguments[0]".replace(
                "arguments[0]", json.dumps("設定ファイル: " + os.path.join(first, ".mcp.json"))))
            ui.click(f"{row} .mcp-install")
            ui.wait(f"return document.querySelector(\"{row}\").dataset.state === 'configured'")

            # Another project: its own file is read, not the first one's.
            ui.new_project("二")
            second = app.invoke("desktop_status")["project"]["path"]
            ui.settle()
            self.assertEqual(app.execute("return document.getElementById('mcp-scope').value"), "project")
            self.assertEqual(ui.text(f"{row} .path"), "設定ファイル: " + os.path.join(second, ".mcp.json"))
            self.assertEqual(ui.text(f"{row} .state"), "未設定です。追加できます。")
            self.assertIsNone(app.execute(f"return document.querySelector(\"{row} .done\")"))

            # No project open: the common setting is what is shown.
            app.execute("document.querySelector(`#recent-projects li[data-path='${arguments[0]}'] button.forget`).click()",
                        second)
            ui.settle()
            self.assertEqual(app.execute("return document.getElementById('mcp-scope').value"), "registered")
            self.assertEqual(ui.text(f"{row} .path"), "設定ファイル: " + os.path.join(self.home, ".claude.json"))

    def test_update_status_of_a_build_that_cannot_update_itself_and_diagnostics_export(self):
        exported = os.path.join(self.tmp, "out", "copy.log")
        os.makedirs(os.path.dirname(exported))
        with self.session(dialogs=[exported], env={"APPIMAGE": None}) as app:
            ui = Panels(app)
            ui.wait("return document.querySelector('#update-phase')?.dataset.supported === 'false'")
            self.assertEqual(ui.text("#update-phase"), UNSUPPORTED)
            self.assertEqual(ui.text("#updates .hint"), "現在のバージョン: 0.1.31")
            self.assertIsNone(app.execute("return document.querySelector('#updates button')"))
            # Reading the status logs nothing; opening the web account does.
            self.assertIsNone(app.execute("return document.getElementById('diagnostics-entries')"))
            ui.click("#web-open")
            ui.wait("return !!document.querySelector('#diagnostics-entries li[data-operation=web_account]')")
            ui.click("#diagnostics-export")
            self.assertEqual(ui.text("#diagnostics-result"), "診断ログを書き出しました。")
            with open(exported) as f:
                lines = [json.loads(line) for line in f.read().splitlines()]
            self.assertEqual([line["entry"] for line in lines], [{"level": "INFO", "operation": "web_account"}])
            self.assertEqual([(d["kind"], d["title"]) for d in app.dialog_log()], [("save", "診断ログを書き出す")])

    @unittest.skipIf(shutil.which("minisign") is None, "minisign is missing")
    def test_update_checked_downloaded_with_progress_and_installed(self):
        pubkey, sec = update_gui.UpdateGuiTest.keys(self)
        host = update_gui.ReleaseHost(os.path.join(self.tmp, "host"))
        try:
            apps = os.path.join(self.tmp, "apps")
            os.makedirs(apps)
            appimage = os.path.join(apps, "Corvalen.AppImage")
            shutil.copy2(BINARY, appimage)
            marker = os.path.join(self.tmp, "restarted")
            package = ("#!/bin/sh\necho started > '%s'\n" % marker).encode() + b"#" * 3000 + b"\n"
            path = host.put("corvalen-0.2.0.AppImage", package)
            host.put("updater.json", json.dumps({
                "version": "0.2.0", "notes": "新機能", "pub_date": "2026-12-01",
                "url": "https://tessil.example/releases/corvalen-desktop/corvalen-0.2.0.AppImage",
                "signature": update_gui.UpdateGuiTest.sign(self, sec, path, "version:0.2.0")}).encode())
            host.faults({"/releases/corvalen-desktop/corvalen-0.2.0.AppImage":
                         {"kind": "chunks", "size": 200, "interval_ms": 20}})
            env = {"APPIMAGE": appimage, "CORVALEN_CA_CERTS": os.path.join(self.tmp, "host", "tls", "ca.pem"),
                   "CORVALEN_TEST_UPDATER": json.dumps({"pubkey": pubkey, "connect_to": "127.0.0.1:%d" % host.port,
                                                        "time_limit_ms": 20000})}
            with DesktopSession(DISPLAY, appimage, home=self.home, env=env) as app:
                ui = Panels(app)
                ui.wait("return document.querySelector('#update-phase')?.dataset.phase === 'idle'")
                self.assertEqual(ui.text("#update-phase"), "更新を確認できます。")
                ui.click("#update-check")
                ui.wait("return document.querySelector('#update-phase')?.dataset.phase === 'available'", 40)
                self.assertEqual(ui.text("#update-phase"), "新しいバージョン 0.2.0 があります。")
                # Every progress text the panel shows, as it shows them.
                app.execute("""
                    window.shownBytes = [];
                    new MutationObserver(() => {
                      const t = document.getElementById('update-bytes')?.textContent;
                      if (t && window.shownBytes.at(-1) !== t) window.shownBytes.push(t);
                    }).observe(document.getElementById('updates'), {childList: true, subtree: true});""")
                ui.click("#update-download")
                ui.wait("return document.querySelector('#update-phase')?.dataset.phase === 'ready'", 40)
                self.assertEqual(ui.text("#update-phase"),
                                 "バージョン 0.2.0 の準備ができました。インストールするとアプリを再起動します。")
                shown = app.execute("return window.shownBytes")
                self.assertGreater(len(shown), 2, shown)
                self.assertEqual(shown[-1], "3.0 KiB / 3.0 KiB（100%）")
                # The application ends as it restarts: no waiting on the page,
                # and the click comes after the script has answered, so that
                # the driver is not left without an answer when the
                # application ends first.
                app.execute("setTimeout(() => document.getElementById('update-install').click(), 0)")
                deadline = time.monotonic() + 20
                while not os.path.exists(marker) and time.monotonic() < deadline:
                    time.sleep(0.1)
                self.assertTrue(os.path.exists(marker), app.output())
                with open(appimage, "rb") as f:
                    self.assertEqual(f.read(), package)
        finally:
            host.close()

    def test_scene_saved_to_the_library_and_inserted_into_another_draft(self):
        worlds = os.path.join(self.tmp, "worlds")
        os.makedirs(worlds)
        with self.session(dialogs=[worlds, worlds]) as app:
            ui = Panels(app)
            ui.new_project("一")
            ui.click("#add-box")
            ui.type_into("#inspector-name", "石")
            ui.wait("return [...document.querySelectorAll('#tree li .name')].some(n => n.textContent === '石')")
            # A save without a name: the window says which field it needs,
            # in its own words, before sending anything.
            entries = len(app.invoke("desktop_request", {"method": "GET", "path": "/api/scene-library"}))
            ui.click("#library-save")
            self.assertEqual(ui.message(), "保存名を入力してください。")
            self.assertEqual(app.execute("return document.getElementById('message').dataset.kind"), "error")
            self.assertEqual(len(app.invoke("desktop_request", {"method": "GET", "path": "/api/scene-library"})), entries)
            ui.type_into("#library-name", "石庭")
            ui.type_into("#library-folder", "庭")
            ui.click("#library-save")
            self.assertEqual(ui.message(), "シーンをライブラリに保存しました。")
            ui.wait("return document.querySelector('#library-entries [data-folder=\"庭\"] li .name')?.textContent === '石庭'")

            # Another world: the library is the author's, not the project's.
            ui.new_project("二")
            ui.wait("return !!document.querySelector('#library-entries li .library-open')")
            before = len(ui.tree_ids())
            ui.click("#library-entries li .library-open")
            ui.wait("return !!document.getElementById('library-entry')")
            # What it holds, by the words the window uses everywhere else.
            self.assertIn("物体 4・ギミック 0", app.execute("return document.getElementById('library-entry').textContent"))
            ui.type_into("#library-entry-name", "石の庭")
            ui.type_into("#library-entry-folder", "外/庭")
            ui.click("#library-entry-save")
            self.assertEqual(ui.message(), "シーンの情報を変更しました。")
            ui.wait("return document.querySelector('#library-entries [data-folder=\"外/庭\"] li .name')?.textContent === '石の庭'")
            # The folder renamed with what it holds.
            folder = "#library-entries [data-folder=\"外/庭\"]"
            app.execute(f"document.querySelector('{folder} .library-folder-name').value = '外/石'")
            ui.click(f"{folder} .library-folder-rename")
            self.assertEqual(ui.message(), "フォルダ名を変更しました。")
            ui.wait("return document.querySelector('#library-entries [data-folder=\"外/石\"] li .name')?.textContent === '石の庭'")
            ui.click("#library-insert")
            self.assertEqual(ui.message(), "シーンを下書きに挿入しました。")
            ui.wait(f"return document.querySelectorAll('#tree li').length > {before}")
            names = app.execute("return [...document.querySelectorAll('#tree li .name')].map(n => n.textContent)")
            self.assertIn("石", names)
            _, draft = ui.draft()
            stones = [o for o in draft["document"]["objects"].values() if o.get("name") == "石"]
            self.assertEqual(len(stones), 1)
            self.assertTrue(stones[0]["id"].startswith("scene_copy_"))
            # The scene it came in as is the one shown, with the stone drawn.
            inserted_scene = stones[0]["scene_id"]
            self.assertIn(inserted_scene, draft["document"]["scene_presets"])
            ui.wait("return document.getElementById('scene').value === arguments[0]".replace(
                "arguments[0]", json.dumps(inserted_scene)))
            ui.viewport_ready()
            self.assertGreater(len(ui.viewport_points(is_orange)), 60, "the inserted stone is not drawn")

            # Deleting it empties the list.
            ui.click("#library-delete")
            self.assertEqual(ui.message(), "シーンをライブラリから削除しました。")
            ui.wait("return !document.getElementById('library-entries')")

    def test_the_library_names_scenes_and_gimmicks_by_their_titles(self):
        """A saved scene whose gimmick leads to another scene: the entry's
        scene binding offers the draft's scenes by title, and the warnings
        before and of the insert name the gimmick, not its id."""
        worlds = os.path.join(self.tmp, "worlds")
        os.makedirs(worlds)
        with self.session(dialogs=[worlds]) as app:
            ui = Panels(app)
            ui.new_project("縁日")
            world, draft = ui.draft()
            document = draft["document"]
            [street] = document["scene_presets"]
            document["scene_presets"][street]["title"] = "縁日の通り"
            document["scene_presets"]["scene.shrine"] = {"id": "scene.shrine", "title": "神社", "audience": {"scope": "all"},
                                                         "object_overrides": {}, "order": 10}
            document.setdefault("automations", {})["automation_0eff98"] = {
                "id": "automation_0eff98", "title": "神社へ行く", "scene_id": street, "trigger": {"type": "manual.triggered"},
                "capabilities": {"actions": ["scene.activate"], "scenes": ["scene.shrine"]},
                "actions": [{"type": "scene.activate", "scene_id": "scene.shrine"}]}
            features = document.setdefault("feature_declarations", [])
            if "scene.activate" not in features:
                features.append("scene.activate")
            app.invoke("desktop_request", {"method": "POST", "path": f"/api/worlds/{world}/drafts/{draft['id']}/save", "body": {
                "mode": "update", "operation_id": "save-festival", "expected_draft_revision": draft["draft_revision"],
                "document": document}})
            ui.click("#reload")
            ui.type_into("#library-name", "通り")
            ui.click("#library-save")
            ui.wait("return !!document.querySelector('#library-entries li .library-open')")
            ui.click("#library-entries li .library-open")
            ui.wait("return !!document.getElementById('library-entry')")

            lines = "return [...document.querySelectorAll(arguments[0])].map(li => [li.textContent, li.title])"
            self.assertEqual(app.execute(lines, "#library-warnings li"), [[
                "「神社へ行く」には他のシーン・物体またはセッション変数への依存があります。接続先を確認するまで無効にします。",
                "automation_0eff98"]])
            binding = "#library-entry select.library-binding[data-scene='scene.shrine']"
            self.assertEqual(app.execute("return [...document.querySelector(arguments[0]).options].map(o => [o.textContent, o.value])",
                                         binding), [["（割り当てない）", ""], ["縁日の通り", street], ["神社", "scene.shrine"]])
            self.assertEqual(app.execute("return document.querySelector(arguments[0]).value", binding), "scene.shrine")
            self.assertEqual(app.execute("return document.querySelector(arguments[0]).closest('label').querySelector('.label').textContent",
                                         binding), "神社")
            # Left unbound, the copy's gimmick comes in switched off, and the
            # insert's warning names it too.
            ui.select(binding, "")
            ui.click("#library-insert")
            self.assertEqual(ui.message(), "シーンを下書きに挿入しました。")
            ui.wait("return !!document.querySelector('#library-insert-warnings li')")
            [[text, tooltip]] = app.execute(lines, "#library-insert-warnings li")
            self.assertEqual(text, "「神社へ行く」は接続先や外部依存を解決できないため無効にしました。")
            self.assertTrue(tooltip.startswith("scene_copy_"), tooltip)

    def test_every_panel_fits_its_controls_in_the_smallest_window(self):
        """At the window's minimum size no field is too narrow to read what
        is typed and no button cuts its label; two recent projects of one
        name show it whole, each with where it lives beneath."""
        first, second = os.path.join(self.tmp, "一つ目"), os.path.join(self.tmp, "二つ目")
        for folder in (first, second):
            os.makedirs(folder)
        name = "山あいの村"
        with self.session(dialogs=[first, second]) as app:
            ui = Panels(app)
            ui.new_project(name)
            ui.new_project(name)
            ui.click("#add-box")
            ui.click("#create-version")
            ui.type_into("#library-name", "石庭")
            ui.type_into("#library-folder", "庭")
            ui.click("#library-save")
            ui.wait("return !!document.querySelector('#library-entries li .library-open')")
            ui.click("#library-entries li .library-open")
            ui.wait("return !!document.getElementById('library-entry')")
            app._value("POST", "/window/rect", {"width": 960, "height": 640})
            ui.wait("return window.innerWidth <= 960 && window.innerHeight <= 640")
            ui.wait("return window.innerWidth >= 900")
            squeezed = app.execute("""
                const out = [];
                const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
                const fields = 'input[type=text], input[type=email], input[type=password], input:not([type])';
                for (const i of document.querySelectorAll(fields)) {
                  const width = i.getBoundingClientRect().width;
                  if (shown(i) && width < arguments[0]) out.push(['field', i.id || i.className, Math.round(width)]);
                }
                for (const b of document.querySelectorAll('button'))
                  if (shown(b) && b.scrollWidth > b.clientWidth) out.push(['button', b.id || b.textContent, b.scrollWidth, b.clientWidth]);
                return out;""", 80)
            self.assertEqual(squeezed, [])
            rows = app.execute("""
                return [...document.querySelectorAll('#recent-projects li')].map(li => {
                  const n = li.querySelector('.name');
                  return [n.textContent, n.scrollWidth <= n.clientWidth, li.querySelector('.place')?.textContent ?? null];
                });""")
            paths = [p["path"] for p in app.invoke("desktop_status")["recent_projects"]]
            self.assertEqual([os.path.basename(os.path.dirname(p)) for p in paths], ["二つ目", "一つ目"])
            # Folders of their own names are told apart by those names alone.
            self.assertEqual(rows, [[name, True, os.path.basename(p.rstrip("/"))] for p in paths])

    def test_log_in_and_push_a_version_to_the_web(self):
        with fake_web_service(FAKE_WEB_SERVICE) as origin:
            worlds = os.path.join(self.tmp, "worlds")
            os.makedirs(worlds)
            with self.session(dialogs=[worlds], env={"CORVALEN_TEST_SERVICE_ORIGIN": origin}) as app:
                ui = Panels(app)
                ui.new_project("森の村")
                ui.click("#create-version")

                ui.click("#web-open")
                ui.wait("return document.getElementById('web-account')?.dataset.kind === 'login'")
                ui.type_into("#web-email", "author@example.test")
                ui.type_into("#web-password", "wrong")
                ui.click("#web-login")
                self.assertEqual(ui.text("#web-error"), "メールアドレスまたはパスワードが違います。")
                self.assertEqual(app.execute("return document.getElementById('web-password').value"), "")
                ui.type_into("#web-password", "correct horse")
                ui.click("#web-login")
                self.assertEqual(ui.text("#web-account-text"), "作者 としてログインしています。")
                self.assertEqual(ui.text("#web-scope"), "AIが編集できるWebワールドはまだ決めていません。")
                ui.click("#web-scope-edit")
                app.execute("document.querySelector('#web-scope-editor .web-scope-kind[value=owned]').checked = true")
                ui.click("#web-scope-save")
                self.assertEqual(ui.message(), "AIの編集範囲を保存しました。")
                self.assertEqual(ui.text("#web-scope"), "AIは自分のWebワールドをすべて編集できます。")
                ui.click("#web-settings-open")
                self.assertEqual(app.execute("return document.getElementById('web-edit-mode').value"), "overwrite")
                ui.select("#web-edit-mode", "copy")
                self.assertEqual(ui.message(), "下書き編集の設定を保存しました。")
                with open(os.path.join(self.home, "config", "corvalen", "authoring.json.edit.json")) as f:
                    self.assertEqual(json.load(f), "copy")

                ui.click("#web-status-refresh")
                self.assertEqual(ui.text("#web-linked"), "Web版のワールドと連携していません。")
                ui.click("#web-push-new")
                self.assertEqual(ui.message(), "バージョンをWeb版に送りました。")
                world = app.execute("return document.getElementById('web-linked').dataset.world")
                self.assertTrue(world)
                self.assertEqual(ui.text("#web-local-versions li .kind"), "Web版に送信済み")
                ui.click("#web-worlds-refresh")
                self.assertEqual(app.execute("return [...document.querySelectorAll('#web-world-list > li')]"
                                             ".map(li => li.dataset.id)"), [world])
                # The fake service holds the world and the version.
                with urllib.request.urlopen(origin + "/_control/requests") as r:
                    imports = [q for q in json.load(r) if q["method"] == "POST" and "/imports/zip/sync" in q["path"]]
                self.assertEqual(len(imports), 1)

                # Pushing the same version again sends nothing and says so.
                ui.click("#web-push")
                self.assertEqual(ui.message(), "このバージョンは送信済みです。")

                # A second version, its upload held by the service: the
                # panel shows the run's progress until it goes on.
                ui.click("#create-version")
                control(origin, "fault", {"route": "POST /storage/upload", "fault": {"kind": "hold_body", "at": 1}})
                app.execute("document.getElementById('web-push').click()")
                ui.wait("return (document.querySelector('#web-progress p')?.textContent ?? '')"
                        ".startsWith('Webに送信しています（')")
                self.assertRegex(ui.text("#web-progress p"), r"^Webに送信しています（[0-9.]+ KiB / [0-9.]+ KiB）$")
                # Cancelled while it may still stop. The run notices once the
                # service lets the upload go on, and ends with its own text.
                app.execute("document.getElementById('web-cancel').click()")
                time.sleep(0.5)
                control(origin, "release", {})
                ui.settle()
                cancelled = "送受信をキャンセルしました。"
                self.assertEqual((ui.message(), ui.text("#web-error")), (cancelled, cancelled))
                self.assertEqual(ui.text(f"#web-local-versions li .kind"), "Web版にはありません")
                control(origin, "fault", {"route": "POST /storage/upload", "fault": None})
                ui.click("#web-push")
                self.assertEqual(ui.message(), "バージョンをWeb版に送りました。")
                self.assertIsNone(app.execute("return document.getElementById('web-progress')"))
                self.assertEqual(app.execute("return document.querySelectorAll('#web-versions li').length"), 2)
                ui.click("#web-logout")
                self.assertEqual(ui.message(), "ログアウトしました。")
                self.assertFalse(os.path.exists(os.path.join(self.home, "config", "corvalen", "authoring.json")))


def configure(binary, display):
    global BINARY, DISPLAY
    BINARY, DISPLAY = binary, display


if __name__ == "__main__":
    sys.exit(run_gui_tests(configure))
