"""Acting on objects in the trial play, in the real window under Xvfb.

    python3 test_play_objects_gui.py <path to corvalen-desktop>

Built in the window alone: a usable button whose gimmick shows a hidden
box, a grabbable crate whose grab gimmick shows it too, and a socket whose
gimmick plays a screen effect when something is put into it. In the trial play the author uses the
button (E), walks to the crate, grabs it (G), carries it to the socket and
places it there (G); each gimmick runs once, the log names each event, and
stopping the play leaves the draft as it was.

Skipped (exit 77) when Xvfb or WebKitWebDriver is missing.
"""

import json
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_harness import DesktopSession, run_gui_tests  # noqa: E402
from test_editor_gui import upload  # noqa: E402
import test_play_gui as play_gui  # noqa: E402
from test_play_gui import Play, effective, solid_png  # noqa: E402
from test_new_world_gui import NewWorld, effect_package  # noqa: E402

BINARY = None
DISPLAY = None

PROMPT = "#play-object-prompt"


class PlayObjectsCase(unittest.TestCase):
    setUp = play_gui.PlayGuiTest.setUp
    tearDown = play_gui.PlayGuiTest.tearDown
    skip_without_routes = play_gui.PlayGuiTest.skip_without_routes
    start_play = play_gui.PlayGuiTest.start_play

    def prompt(self, app):
        return app.execute(f"""const p = document.querySelector('{PROMPT}');
            return p && !p.hidden ? {{target: p.dataset.target,
              name: p.querySelector('.play-object-name')?.textContent,
              actions: [...p.querySelectorAll('button')].map(b => [b.dataset.action, b.textContent])}} : null""")

    def walk_until(self, play, app, code, wanted, timeout=30.0):
        """Steps with `code` held until the prompt is `wanted` (a predicate)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            shown = self.prompt(app)
            if shown and wanted(shown):
                return shown
            play.hold(code, 0.25)
            time.sleep(0.2)
        self.fail(f"the prompt never came: {self.prompt(app)}")

    def test_author_uses_carries_and_places_objects(self):
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            ui = NewWorld(app)
            play = Play(app)
            ui.new_project("仕掛けの部屋")
            world, draft = ui.draft()
            base = f"/api/worlds/{world}/drafts/{draft['id']}"
            self.skip_without_routes(play, world, draft["id"])

            # --- the objects: the author starts at (0, 0, 2) facing -z ---
            button = ui.add_kind("mesh")
            ui.rename_selected("ボタン")
            ui.place("position", (0, 1, 0.8))
            ui.place("scale", (0.4, 0.4, 0.4))
            ui.click("#kind-field-mesh-usable")
            lamp = ui.add_kind("mesh")
            ui.rename_selected("光る箱")
            ui.place("position", (-3, 0.5, -3))
            ui.click("#kind-field-mesh-shown")
            crate = ui.add_kind("mesh")
            ui.rename_selected("木箱")
            ui.place("position", (3, 0.3, 0.8))
            ui.place("scale", (0.6, 0.6, 0.6))
            ui.click("#kind-field-mesh-grabbable")
            socket = ui.add_kind("socket")
            ui.rename_selected("台座")
            ui.place("position", (3, 0.5, -1.6))
            objects = ui.objects()
            self.assertEqual(objects[button]["components"]["interaction"], {"usable": True})
            self.assertEqual(objects[crate]["components"]["interaction"], {"grabbable": True})
            self.assertIs(objects[lamp]["components"]["visibility"]["render_enabled"], False)

            # --- the gimmicks, chosen from lists ---
            upload(app, effect_package({
                "manifest.json": {"format": "corvalen-effect", "version": 1, "target": "screen",
                                  "renderer": "image", "image": "veil.png"},
                "veil.png": solid_png(16, 16, (255, 0, 255)),
            }), "赤紫の幕.cveffect")
            ui.ready_asset("赤紫の幕")
            ui.click("#gimmick-new")
            ui.pick("#gimmick-new-event", "物体を使ったとき")
            ui.pick("#gimmick-new-target", "ボタン")
            ui.type_keys("#gimmick-new-title", "ボタンで箱が出る")
            ui.click("#gimmick-new-create")
            ui.wait("return !!document.querySelector('#gimmick-editor')")
            show = ui.add_action("物体の表示を切り替える")
            ui.pick(show + " select[data-key=target_object_id]", "光る箱")
            ui.click(show + " input[data-key=visible]")
            ui.click("#gimmick-new")
            ui.pick("#gimmick-new-event", "物体をつかんだとき")
            ui.pick("#gimmick-new-target", "木箱")
            ui.type_keys("#gimmick-new-title", "木箱をつかむと箱が出る")
            ui.click("#gimmick-new-create")
            ui.wait("return document.querySelectorAll('#gimmick-list li').length === 2")
            again = ui.add_action("物体の表示を切り替える")
            ui.pick(again + " select[data-key=target_object_id]", "光る箱")
            ui.click(again + " input[data-key=visible]")
            ui.click("#gimmick-new")
            ui.pick("#gimmick-new-event", "差し込み口に入れたとき")
            ui.pick("#gimmick-new-target", "台座")
            ui.type_keys("#gimmick-new-title", "台座に置くと幕が下りる")
            ui.click("#gimmick-new-create")
            ui.wait("return document.querySelectorAll('#gimmick-list li').length === 3")
            veil = ui.add_action("エフェクトを再生する")
            ui.pick(veil + " select[data-key=asset_id]", "赤紫の幕")
            stored = {g["trigger"]["type"]: g for g in ui.document()["automations"].values()}
            self.assertEqual(stored["interaction.used"]["trigger"], {"type": "interaction.used", "object_id": button})
            self.assertEqual(stored["interaction.used"]["actions"],
                             [{"type": "object.set_visible", "target_object_id": lamp, "visible": True}])
            self.assertEqual(stored["interaction.grabbed"]["trigger"], {"type": "interaction.grabbed", "object_id": crate})
            self.assertEqual(stored["socket.inserted"]["trigger"], {"type": "socket.inserted", "object_id": socket})
            drafted = ui.draft()[1]

            # --- the trial play ---
            self.start_play(play)
            play.wait(f"return document.querySelector('{PROMPT}')?.dataset.target === {json.dumps(button)}")
            shown = self.prompt(app)
            self.assertEqual(shown, {"target": button, "name": "ボタン", "actions": [["use", "E: 使う"]]})
            play.hold("KeyE", 0.05)
            play.wait("return [...document.querySelectorAll('#play-automation-log li')]"
                      ".some(li => li.textContent.startsWith('ボタンで箱が出る'))")
            state = play.request("GET", base + "/preview/state")
            self.assertIs(effective(state, lamp)["components"]["visibility"]["render_enabled"], True)

            # To the right, where the crate stands ahead: it can be grabbed.
            shown = self.walk_until(play, app, "KeyD", lambda p: p["target"] == crate)
            self.assertEqual(shown["actions"], [["grab", "G: つかむ"]])
            play.hold("KeyG", 0.05)
            play.wait(f"return !!document.querySelector('{PROMPT} #play-object-place')")
            held = self.prompt(app)
            self.assertEqual(held["name"], "持っている物体: 木箱")
            self.assertEqual(held["actions"], [["place", "G: 置く"]])
            # Carried up to the hold point in front of the author.
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                state = play.request("GET", base + "/preview/state")
                if effective(state, crate)["transform"]["position"][1] > 0.9:
                    break
                time.sleep(0.3)
            self.assertGreater(effective(state, crate)["transform"]["position"][1], 0.9, effective(state, crate))

            # Ahead to the socket, the crate carried along, and into it.
            shown = self.walk_until(play, app, "KeyW", lambda p: p["actions"] == [["place", "G: 置く（台座）"]])
            play.hold("KeyG", 0.05)
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                state = play.request("GET", base + "/preview/state")
                if effective(state, crate).get("parent_id") == socket and not state.get("leases"):
                    break
                time.sleep(0.3)
            self.assertEqual(effective(state, crate).get("parent_id"), socket)
            self.assertEqual(state.get("leases"), {})
            self.assertEqual(len(state.get("effects", {})), 1, state.get("effects"))
            play.wait(f"return !document.querySelector('{PROMPT} #play-object-place')")

            # The log names each gimmick once, its event by the trigger's name in the editor.
            play.wait("return [...document.querySelectorAll('#play-automation-log li')]"
                      ".some(li => li.textContent.startsWith('台座に置くと幕が下りる'))")
            lines = app.execute("return [...document.querySelectorAll('#play-automation-log li')].map(li => li.textContent)")
            for title, event, action in (("ボタンで箱が出る", "物体を使ったとき", "物体の表示を切り替える"),
                                         ("木箱をつかむと箱が出る", "物体をつかんだとき", "物体の表示を切り替える"),
                                         ("台座に置くと幕が下りる", "差し込み口に入れたとき", "エフェクトを再生する")):
                # A gimmick whose name is its own is named alone, without its id.
                ran = [line for line in lines if line.startswith(title + ": ")]
                self.assertEqual(len(ran), 1, lines)
                self.assertRegex(ran[0], rf"^{title}: {event} → {action} ×1（")

            app.execute("document.getElementById('play-stop').click()")
            play.wait("return !document.getElementById('play')")
            after = ui.draft()[1]
            self.assertEqual(after["draft_revision"], drafted["draft_revision"])
            self.assertEqual(json.dumps(after["document"], sort_keys=True), json.dumps(drafted["document"], sort_keys=True))


def configure(binary, display):
    global BINARY, DISPLAY
    BINARY, DISPLAY = binary, display


if __name__ == "__main__":
    sys.exit(run_gui_tests(configure))
