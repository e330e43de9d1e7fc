"""A new author's whole world, from an empty project, in the real window
under Xvfb.

    python3 test_new_world_gui.py <path to corvalen-desktop> [NewWorldCase.test_name ...]

Everything is made through the window's own controls, every reference
chosen by its name from a list: no id and no JSON is typed, and nothing is
written through the local API (it is only read, to see what was stored).
Two scenes; a light, a spawn point, a trigger area and a box from the add
menu; a screen-effect package chosen in the upload field; a gimmick
"walking into the gate plays the veil and hides the box"; a Lua script and
a gimmick that runs it; a handout; a character template with a chat
palette entry. The trial play shows the veil and the box gone once the
author walks into the gate, and the exported world ZIP holds all of it.

Skipped (exit 77) when Xvfb or WebKitWebDriver is missing.
"""

import io
import json
import os
import shutil
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_harness import DesktopSession, ENTER, run_gui_tests  # noqa: E402
from test_authoring_gui import Authoring  # noqa: E402
from test_documents_gui import Documents  # noqa: E402
from test_editor_gui import is_orange, upload  # noqa: E402
from test_gimmicks_gui import Gimmicks  # noqa: E402
import test_play_gui as play_gui  # noqa: E402
from test_play_gui import Play, effective, solid_png  # noqa: E402

BINARY = None
DISPLAY = None


