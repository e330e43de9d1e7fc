"""What the author types and clicks reaches what they meant, in the real
window under Xvfb:

    python3 test_editor_input_gui.py <path to corvalen-desktop>

Keys typed in the trial play stay in the play (the source editor behind it
is left as it was), another project opened shows nothing typed into the one
before, an edit's redraw keeps the field the author went on to and what is
typed there, Esc puts a field back and Ctrl+Z undoes the typing in a field
or else the draft's last edit, a right-button drag of the 3D view lets go
of the pointer, and
the smaller things the author met on the way. Exits 77 (skipped) when Xvfb
or WebKitWebDriver is missing.
"""

import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_harness import CONTROL, ENTER, DesktopSession, run_gui_tests  # noqa: E402
from test_editor_gui import Editor  # noqa: E402

BINARY = None
DISPLAY = None
TAB = "\ue004"
ESCAPE = "\ue00c"

SCRIPTS = "#lua-scripts"
SOURCE = 'local key = "lever_count"'


class Input(Editor):
    def new_project(self, name):
        self.wait("return !!document.getElementById('new-project')")
        self.type_into("#new-project-name", name)
        self.click("#new-project")
        self.wait("return document.querySelectorAll('#tree li').length > 0")
        self.viewport_ready()

    def entries(self, collection):
        _, draft = self.draft()
        return draft["document"].get(collection, {})

    def focused(self):
        """The focused element's id, else its data-field or data-key, else its tag."""
        return self.app.execute("const a = document.activeElement;"
                                "return a ? (a.id || a.dataset.field || a.dataset.key || a.tagName) : null")

    def value(self, selector):
        return self.app.execute("return document.querySelector(arguments[0]).value", selector)

    def change_by_script(self, selector, value):
        """A field's change made without moving the focus, as an edit
        arriving while the author is in another field."""
        self.app.execute("const i = document.querySelector(arguments[0]); i.value = arguments[1];"
                         "i.dispatchEvent(new Event('change', {bubbles: true}))", selector, value)

    def start_play(self):
        self.app.execute("document.getElementById('play-start').click()")
        self.wait("return document.getElementById('play')?.dataset.state === 'playing'", timeout=60)

    def stop_play(self):
        self.app.execute("document.getElementById('play-stop').click()")
        self.wait("return !document.getElementById('play')")
        self.settle()

    def ctrl(self, key):
        """A real Ctrl+`key` chord to the element that has the focus."""
        chord = [{"type": "keyDown", "value": CONTROL}, {"type": "keyDown", "value": key},
                 {"type": "keyUp", "value": key}, {"type": "keyUp", "value": CONTROL}]
        self.app._value("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": chord}]})
        self.app._value("DELETE", "/actions")

    def background(self):
        """The scene's stored background and the draft's revision."""
        _, draft = self.draft()
        environment = next(iter(draft["document"]["scene_presets"].values())).get("environment", {})
        return environment.get("background"), draft["draft_revision"]

    def right_drag(self, start, end, steps=8):
        """A real right-button press of the mouse at `start`, moves to `end`
        and its release, through WebDriver's input actions."""
        moves = [{"type": "pointerMove", "origin": "viewport", "duration": 0, "x": int(start[0]), "y": int(start[1])},
                 {"type": "pointerDown", "button": 2}]
        for i in range(1, steps + 1):
            x = start[0] + (end[0] - start[0]) * i / steps
            y = start[1] + (end[1] - start[1]) * i / steps
            moves.append({"type": "pointerMove", "origin": "viewport", "duration": 16, "x": int(x), "y": int(y)})
        moves.append({"type": "pointerUp", "button": 2})
        self.app._value("POST", "/actions", {"actions": [
            {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": moves}]})
        self.app._value("DELETE", "/actions")


class EditorInputTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvalen-input-test-")
        self.home = os.path.join(self.tmp, "home")
        self.worlds = os.path.join(self.tmp, "worlds")
        for folder in (self.home, self.worlds):
            os.makedirs(folder)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_keys_of_the_play_stay_in_the_play_and_another_project_shows_nothing_typed_before(self):
        imports = os.path.join(self.tmp, "imports")
        exported = os.path.join(self.tmp, "古い館.zip")
        os.makedirs(imports)
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds, exported, exported, imports], home=self.home) as app:
            ui = Input(app)
            ui.new_project("古い館")
            ui.click(f"{SCRIPTS} [data-action=add]")
            app.type_code(SCRIPTS, SOURCE)
            ui.click(f"{SCRIPTS} [data-action=save]")
            ui.wait(f"return document.getElementById('message').textContent === '保存しました。'")
            self.assertEqual(ui.entries("lua_scripts")["script_1"]["source"], SOURCE)

            # The source editor has the focus when the play starts: the
            # play's keys (a step, E, G, letters it does nothing with) stay
            # in the play.
            app.execute("document.querySelector(arguments[0]).focus()", f"{SCRIPTS} .cm-content")
            ui.start_play()
            app.press_keys(list("xyzeg"))
            self.assertEqual(app.code_text(SCRIPTS), SOURCE)
            # The scene shown is not offered as a scene to go to: the
            # button says why instead of doing nothing.
            ui.wait("return !document.getElementById('play-scene-panel').hidden")
            self.assertTrue(app.execute("return document.getElementById('play-scene-enter').disabled"))
            self.assertEqual(app.execute("return document.getElementById('play-scene-reason').textContent"),
                             "いま表示しているシーンです。")
            ui.stop_play()
            self.assertEqual(app.code_text(SCRIPTS), SOURCE)
            self.assertEqual(ui.entries("lua_scripts")["script_1"]["source"], SOURCE)
            # The editor's field has its focus back.
            self.assertTrue(app.execute("return document.querySelector(arguments[0]).contains(document.activeElement)",
                                        f"{SCRIPTS} .cm-content"))

            # The world as a ZIP, then text typed and not saved: in the
            # script, and in a field of the scene's environment.
            ui.click("#export-zip")
            ui.wait("return document.getElementById('message').textContent.startsWith('ワールドZIPを書き出しました')")
            app.execute("document.querySelector(arguments[0]).focus();"
                        "document.execCommand('insertText', false, '-- 未保存')", f"{SCRIPTS} .cm-content")
            ui.wait(f"return document.querySelector('{SCRIPTS} .cm-content').textContent.includes('未保存')")
            app.execute("const d = document.getElementById('scene-environment-fields'); d.open = true;"
                        "document.getElementById('scene-env-fog_density').value = '0.5'")

            # The same world taken in again as another project (the same
            # ids): nothing typed into the first one is shown.
            first = app.invoke("desktop_status")["project"]["path"]
            ui.click("#import-zip")
            ui.wait("return document.getElementById('message').textContent === 'ワールドZIPを取り込みました。'")
            self.assertNotEqual(app.invoke("desktop_status")["project"]["path"], first)
            ui.settle()
            self.assertFalse(app.execute("return document.body.textContent.includes('未保存')"))
            self.assertFalse(app.execute("return [...document.querySelectorAll('.cm-content')]"
                                         ".some(c => c.textContent.includes('未保存'))"))
            self.assertEqual(ui.value("#scene-env-fog_density"), "")
            self.assertEqual(ui.entries("lua_scripts")["script_1"]["source"], SOURCE)

    def test_an_edits_redraw_keeps_the_field_the_author_went_on_to(self):
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            ui = Input(app)
            ui.new_project("書斎")

            # The scene's environment: a colour typed, then a click into the
            # light's strength; the colour's edit redraws the section.
            app.execute("document.getElementById('scene-environment-fields').open = true")
            app.execute("const i = document.getElementById('scene-env-ambient_color'); i.focus(); i.select()")
            app.press_keys(list("#ffeedd"))
            app.real_click("#scene-env-ambient_intensity")
            ui.settle()
            self.assertEqual(ui.focused(), "scene-env-ambient_intensity")
            app.press_keys(list("0.7") + [ENTER])
            ui.settle()
            _, draft = ui.draft()
            scene = draft["document"]["scene_presets"]
            environment = next(iter(scene.values()))["environment"]
            self.assertEqual(environment["ambient_color"], "#ffeedd")
            self.assertEqual(environment["ambient_intensity"], 0.7)
            # Tab into the next field: it keeps the focus through the redraw.
            app.execute("const i = document.getElementById('scene-env-fog_color'); i.focus(); i.select()")
            app.press_keys(list("#222222") + [TAB])
            ui.settle()
            self.assertEqual(ui.focused(), "scene-env-fog_density")
            # Typed into while another field's edit arrives: the text stays.
            app.press_keys(list("0.0"))
            ui.change_by_script("#scene-env-background", "#101010")
            ui.settle()
            self.assertEqual(ui.focused(), "scene-env-fog_density")
            self.assertEqual(ui.value("#scene-env-fog_density"), "0.0")
            app.press_keys(list("3") + [ENTER])
            ui.settle()
            _, draft = ui.draft()
            environment = next(iter(draft["document"]["scene_presets"].values()))["environment"]
            self.assertEqual((environment["fog_color"], environment["fog_density"], environment["background"]),
                             ("#222222", 0.03, "#101010"))

            # The inspector: x typed, then a click into y.
            ui.click("#add-box")
            box = app.execute("return document.querySelector('#tree li.selected')?.dataset.id")
            app.execute("const i = document.getElementById('position-x'); i.focus(); i.select()")
            app.press_keys(list("2"))
            app.real_click("#position-y")
            ui.settle()
            self.assertEqual(ui.focused(), "position-y")
            app.execute("document.getElementById('position-y').select()")
            app.press_keys(list("1.5"))
            ui.change_by_script("#position-z", "-1")
            ui.settle()
            self.assertEqual(ui.focused(), "position-y")
            self.assertEqual(ui.value("#position-y"), "1.5")
            app.press_keys([ENTER])
            ui.settle()
            _, draft = ui.draft()
            self.assertEqual(draft["document"]["objects"][box]["transform"]["position"], [2, 1.5, -1])

            # A cut-in's fields: drawn again after each edit, they keep the
            # field being typed into; each takes the section's width.
            ui.click("#cutins [data-action=add]")
            field = "#cutins .cutin-fields [data-field={}]"
            ui.wait(f"return !!document.querySelector({json.dumps(field.format('text'))})")
            app.execute("const i = document.querySelector(arguments[0]); i.focus(); i.select()", field.format("text"))
            app.press_keys(list("レバーが動いた！"))
            app.real_click(field.format("subtitle"))
            ui.settle()
            self.assertEqual(ui.focused(), "subtitle")
            app.press_keys(list("地下で音がした"))
            ui.change_by_script(field.format("duration_ms"), "2500")
            ui.settle()
            self.assertEqual(ui.focused(), "subtitle")
            self.assertEqual(ui.value(field.format("subtitle")), "地下で音がした")
            app.press_keys([ENTER])
            ui.settle()
            cutin = ui.entries("cutins")["cutin_1"]
            self.assertEqual((cutin["text"], cutin["subtitle"], cutin["duration_ms"]), ("レバーが動いた！", "地下で音がした", 2500))
            widths = app.execute("const s = document.querySelector('#cutins .cutin-fields');"
                                 "return [s.clientWidth, document.querySelector(arguments[0]).getBoundingClientRect().width,"
                                 " document.querySelector('#cutins [data-field=title]').getBoundingClientRect().width]",
                                 field.format("text"))
            self.assertGreater(widths[1], 0.9 * widths[0], widths)
            self.assertGreater(widths[2], 0.9 * widths[0], widths)

            # A character template's rows, drawn again after each edit.
            ui.click("#character-templates [data-action=add]")
            statuses = "#character-templates [data-list=statuses]"
            ui.click(f"{statuses} [data-action=add-row]")
            row = f"{statuses} li[data-row='0'] [data-field={{}}]"
            ui.wait(f"return !!document.querySelector({json.dumps(row.format('name'))})")
            app.execute("const i = document.querySelector(arguments[0]); i.focus(); i.select()", row.format("name"))
            app.press_keys(list("HP"))
            app.real_click(row.format("max"))
            ui.settle()
            self.assertEqual(ui.focused(), "max")
            app.press_keys(list("12") + [ENTER])
            ui.settle()
            template = ui.entries("character_templates")["template_1"]
            self.assertEqual(template["statuses"][0]["name"], "HP")
            self.assertEqual(template["statuses"][0]["max"], 12)

    def test_esc_puts_a_field_back_and_ctrl_z_undoes_the_typing_or_else_the_draft(self):
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            ui = Input(app)
            ui.new_project("書斎")
            field = "#scene-env-background"
            focus = "const i = document.querySelector(arguments[0]); i.focus(); i.select()"
            app.execute("document.getElementById('scene-environment-fields').open = true")
            app.execute(focus, field)
            app.press_keys(list("#123456") + [ENTER])
            ui.settle()
            stored = ui.background()
            self.assertEqual(stored[0], "#123456")
            # Esc puts the stored value back, and leaving then sends nothing.
            app.execute(focus, field)
            app.press_keys(list("#abcdef") + [ESCAPE])
            self.assertEqual(ui.value(field), "#123456")
            app.press_keys([TAB])
            ui.settle()
            self.assertEqual(ui.background(), stored)
            # Ctrl+Z while typing undoes the typing, not the draft.
            app.execute(focus, field)
            app.press_keys(list("#00"))
            ui.ctrl("z")
            ui.settle()
            self.assertEqual(ui.value(field), "#0")
            ui.ctrl("y")
            self.assertEqual(ui.value(field), "#00")
            self.assertEqual(ui.background(), stored)
            # In a field showing what is stored, it undoes the draft's last edit.
            app.execute("const i = document.querySelector(arguments[0]); i.value = i.defaultValue; i.focus()", field)
            ui.ctrl("z")
            ui.settle()
            self.assertEqual(ui.background(), (None, stored[1] + 1))
            self.assertEqual(ui.value(field), "")

    def test_a_right_button_drag_lets_go_of_the_view(self):
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            ui = Input(app)
            ui.new_project("地下室")
            sharp = ("const c = document.querySelector('.viewport canvas'); "
                     "return c.clientWidth > 0 && c.width === c.clientWidth && c.height === c.clientHeight")
            ui.wait(sharp)
            app.execute("window.__ups = 0; window.addEventListener('pointerup', () => window.__ups++, true)")
            left, top, width, height = app.canvas_rect(".viewport canvas")
            middle = (left + width / 2, top + height / 2)
            ui.right_drag(middle, (middle[0] + 120, middle[1] + 40))
            # The view holds the pointer no longer: a click on 試遊を開始
            # reaches the button.
            app.real_click("#play-start")
            ui.wait("return document.getElementById('play')?.dataset.state === 'playing'", timeout=60)
            ui.stop_play()
            # Still at rest, it is drawn at full resolution again.
            ui.wait(sharp, timeout=15)

    def test_showing_another_scene_lets_go_of_an_object_of_the_scene_before(self):
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            ui = Input(app)
            ui.new_project("二つの部屋")
            ui.click("#add-scene")
            scenes = app.execute("return [...document.querySelectorAll('#scene option')].map(o => o.value)")
            self.assertEqual(len(scenes), 2)
            first, second = scenes
            ui.type_into("#scene", first)
            ui.click("#add-box")
            box = app.execute("return document.querySelector('#tree li.selected')?.dataset.id")
            # The box belongs to the first scene alone.
            app.execute("const s = document.getElementById('inspector-scene'); s.value = arguments[0];"
                        "s.dispatchEvent(new Event('change', {bubbles: true}))", first)
            ui.settle()
            _, draft = ui.draft()
            self.assertEqual(draft["document"]["objects"][box]["scene_id"], first)
            ui.type_into("#scene", second)
            ui.wait("return !document.querySelector('#inspector-name')")
            self.assertEqual(ui.text("#inspector .hint"), "物体を選んでください。")
            self.assertIsNone(app.execute("return document.querySelector('#tree li.selected')?.dataset.id ?? null"))
            ui.type_into("#scene", first)
            self.select_row(ui, box)
            ui.wait("return !!document.querySelector('#inspector-name')")

    def select_row(self, ui, object_id):
        ui.app.execute("document.querySelector(`#tree li[data-id='${arguments[0]}']`).click()", object_id)
        ui.wait(f"return document.querySelector('#tree li.selected')?.dataset.id === {json.dumps(object_id)}")


def configure(binary, display):
    global BINARY, DISPLAY
    BINARY, DISPLAY = binary, display


if __name__ == "__main__":
    sys.exit(run_gui_tests(configure))
