"""The editor page's sections of the document's scripts, handouts, cut-ins
(their fields) and character templates, in the real window under Xvfb, used through their
own controls as an author would.

    python3 test_documents_gui.py <path to corvalen-desktop>

HOME and the XDG folders are temporary. Exits 77 (skipped) when Xvfb or
WebKitWebDriver is missing.
"""

import json
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_harness import DesktopSession, ENTER, run_gui_tests  # noqa: E402
from test_panels_gui import Panels  # noqa: E402
from test_editor_gui import make_png, upload  # noqa: E402
from test_authoring_gui import make_wav  # noqa: E402

BINARY = None
DISPLAY = None
BACKSPACE = "\ue003"
TAB = "\ue004"
CONTROL = "\ue009"


class Documents(Panels):
    def entries(self, collection):
        _, draft = self.draft()
        return draft["document"].get(collection, {})

    def focus(self, selector):
        self.wait(f"return !!document.querySelector({json.dumps(selector)})")
        self.app.execute("document.querySelector(arguments[0]).focus()", selector)

    def ready_asset(self, name, timeout=60.0):
        """The id of the project's asset `name` once it is ready."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            assets = self.app.invoke("desktop_request", {"method": "GET", "path": "/api/assets"})["assets"]
            ready = [a["id"] for a in assets if a.get("name") == name and a.get("status") == "ready"]
            if ready:
                return ready[0]
            time.sleep(0.2)
        raise AssertionError(f"asset {name} never became ready")

    def wait_lines(self, section, lines):
        """Waits until the code editor in `section` shows exactly `lines`:
        typed keys reach the editor's text a moment after they are sent."""
        self.wait(f"return JSON.stringify([...document.querySelectorAll({json.dumps(section + ' .cm-line')})]"
                  f".map(l => l.textContent)) === {json.dumps(json.dumps(lines, separators=(',', ':'), ensure_ascii=False))}")

    def undo(self):
        self.click("#undo")

    def select_all(self):
        """Ctrl+A held as a chord, to the element that has the focus."""
        keys = [{"type": "keyDown", "value": CONTROL}, {"type": "keyDown", "value": "a"},
                {"type": "keyUp", "value": "a"}, {"type": "keyUp", "value": CONTROL}]
        self.app._value("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": keys}]})
        self.app._value("DELETE", "/actions")


class ScriptsDocsCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvalen-documents-test-")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        self.worlds = os.path.join(self.tmp, "worlds")
        os.makedirs(self.worlds)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def session(self):
        return DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home)

    def test_lua_syntax_error_shown_at_its_line_and_fixed_script_saves(self):
        section = "#lua-scripts"
        with self.session() as app:
            ui = Documents(app)
            ui.new_project("台本")
            ui.click(f"{section} [data-action=add]")
            ui.wait(f"return !!document.querySelector('{section} .cm-content')")
            self.assertEqual(ui.entries("lua_scripts"),
                             {"script_1": {"id": "script_1", "name": "新しいスクリプト", "source": "", "order": 0}})
            self.assertEqual(ui.text(f"{section} .code-editor-size"), "0 / 65,536 バイト")

            # Japanese in the source is drawn in the bundled font, a full
            # em a character, not as the narrow boxes of a font without it.
            ui.focus(f"{section} .cm-content")
            app.execute("document.execCommand('insertText', false, '-- 日本語')")
            ui.wait_lines(section, ["-- 日本語"])
            ui.wait(f"""
                const line = document.querySelector('{section} .cm-line');
                const walk = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
                let node;
                while ((node = walk.nextNode()) && !node.data.includes('日本語'));
                if (!node) return false;
                const range = document.createRange();
                const at = node.data.indexOf('日本語');
                range.setStart(node, at);
                range.setEnd(node, at + 3);
                const size = parseFloat(getComputedStyle(line).fontSize);
                return Math.abs(range.getBoundingClientRect().width - 3 * size) < 1.5;""")
            ui.select_all()
            app.press_keys([BACKSPACE])
            ui.wait_lines(section, [""])

            # Tab inserts spaces and keeps the focus in the editor.
            ui.focus(f"{section} .cm-content")
            app.press_keys([TAB])
            ui.wait_lines(section, ["  "])
            self.assertTrue(app.execute(f"return document.querySelector('{section} .cm-content').contains(document.activeElement)"))
            ui.select_all()
            app.press_keys([BACKSPACE])
            ui.wait_lines(section, [""])

            # Typed with real keys; the third line does not parse.
            broken = ["local a = 1", "local b = 2", "local c = = 3"]
            keys = []
            for i, line in enumerate(broken):
                keys += list(line) + ([ENTER] if i < len(broken) - 1 else [])
            app.press_keys(keys)
            ui.wait_lines(section, broken)
            self.assertEqual(ui.text(f"{section} .code-editor-size"), "37 / 65,536 バイト")
            ui.click(f"{section} [data-action=save]")
            said = "「=」はここには書けません（Lua: unexpected symbol near '='）"
            ui.wait(f"return !!document.querySelector('{section} .code-editor-error[data-line=\"3\"]')")
            self.assertEqual(ui.text(f"{section} .code-editor-error[data-line='3']"), said)
            self.assertEqual(ui.text(f"{section} .refusal"), f"Luaの構文エラー（3行目）: {said}")
            self.assertEqual(ui.message(), "Luaの構文エラー（3行目）")
            self.assertEqual(ui.entries("lua_scripts")["script_1"]["source"], "", "a refused source is not stored")

            # Fixed with real keys: "= = 3" becomes "= 3"; the mark goes.
            ui.focus(f"{section} .cm-content")
            app.press_keys([BACKSPACE] * 4 + list(" 3"))
            ui.wait_lines(section, ["local a = 1", "local b = 2", "local c = 3"])
            self.assertIsNone(app.execute(f"return document.querySelector('{section} .code-editor-error')"))
            ui.click(f"{section} [data-action=save]")
            fixed = "local a = 1\nlocal b = 2\nlocal c = 3"
            self.assertEqual(ui.entries("lua_scripts")["script_1"]["source"], fixed)
            self.assertEqual(ui.text(f"{section} .refusal"), "")
            self.assertEqual(ui.message(), "保存しました。")

            # The sections' column widens for a script, and narrows again.
            width = "return document.querySelector('.column.left').getBoundingClientRect().width"
            narrow = app.execute(width)
            ui.click(f"{section} [data-action=widen]")
            self.assertGreater(app.execute(width), 1.5 * narrow)
            ui.click(f"{section} [data-action=widen]")
            self.assertEqual(app.execute(width), narrow)

            # Undo takes the save back, and the editor shows the stored text.
            ui.undo()
            self.assertEqual(ui.entries("lua_scripts")["script_1"]["source"], "")
            ui.wait(f"return document.querySelector('{section} .cm-content').textContent === ''")
            ui.undo()
            self.assertEqual(ui.entries("lua_scripts"), {})
            ui.wait(f"return !document.querySelector('{section} .cm-content')")

    def test_handout_preview_shows_its_markdown(self):
        section = "#handouts"
        with self.session() as app:
            ui = Documents(app)
            ui.new_project("資料")
            upload(app, make_png(8, 8, (0, 200, 0)), "stamp.png")
            stamp = ui.ready_asset("stamp")
            ui.click(f"{section} [data-action=add]")
            ui.focus(f"{section} [data-field=body]")
            body = ["# Letter", "", "**hurry** <b onclick=x()>now</b>"]
            keys = []
            for i, line in enumerate(body):
                keys += list(line) + ([ENTER] if i < len(body) - 1 else [])
            app.press_keys(keys)
            preview = f"{section} [data-field=preview]"
            # The preview follows typing a short pause after it stops: wait
            # for the whole text. Raw HTML is shown as typed.
            ui.wait(f"return document.querySelector('{preview} p')?.textContent === 'hurry <b onclick=x()>now</b>'")
            self.assertEqual(ui.text(f"{preview} h1"), "Letter")
            self.assertEqual(ui.text(f"{preview} strong"), "hurry")
            self.assertEqual(app.execute(f"return document.querySelectorAll('{preview} b, {preview} [onclick]').length"), 0)
            # A project image chosen from the list, drawn through the asset scheme.
            ui.wait(f"return !document.querySelector('{section} [data-field=insert-image]').hidden")
            ui.select(f"{section} [data-field=insert-image]", stamp)
            ui.wait(f"const i = document.querySelector('{preview} img'); return !!i && i.complete && i.naturalWidth === 8")
            self.assertEqual(app.execute(f"return document.querySelector('{preview} img').alt"), "stamp")

            ui.click(f"{section} [data-action=save-body]")
            stored = ui.entries("handouts")["handout_1"]
            self.assertEqual(stored["body"], "\n".join(body) + f"![stamp](asset://{stamp})")
            self.assertEqual(stored["audience"], {"scope": "all"})
            # A body's size has no limit to show.
            self.assertEqual(ui.text(f"{section} [data-field=body] + .code-editor-size"), f"{len(stored['body'].encode()):,} バイト")

            # An image uploaded while the handout is open is offered at once.
            upload(app, make_png(8, 8, (0, 0, 200)), "seal.png")
            seal = ui.ready_asset("seal")
            ui.wait(f"return [...document.querySelectorAll('{section} [data-field=insert-image] option')]"
                    f".some(o => o.value === {json.dumps(seal)})")

            # The audience: what it means in a play, said beside it.
            self.assertEqual(ui.text(f"{section} [data-field=audience-note]"),
                             "プレイでは、どの資料もはじめはGMだけが読めます。ほかの参加者に見せるには、"
                             "プレイ中にGMが資料を開き、「公開する」で公開先を選びます。"
                             "ここで選ぶ公開範囲は、プレイでの公開先にはなりません。")
            # A listed scope, a participant added by its id.
            ui.select(f"{section} [data-field=audience]", "participants")
            self.assertEqual(ui.entries("handouts")["handout_1"]["audience"],
                             {"scope": "participants", "participant_ids": []})
            ui.type_into(f"{section} [data-field=participant-id]", "p1")
            ui.click(f"{section} .participants button")
            self.assertEqual(ui.entries("handouts")["handout_1"]["audience"],
                             {"scope": "participants", "participant_ids": ["p1"]})

            for expected in ({"scope": "participants", "participant_ids": []}, {"scope": "all"}):
                ui.undo()
                self.assertEqual(ui.entries("handouts")["handout_1"]["audience"], expected)
            ui.undo()
            self.assertEqual(ui.entries("handouts")["handout_1"]["body"], "")
            ui.wait(f"return document.querySelector('{section} [data-field=body]').value === ''")
            ui.wait(f"return !document.querySelector('{preview} h1')")

    def test_a_rename_changes_its_row_the_message_and_one_log_line(self):
        """An entry's rename draws only what it changed: its row's text, the
        message bar and one new line of the diagnostics panel, which the log
        accepts (a report it refused was listed, and the panel drawn
        afresh, an IPC round trip after the edit)."""
        section = "#handouts"
        with self.session() as app:
            ui = Documents(app)
            ui.new_project("描画")
            for _ in range(2):
                ui.click(f"{section} [data-action=add]")
            ui.wait(f"return document.querySelectorAll('{section} ul.entries > li').length === 2")
            ui.click(f"{section} ul.entries > li[data-id=handout_1] [data-action=open]")
            ui.wait(f"return document.querySelector('{section} [data-field=title]')?.value === '新しいハンドアウト'")
            # The view's first frames at rest and the editors' first measures
            # come and go on their own after a project opens.
            ui.wait("return document.querySelector('.viewport')?.dataset.state === 'ready'")
            time.sleep(2)
            app.execute("""
                const region = (e, r) => {
                  const row = e.closest('#handouts ul.entries > li');
                  if (row) return 'row ' + row.dataset.id;
                  if (e.closest('#diagnostics-entries')) return 'diagnostics line';
                  if (e.closest('#message')) return 'message';
                  if (e.closest('#undo, #redo')) return 'history';
                  if (e.id === 'root' && r.attributeName === 'data-busy') return 'busy';
                  return e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + ' ' + e.className + ' ' + r.type + ' ' + r.attributeName + ' ' + (e.closest('[id]')?.id);
                };
                window.changed = [];
                new MutationObserver((records) => {
                  for (const r of records) window.changed.push(region(r.target.nodeType === 1 ? r.target : r.target.parentElement, r));
                }).observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});""")
            ui.type_into(f"{section} [data-field=title]", "手紙")
            ui.wait(f"return document.querySelector('{section} li[data-id=handout_1] [data-action=open]')"
                    ".textContent === '手紙'")
            # What the log answers comes back a moment later.
            time.sleep(1.5)
            self.assertEqual(ui.entries("handouts")["handout_1"]["title"], "手紙")
            lines = app.execute("return [...document.querySelectorAll('#diagnostics-entries li')].map(l => l.textContent)")
            self.assertTrue(lines[0].endswith("下書きの編集: 保存しました。"), lines)
            self.assertFalse([line for line in lines if "記録できませんでした" in line], lines)
            changed = set(app.execute("return window.changed"))
            self.assertIn("row handout_1", changed)
            self.assertLessEqual(changed, {"row handout_1", "message", "diagnostics line", "history", "busy"})

    def test_reload_keeps_the_view_of_an_unchanged_world_and_builds_a_changed_one(self):
        """読み直す with nothing changed leaves the world drawn as it is (built
        afresh, its first frame was the reload's longest); a world changed
        meanwhile is built again."""
        with self.session() as app:
            ui = Documents(app)
            ui.new_project("再読込")
            ui.wait("return document.querySelector('.viewport')?.dataset.state === 'ready'")
            app.execute("""
                const view = document.querySelector('.viewport');
                window.viewStates = [];
                new MutationObserver(() => window.viewStates.push(view.dataset.state))
                  .observe(view, {attributes: true, attributeFilter: ['data-state']});""")
            ui.click("#reload")
            ui.settle()
            self.assertEqual(app.execute("return window.viewStates"), [])
            world, draft = ui.draft()
            rows = app.execute("return document.querySelectorAll('#tree li').length")
            app.invoke("desktop_request", {
                "method": "POST", "path": f"/api/worlds/{world}/drafts/{draft['id']}/commands",
                "body": {"operation_id": "reload.box", "type": "edit.batch", "payload": {"operations": [
                    {"type": "object.create", "object": {
                        "id": "box", "kind": "mesh", "transform": {"position": [0, 0.5, 0], "rotation": [0, 0, 0, 1],
                                                                   "scale": [1, 1, 1]},
                        "components": {"geometry": {"primitive": "box", "size": [1, 1, 1]}}}}]}}})
            ui.click("#reload")
            ui.wait(f"return document.querySelectorAll('#tree li').length === {rows + 1}")
            ui.settle()
            self.assertEqual(app.execute("return window.viewStates"), ["loading", "ready"])

    def test_collections_replaced_and_cleared_whole_as_json(self):
        with self.session() as app:
            ui = Documents(app)
            ui.new_project("束ねる村")
            for _ in range(2):
                count = len(ui.entries("handouts"))
                ui.click("#handouts [data-action=add]")
                ui.wait(f"return document.querySelectorAll('#handouts ul.entries li[data-id]').length === {count + 1}")
            stored = ui.entries("handouts")
            self.assertEqual(sorted(stored), ["handout_1", "handout_2"])
            app.execute("document.querySelector('#handouts details.collection-json').open = true")
            holder = "#collection-json-handouts"
            ui.wait(f"return !!document.querySelector({json.dumps(holder + ' .cm-content')})")
            # The whole collection: the first renamed, the second left out,
            # one batch of "collection.upsert" and "collection.delete".
            typed = {"handout_1": dict(stored["handout_1"], title="地図")}
            app.type_code(holder, json.dumps(typed, ensure_ascii=False))
            ui.click("#handouts [data-action=replace-collection]")
            ui.wait("return document.querySelectorAll('#handouts ul.entries li[data-id]').length === 1")
            self.assertEqual(ui.message(), "まとめて置き換えました。")
            self.assertEqual(ui.entries("handouts"), typed)
            # Text that is no map of entries is refused before sending.
            app.type_code(holder, "[1]")
            ui.click("#handouts [data-action=replace-collection]")
            self.assertEqual(ui.text("#handouts [data-field=collection-refusal]"), "IDごとの項目をJSONのオブジェクトで書いてください。")
            self.assertEqual(ui.entries("handouts"), typed)
            # One undo takes the whole batch back.
            ui.undo()
            ui.wait("return document.querySelectorAll('#handouts ul.entries li[data-id]').length === 2")
            self.assertEqual(ui.entries("handouts"), stored)

            # Deleting every scene: the draft refuses it, and says so here.
            app.execute("document.querySelector('#scenes details.collection-json').open = true")
            ui.click("#scenes [data-action=clear-collection]")
            ui.wait("return !document.querySelector('#scenes [data-field=collection-refusal]').hidden")
            self.assertEqual(ui.text("#scenes [data-field=collection-refusal]"), "場面参照が存在しません: scene.start")
            self.assertEqual(ui.message(), "場面参照が存在しません: scene.start")
            self.assertEqual(list(ui.entries("scene_presets")), ["scene.start"])

    def test_cutin_made_through_its_fields_stored_exactly(self):
        section = "#cutins"
        with self.session() as app:
            ui = Documents(app)
            ui.new_project("演出")
            upload(app, make_png(8, 8, (200, 0, 0)), "banner.png")
            banner = ui.ready_asset("banner")
            upload(app, make_wav(), "太鼓.wav")
            drum = ui.ready_asset("太鼓")
            ui.click(f"{section} [data-action=add]")
            ui.type_keys(f"{section} input[data-field=title]", "登場")
            ui.wait(f"return !!document.querySelector(\"{section} select[data-field=image_asset_id] option[value='{banner}']\")")
            ui.select(f"{section} select[data-field=image_asset_id]", banner)
            ui.type_keys(f"{section} input[data-field=text]", "扉が開く")
            # The sound, chosen by name from the project's sounds (the image
            # is none of them); its volume is offered once there is one.
            sound = f"{section} select[data-field=audio_asset_id]"
            volume = f"{section} input[data-field=volume]"
            ui.wait(f"return !!document.querySelector(\"{sound} option[value='{drum}']\")")
            self.assertEqual(app.execute("return [...document.querySelector(arguments[0]).options].map(o => o.textContent)", sound),
                             ["（音声なし）", "太鼓"])
            self.assertTrue(app.execute("return document.querySelector(arguments[0]).disabled", volume))
            ui.select(sound, drum)
            ui.wait(f"return document.querySelector('{volume}')?.disabled === false")
            ui.type_into(volume, "0.6")
            for field, text in (("duration_ms", "3000"), ("fade_in_ms", "200"), ("opacity", "0.8")):
                ui.type_into(f"{section} input[data-field={field}]", text)
            ui.click(f"{section} input[data-field=loop]")
            cutin = {"id": "cutin_1", "title": "登場", "order": 0, "image_asset_id": banner, "text": "扉が開く",
                     "audio_asset_id": drum, "volume": 0.6, "duration_ms": 3000, "fade_in_ms": 200, "opacity": 0.8, "loop": True}
            self.assertEqual(ui.entries("cutins"), {"cutin_1": cutin})
            # A volume the play cannot give is refused here, before sending.
            ui.type_into(volume, "1.5")
            self.assertEqual(ui.text(f"{section} .refusal"), "音量は0から1の数で入力してください。")
            self.assertEqual(ui.entries("cutins"), {"cutin_1": cutin})

            # A field that holds no number is refused here; one out of range
            # by the draft, with its own text. Neither is stored.
            ui.type_into(f"{section} input[data-field=scale]", "大きい")
            self.assertEqual(ui.text(f"{section} .refusal"), "数値を入力してください。")
            ui.type_into(f"{section} input[data-field=duration_ms]", "0")
            self.assertEqual(ui.text(f"{section} .refusal"), "演出時間は1msから24時間です")
            self.assertEqual(ui.entries("cutins"), {"cutin_1": cutin})

            # Undo takes back the repeat, then the opacity; the fields follow.
            ui.undo()
            self.assertNotIn("loop", ui.entries("cutins")["cutin_1"])
            ui.wait(f"return document.querySelector('{section} input[data-field=loop]')?.checked === false")
            ui.undo()
            self.assertNotIn("opacity", ui.entries("cutins")["cutin_1"])
            ui.wait(f"return document.querySelector('{section} input[data-field=opacity]')?.value === ''")
            # So does the entry's JSON, once it is in view.
            stored = json.dumps(sorted(ui.entries("cutins")["cutin_1"].items()), ensure_ascii=False, separators=(",", ":"))
            app.execute("document.querySelector(arguments[0]).scrollIntoView()", f"{section} .entry-json")
            ui.wait(f"""
                const text = [...document.querySelectorAll('{section} .entry-json .cm-line')].map(l => l.textContent).join('\\n');
                try {{
                  const value = JSON.parse(text);
                  return JSON.stringify(Object.keys(value).sort().map(k => [k, value[k]])) === {json.dumps(stored, ensure_ascii=False)};
                }} catch {{ return false; }}""")

    def test_character_template_palette_entry_stored_exactly(self):
        section = "#character-templates"
        with self.session() as app:
            ui = Documents(app)
            ui.new_project("人物")
            ui.click(f"{section} [data-action=add]")
            ui.type_into(f"{section} input[data-field=name]", "案内人")
            palette = f"{section} [data-list=palette]"
            ui.click(f"{palette} [data-action=add-row]")
            ui.type_into(f"{palette} li[data-row='0'] [data-field=label]", "調べる")
            ui.type_into(f"{palette} li[data-row='0'] [data-field=command]", "1d100<=60 図書館")
            # The row fits the column: the dice switch's label stays on one
            # line and the command field is inside the column, not cut off.
            fits = app.execute(f"""
                const row = document.querySelector("{palette} li[data-row='0']");
                const dice = row.querySelector('label.check span');
                const command = row.querySelector('[data-field=command]').getBoundingClientRect();
                const column = row.closest('.column').getBoundingClientRect();
                return [dice.getBoundingClientRect().height < 2 * parseFloat(getComputedStyle(dice).fontSize),
                        command.left >= column.left && command.right <= column.right]""")
            self.assertEqual(fits, [True, True])
            # The new gimmick form's two buttons stand apart.
            ui.click("#gimmick-new")
            gap = app.execute("const create = document.getElementById('gimmick-new-create');"
                              "return create.nextElementSibling.getBoundingClientRect().left"
                              " - create.getBoundingClientRect().right")
            self.assertGreaterEqual(gap, 4)
            statuses = f"{section} [data-list=statuses]"
            ui.click(f"{statuses} [data-action=add-row]")
            ui.type_into(f"{statuses} li[data-row='0'] [data-field=value]", "たくさん")
            self.assertEqual(ui.text(f"{section} .refusal"), "数値を入力してください。")
            self.assertEqual(ui.entries("character_templates"), {"template_1": {
                "id": "template_1", "name": "案内人", "order": 0, "expressions": [], "parameters": [],
                "palette": [{"label": "調べる", "command": "1d100<=60 図書館"}],
                "statuses": [{"name": "", "value": 0}]}})

            # Duplicated under the next id, after the first.
            ui.click(f"{section} li[data-id='template_1'] [data-action=duplicate]")
            copy = ui.entries("character_templates")["template_2"]
            self.assertEqual((copy["name"], copy["order"], copy["palette"]),
                             ("案内人のコピー", 1, [{"label": "調べる", "command": "1d100<=60 図書館"}]))
            # Undo takes back the copy, the status row, the palette command.
            for _ in range(3):
                ui.undo()
            self.assertEqual(sorted(ui.entries("character_templates")), ["template_1"])
            self.assertEqual(ui.entries("character_templates")["template_1"]["palette"], [{"label": "調べる"}])
            ui.click(f"{section} li[data-id='template_1'] [data-action=open]")
            ui.wait(f"return document.querySelector(\"{palette} li[data-row='0'] [data-field=command]\")?.value === ''")

            # The draft's own refusal shows in the section: a sort key that
            # names no status, typed into the JSON.
            ui.focus(f"{section} .entry-json .cm-content")
            ui.select_all()
            typed = '{"id": "template_1", "sort_status_id": "hp"}'
            app.press_keys(list(typed))
            ui.wait_lines(f"{section} .entry-json", [typed])
            ui.click(f"{section} [data-action=save-json]")
            refusal = "並び順にはキャラクターの数値ステータスを1つ指定してください"
            self.assertEqual(ui.text(f"{section} .refusal"), refusal)
            self.assertNotIn("sort_status_id", ui.entries("character_templates")["template_1"])

            # A palette line of the dice kind, which the chat rolls.
            ui.click(f"{palette} [data-action=add-row]")
            ui.type_into(f"{palette} li[data-row='1'] [data-field=command]", "2d6")
            ui.click(f"{palette} li[data-row='1'] input[data-field=kind]")
            self.assertEqual(ui.entries("character_templates")["template_1"]["palette"][1],
                             {"command": "2d6", "kind": "dice"})
            ui.click(f"{palette} li[data-row='1'] input[data-field=kind]")
            self.assertEqual(ui.entries("character_templates")["template_1"]["palette"][1], {"command": "2d6"})
            # Its expression is chosen among the template's, by name.
            expressions = f"{section} [data-list=expressions]"
            ui.click(f"{expressions} [data-action=add-row]")
            ui.type_into(f"{expressions} li[data-row='0'] [data-field=id]", "smile")
            ui.type_into(f"{expressions} li[data-row='0'] [data-field=name]", "笑顔")
            choice = f"{palette} li[data-row='1'] select[data-field=expression_id]"
            ui.wait(f"return [...document.querySelector(\"{choice}\").options].map(o => o.textContent).join('|') === '（表情なし）|笑顔'")
            ui.select(choice, "smile")
            self.assertEqual(ui.entries("character_templates")["template_1"]["palette"][1],
                             {"command": "2d6", "expression_id": "smile"})


def configure(binary, display):
    global BINARY, DISPLAY
    BINARY, DISPLAY = binary, display


if __name__ == "__main__":
    sys.exit(run_gui_tests(configure))