def effect_package(files):
    """The bytes of an effect package made of `files` (JSON members as JSON)."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for entry, content in files.items():
            archive.writestr(entry, json.dumps(content) if isinstance(content, dict) else content)
    return buffer.getvalue()


def magenta(px):
    return px[0] > 235 and px[1] < 20 and px[2] > 235


class NewWorld(Authoring, Gimmicks, Documents):
    def place(self, field, values):
        """Types the three numbers of the inspector's `field` (position,
        rotation or scale) with the keyboard."""
        for axis, value in zip("xyz", values):
            self.type_keys(f"#{field}-{axis}", str(value))
            self.wait(f"return document.getElementById('{field}-{axis}')?.value === {json.dumps(str(value))}")

    def rename_selected(self, name):
        self.type_keys("#inspector-name", name)
        self.wait(f"return document.querySelector('#tree li.selected')?.textContent.includes({json.dumps(name)})")

    def document(self):
        return self.draft()[1]["document"]

    def keys_into(self, selector, lines):
        """Real keys into the focused text area or code editor `selector`,
        Enter between the lines."""
        self.focus(selector)
        keys = []
        for i, line in enumerate(lines):
            keys += list(line) + ([ENTER] if i < len(lines) - 1 else [])
        self.app.press_keys(keys)


class NewWorldCase(unittest.TestCase):
    skip_without_routes = play_gui.PlayGuiTest.skip_without_routes
    start_play = play_gui.PlayGuiTest.start_play

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvalen-new-world-test-")
        self.home = os.path.join(self.tmp, "home")
        self.worlds = os.path.join(self.tmp, "worlds")
        self.exported = os.path.join(self.tmp, "out", "門の村.zip")
        for folder in (self.home, self.worlds, os.path.dirname(self.exported)):
            os.makedirs(folder)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_a_new_author_builds_plays_and_exports_a_world_in_the_window_alone(self):
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds, self.exported], home=self.home) as app:
            ui = NewWorld(app)
            play = Play(app)
            ui.new_project("門の村")
            world, draft = ui.draft()
            base = f"/api/worlds/{world}/drafts/{draft['id']}"
            self.skip_without_routes(play, world, draft["id"])

            # --- the objects, from the add menu, placed with the keyboard ---
            light = ui.add_kind("light")
            spawn = ui.add_kind("spawn")
            ui.rename_selected("裏口")
            ui.place("position", (3, 0, 3))
            gate = ui.add_kind("trigger")
            ui.rename_selected("門")
            ui.place("position", (0, 1, -4))
            box = ui.add_kind("mesh")
            ui.place("position", (0, 1, -9))
            ui.place("scale", (2, 2, 2))
            objects = ui.objects()
            self.assertEqual([objects[i]["kind"] for i in (light, spawn, gate, box)], ["light", "spawn", "trigger", "mesh"])
            self.assertEqual(objects[gate]["transform"]["position"], [0, 1, -4])
            self.assertEqual(objects[box]["transform"]["scale"], [2, 2, 2])

            # --- the second scene, named, then back to the first ---
            ui.click("#add-scene")
            ui.wait("return document.querySelectorAll('#scene-list li').length === 2")
            ui.type_keys("#scene-title", "夜の森")
            ui.wait("return [...document.querySelectorAll('#scene-list li .scene-open')].some(b => b.textContent === '夜の森')")
            app.execute("document.querySelector(\"#scene-list li[data-id='scene.start'] .scene-open\").click()")
            ui.wait("return document.getElementById('scene').value === 'scene.start'")
            ui.settle()

            # --- the screen effect, chosen in the upload field ---
            upload(app, effect_package({
                "manifest.json": {"format": "corvalen-effect", "version": 1, "target": "screen",
                                  "renderer": "image", "image": "veil.png"},
                "veil.png": solid_png(16, 16, (255, 0, 255)),
            }), "赤紫の幕.cveffect")
            veil = ui.ready_asset("赤紫の幕")

            # --- the gate gimmick: event, gate, veil and box by their names ---
            ui.click("#gimmick-new")
            ui.pick("#gimmick-new-event", "範囲に入ったとき")
            ui.pick("#gimmick-new-target", "門")
            ui.type_keys("#gimmick-new-title", "門をくぐると幕が下りる")
            ui.click("#gimmick-new-create")
            ui.wait("return !!document.querySelector('#gimmick-editor')")
            effect = ui.add_action("エフェクトを再生する")
            ui.pick(effect + " select[data-key=asset_id]", "赤紫の幕")
            # A new effect plays once: nothing to untick.
            self.assertFalse(app.execute("return document.querySelector(arguments[0]).checked", effect + " input[data-key=loop]"))
            ui.type_keys(effect + " input[data-key=duration_ms]", "8000")
            hide = ui.add_action("物体の表示を切り替える")
            ui.pick(hide + " select[data-key=target_object_id]", "箱")
            gimmicks = ui.document()["automations"]
            [(gate_gimmick, stored)] = gimmicks.items()
            self.assertEqual(stored["trigger"], {"type": "area.entered", "object_id": gate})
            self.assertEqual(stored["actions"], [
                {"type": "effect.play", "id": "effect.1", "asset_id": veil, "loop": False, "duration_ms": 8000},
                {"type": "object.set_visible", "target_object_id": box, "visible": False}])

            # --- a Lua script, typed in its editor, and a gimmick running it ---
            scripts = "#lua-scripts"
            ui.click(f"{scripts} [data-action=add]")
            ui.type_keys(f"{scripts} input[data-field=name]", "門番の記録")
            source = ['emit.log("the gate was passed")',
                      'emit.action({type = "state.set", scope = "session", key = "gate_passed", value = true})']
            ui.keys_into(f"{scripts} .cm-content", source)
            ui.wait_lines(scripts, source)
            ui.click(f"{scripts} [data-action=save]")
            [(script_id, script)] = ui.document()["lua_scripts"].items()
            self.assertEqual((script["name"], script["source"]), ("門番の記録", "\n".join(source)))

            ui.click("#gimmick-new")
            ui.pick("#gimmick-new-event", "範囲に入ったとき")
            ui.pick("#gimmick-new-target", "門")
            ui.type_keys("#gimmick-new-title", "門番が記録する")
            ui.click("#gimmick-new-create")
            ui.wait("return document.querySelectorAll('#gimmick-list li').length === 2")
            ui.pick("#gimmick-script", "門番の記録")
            [scripted] = [i for i in ui.document()["automations"] if i != gate_gimmick]
            stored = ui.document()["automations"][scripted]
            self.assertEqual((stored["trigger"], stored["script_id"], stored["capabilities"]),
                             ({"type": "area.entered", "object_id": gate}, script_id, {"actions": []}))

            # What the script may do, ticked among the gimmicks' actions once
            # the gimmick runs it: the gimmick is granted it in the same edit.
            app.execute(f"document.querySelector('{scripts} [data-field=allowed-actions] summary').click()")
            ui.click(f"{scripts} input[data-allowed='state.set']")
            ui.wait(f"return document.querySelector(\"{scripts} input[data-allowed='state.set']\").checked")
            document = ui.document()
            self.assertEqual(document["lua_scripts"][script_id]["allowed_actions"], ["state.set"])
            self.assertEqual(document["automations"][scripted]["capabilities"], {"actions": ["state.set"]})
            # One edit: one undo takes both back, the redo brings both.
            ui.click("#undo")
            ui.wait(f"return !document.querySelector(\"{scripts} input[data-allowed='state.set']\").checked")
            document = ui.document()
            self.assertNotIn("allowed_actions", document["lua_scripts"][script_id])
            self.assertEqual(document["automations"][scripted]["capabilities"], {"actions": []})
            ui.click("#redo")
            ui.wait(f"return document.querySelector(\"{scripts} input[data-allowed='state.set']\").checked")
            self.assertEqual(ui.document()["automations"][scripted]["capabilities"], {"actions": ["state.set"]})

            # --- a handout, its body typed and previewed ---
            handouts = "#handouts"
            ui.click(f"{handouts} [data-action=add]")
            ui.type_keys(f"{handouts} input[data-field=title]", "村の言い伝え")
            body = ["# The gate", "", "Walk **through** it at night."]
            ui.keys_into(f"{handouts} [data-field=body]", body)
            ui.wait(f"return document.querySelector('{handouts} [data-field=preview] h1')?.textContent === 'The gate'")
            ui.click(f"{handouts} [data-action=save-body]")
            [(handout_id, handout)] = ui.document()["handouts"].items()
            self.assertEqual((handout["title"], handout["body"], handout["audience"]),
                             ("村の言い伝え", "\n".join(body), {"scope": "all"}))

            # --- a character template with a chat palette entry ---
            templates = "#character-templates"
            ui.click(f"{templates} [data-action=add]")
            ui.type_keys(f"{templates} input[data-field=name]", "門番")
            palette = f"{templates} [data-list=palette]"
            ui.click(f"{palette} [data-action=add-row]")
            ui.type_keys(f"{palette} li[data-row='0'] [data-field=label]", "見張る")
            ui.type_keys(f"{palette} li[data-row='0'] [data-field=command]", "1d100<=70 目星")
            [(template_id, template)] = ui.document()["character_templates"].items()
            self.assertEqual((template["name"], template["palette"]), ("門番", [{"label": "見張る", "command": "1d100<=70 目星"}]))

            # --- the trial play: walk forward (-z) into the gate ---
            self.start_play(play)
            before = play.view_pixels()
            orange = sum(1 for px in before if is_orange(px))
            self.assertGreater(orange, 200, "the box is not drawn before the gimmick")
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                play.hold("KeyW", 0.4)
                state = play.request("GET", base + "/preview/state")
                if "effect.1" in state.get("effects", {}):
                    break
            self.assertIn("effect.1", state.get("effects", {}))
            self.assertIs(effective(state, box)["components"].get("visibility", {}).get("render_enabled"), False)
            deadline = time.monotonic() + 8
            covered = 0
            while time.monotonic() < deadline and covered <= len(before) * 0.85:
                pixels = play.view_pixels()
                covered = sum(1 for px in pixels if magenta(px))
            self.assertGreater(covered, len(before) * 0.85, play.describe_view(pixels))
            app.wait_for("return JSON.parse(document.querySelector('.play-viewport').dataset.effectPackages || '[]')"
                         ".length === 0", 40)
            after = play.view_pixels()
            self.assertLess(sum(1 for px in after if is_orange(px)), orange // 10, "the box is still drawn")
            # Both gimmicks ran on the one entry, the script's action among
            # theirs, and the script's line stands in the gimmick log.
            # Each by its name alone; their ids are random, so either order.
            did = ": 範囲に入ったとき → エフェクトを再生する ×1、物体の表示を切り替える ×1、状態を設定する ×1（"
            ran = ["門をくぐると幕が下りる、門番が記録する" + did, "門番が記録する、門をくぐると幕が下りる" + did]
            app.wait_for("const lines = [...document.querySelectorAll('#play-automation-log li')].map(li => li.textContent);"
                         f"return lines.some(l => {json.dumps(ran, ensure_ascii=False)}.some(start => l.startsWith(start))) && "
                         "lines.includes('the gate was passed')", 15)
            state = play.request("GET", base + "/preview/state")
            logs = state.get("automation_logs", [])
            self.assertIn({"script_id": script_id, "event": "area.entered", "message": "the gate was passed"},
                          [{k: e.get(k) for k in ("script_id", "event", "message")} for e in logs])
            app.execute("document.getElementById('play-stop').click()")
            play.wait("return !document.getElementById('play')")

            # --- the world ZIP holds all of it ---
            ui.click("#export-zip")
            ui.wait("return document.getElementById('message').textContent.startsWith('ワールドZIPを書き出しました: ')")
            with zipfile.ZipFile(self.exported) as archive:
                package = json.loads(archive.read("world.json"))
            exported = package["document"] if "document" in package else package
            drafted = ui.document()
            for member in ("objects", "scene_presets", "automations", "lua_scripts", "handouts", "character_templates"):
                self.assertEqual(exported[member], drafted[member], member)
            self.assertEqual(len(exported["scene_presets"]), 2)
            self.assertTrue({light, spawn, gate, box} <= set(exported["objects"]))
            self.assertEqual(set(exported["automations"]), {gate_gimmick, scripted})
            self.assertEqual((set(exported["lua_scripts"]), set(exported["handouts"]), set(exported["character_templates"])),
                             ({script_id}, {handout_id}, {template_id}))
            self.assertEqual([d["kind"] for d in app.dialog_log()], ["folder", "save"])


def configure(binary, display):
    global BINARY, DISPLAY
    BINARY, DISPLAY = binary, display


if __name__ == "__main__":
    sys.exit(run_gui_tests(configure))
