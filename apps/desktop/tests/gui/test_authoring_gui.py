"""The author's window building a world's parts: scenes (add, make first,
rename, reorder, their environment drawn in the editor and the trial play,
delete, the draft's refusals, undo).

    python3 test_authoring_gui.py <path to corvalen-desktop> [TestClass.test_name ...]

Exits 77 (skipped) when Xvfb or WebKitWebDriver is missing.
"""

import json
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_harness import DesktopSession, png_size_and_pixels, run_gui_tests  # noqa: E402
from test_editor_gui import Editor, make_png, upload  # noqa: E402

BINARY = None
DISPLAY = None
COLOUR_TOLERANCE = 12


class ScenesCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvalen-authoring-test-")
        self.home = os.path.join(self.tmp, "home")
        self.worlds = os.path.join(self.tmp, "worlds")
        os.makedirs(self.home)
        os.makedirs(self.worlds)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def rows(self, ui):
        """The scenes section's rows: (id, title, first, shown)."""
        return [tuple(r) for r in ui.app.execute("""
            return [...document.querySelectorAll('#scene-list li')].map(li => [
                li.dataset.id, li.querySelector('.scene-open').textContent,
                !!li.querySelector('.first-scene'), li.classList.contains('current')]);""")]

    def wait_rows(self, ui, rows):
        ui.wait("return JSON.stringify([...document.querySelectorAll('#scene-list li')].map(li => [li.dataset.id, "
                "li.querySelector('.scene-open').textContent, !!li.querySelector('.first-scene'), "
                f"li.classList.contains('current')])) === "
                f"{json.dumps(json.dumps([list(r) for r in rows], separators=(',', ':'), ensure_ascii=False))}")
        ui.settle()

    def shown(self, ui):
        """The toolbar's scene and the scene the viewport last drew."""
        return ui.app.execute("return document.getElementById('scene').value")

    def corner(self, ui, canvas=".viewport canvas"):
        left, top, _, _ = ui.app.canvas_rect(canvas)
        _, _, bpp, rows = png_size_and_pixels(ui.app.screenshot())
        x, y = left + 6, top + 6
        return tuple(rows[y][x * bpp:x * bpp + 3])

    def assert_corner(self, ui, want, canvas=".viewport canvas", timeout=20.0):
        """The canvas's top-left corner (the background) shows `want`; a
        frame drawn after a change may take a moment to reach the screen."""
        deadline = time.monotonic() + timeout
        while True:
            got = self.corner(ui, canvas)
            if all(abs(g - w) <= COLOUR_TOLERANCE for g, w in zip(got, want)):
                return
            if time.monotonic() > deadline:
                self.fail(f"corner of {canvas}: {got}, not {want}")
            time.sleep(0.2)

    def test_second_scene_first_renamed_drawn_deleted_and_undone(self):
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            ui = Editor(app)
            ui.wait("return !!document.getElementById('new-project')")
            ui.type_into("#new-project-name", "場面の村")
            ui.click("#new-project")
            ui.wait("return document.querySelectorAll('#scene-list li').length === 1")
            ui.viewport_ready()
            start = ("scene.start", "はじまり", True, True)
            self.assertEqual(self.rows(ui), [start])
            # The working backdrop of a scene without an environment.
            self.assert_corner(ui, (0x5a, 0x67, 0x80))

            # Add: the new scene comes last (whatever its id) and is shown.
            ui.click("#add-scene")
            ui.wait("return document.querySelectorAll('#scene-list li').length === 2")
            self.assertEqual(ui.message(), "シーンを追加しました。")
            added = self.rows(ui)[1][0]
            self.wait_rows(ui, [start[:3] + (False,), (added, "シーン2", False, True)])
            self.assertEqual(self.shown(ui), added)
            # Only the root is common to both scenes.
            ui.viewport_ready(nodes=1)
            _, draft = ui.draft()
            self.assertEqual(draft["document"]["scene_presets"][added], {
                "id": added, "title": "シーン2", "audience": {"scope": "all"}, "object_overrides": {}, "order": 1})

            # The toolbar's chooser and the list show the same scene.
            app.execute("const s = document.getElementById('scene'); s.value = 'scene.start';"
                        "s.dispatchEvent(new Event('change'))")
            self.wait_rows(ui, [start, (added, "シーン2", False, False)])
            ui.viewport_ready(nodes=4)
            app.execute("document.querySelector(`#scene-list li[data-id='${arguments[0]}'] .scene-open`).click()", added)
            ui.wait(f"return document.getElementById('scene').value === {json.dumps(added)}")
            ui.viewport_ready(nodes=1)

            # Make it first.
            ui.click("#scene-first")
            self.wait_rows(ui, [(added, "シーン2", True, True), ("scene.start", "はじまり", False, False)])
            _, draft = ui.draft()
            self.assertEqual(draft["document"]["initial_scene_id"], added)

            # Rename it with the keyboard; markup stays text.
            ui.type_keys("#scene-title", "<b>夜の森</b>")
            self.wait_rows(ui, [(added, "<b>夜の森</b>", True, True), ("scene.start", "はじまり", False, False)])
            self.assertEqual(app.execute("return document.querySelector('#scene option:checked').textContent"),
                             "<b>夜の森</b>")
            self.assertEqual(app.execute("return document.querySelectorAll('#scenes b').length"), 0)

            # Down and up again: the first scene follows the order.
            ui.click("#scene-down")
            self.wait_rows(ui, [("scene.start", "はじまり", True, False), (added, "<b>夜の森</b>", False, True)])
            _, draft = ui.draft()
            self.assertEqual(draft["document"]["initial_scene_id"], "scene.start")
            ui.click("#scene-up")
            self.wait_rows(ui, [(added, "<b>夜の森</b>", True, True), ("scene.start", "はじまり", False, False)])

            # Its environment (folded while it has none): a background the
            # viewport draws instead of the working backdrop; a colour that
            # is no colour is refused here.
            self.assertIs(app.execute("return document.getElementById('scene-environment-fields').open"), False)
            app.execute("document.querySelector('#scene-environment-fields summary').click()")
            ui.wait("return document.getElementById('scene-environment-fields').open")
            ui.type_keys("#scene-env-background", "skyblue")
            ui.wait("return document.getElementById('scenes-error')?.textContent === "
                    "'色は#と6桁の16進数（例: #87ceeb）で入力してください。'")
            ui.type_keys("#scene-env-background", "#c04040")
            ui.wait("return document.getElementById('scene-env-background').value === '#c04040' && "
                    "!document.getElementById('scenes-error')")
            ui.viewport_ready(nodes=1)
            ui.wait("return JSON.parse(document.getElementById('scene-environment').value).background === '#c04040'")
            self.assert_corner(ui, (0xc0, 0x40, 0x40))

            # The draft refuses to delete the scene the template's objects
            # stand in: its own message, in the section and the bar.
            app.execute("document.querySelector(`#scene-list li[data-id='scene.start'] .scene-open`).click()")
            ui.wait("return document.getElementById('scene').value === 'scene.start'")
            ui.click("#scene-delete")
            ui.wait("return !!document.getElementById('scenes-error')")
            self.assertEqual(ui.text("#scenes-error"), "場面参照が存在しません: scene.start")
            self.assertEqual(ui.message(), "場面参照が存在しません: scene.start")
            self.assertEqual(len(self.rows(ui)), 2)

            # Delete the new one: the first scene is the start scene again.
            app.execute("document.querySelector(`#scene-list li[data-id='${arguments[0]}'] .scene-open`).click()", added)
            ui.wait(f"return document.getElementById('scene').value === {json.dumps(added)}")
            ui.click("#scene-delete")
            self.wait_rows(ui, [start])
            self.assertIsNone(ui.text("#scenes-error"))
            ui.viewport_ready(nodes=4)
            self.assert_corner(ui, (0x5a, 0x67, 0x80))

            # Undo takes each change back, newest first.
            steps = [
                [(added, "<b>夜の森</b>", True, False), ("scene.start", "はじまり", False, True)],
                [(added, "<b>夜の森</b>", True, False), ("scene.start", "はじまり", False, True)],
                [("scene.start", "はじまり", True, True), (added, "<b>夜の森</b>", False, False)],
                [(added, "<b>夜の森</b>", True, False), ("scene.start", "はじまり", False, True)],
                [(added, "シーン2", True, False), ("scene.start", "はじまり", False, True)],
                [("scene.start", "はじまり", True, True), (added, "シーン2", False, False)],
                [start],
            ]
            for i, rows in enumerate(steps):
                ui.click("#undo")
                self.wait_rows(ui, rows)
                _, draft = ui.draft()
                environment = draft["document"]["scene_presets"].get(added, {}).get("environment")
                self.assertEqual(environment, {"background": "#c04040"} if i == 0 else None, i)
            self.assertEqual(draft["document"]["initial_scene_id"], "scene.start")

    def test_a_panorama_is_drawn_in_the_editor_and_the_trial_play(self):
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            ui = Editor(app)
            ui.wait("return !!document.getElementById('new-project')")
            ui.type_into("#new-project-name", "空の村")
            ui.click("#new-project")
            ui.wait("return document.querySelectorAll('#scene-list li').length === 1")
            ui.viewport_ready()
            app.execute("document.querySelector('#scene-environment-fields summary').click()")
            # A green 360° sky, offered by name.
            upload(app, make_png(64, 32, (40, 200, 60)), "緑の空.png")
            ui.settle()
            ui.wait("return [...document.querySelectorAll('#scene-env-panorama_asset_id option')]"
                    ".some(o => o.textContent === '緑の空')")
            disabled = "return document.getElementById('scene-env-panorama_intensity').disabled"
            self.assertIs(app.execute(disabled), True, "a brightness without an image is refused by the draft")
            app.execute("""
                const s = document.getElementById('scene-env-panorama_asset_id');
                s.value = [...s.options].find(o => o.textContent === '緑の空').value;
                s.dispatchEvent(new Event('change'));""")
            ui.wait("return JSON.parse(document.getElementById('scene-environment').value).panorama_asset_id !== undefined")
            ui.settle()
            ui.viewport_ready()
            self.assertIs(app.execute(disabled), False)
            self.assert_corner(ui, (40, 200, 60))
            # Half as bright.
            ui.type_keys("#scene-env-panorama_intensity", "0.5")
            ui.viewport_ready()
            ui.wait("return JSON.parse(document.getElementById('scene-environment').value).panorama_intensity === 0.5")
            half = self.corner(ui)
            self.assertLess(half[1], 170, half)
            self.assertGreater(half[1], half[0] + 40, half)

            # The trial play starts in this scene and draws the same sky.
            app.execute("document.getElementById('play-start').click()")
            ui.wait("return document.getElementById('play')?.dataset.state === 'playing'", timeout=60)
            ui.wait("return Number(document.querySelector('.play-viewport')?.dataset.nodes) > 0", timeout=60)
            ui.wait("return document.querySelector('.play-viewport').dataset.scene === 'scene.start'")
            self.assert_corner(ui, half, ".play-viewport canvas")
            app.execute("document.getElementById('play-stop').click()")
            ui.wait("return !document.getElementById('play')")

            # Taking the image away takes its brightness too.
            ui.type_into("#scene-env-panorama_asset_id", "")
            ui.wait("return JSON.parse(document.getElementById('scene-environment').value).panorama_intensity === undefined")
            _, draft = ui.draft()
            self.assertNotIn("environment", draft["document"]["scene_presets"]["scene.start"])
            ui.viewport_ready()
            self.assert_corner(ui, (0x5a, 0x67, 0x80))

            # Someone else renames the scene meanwhile: the section's rename
            # meets a conflict, reads the draft again and says so.
            world, draft = ui.draft()
            outside = dict(draft["document"]["scene_presets"]["scene.start"], title="外の名前")
            app.invoke("desktop_request", {
                "method": "POST", "path": f"/api/worlds/{world}/drafts/{draft['id']}/commands",
                "body": {"operation_id": "outside.1", "type": "edit.batch", "payload": {"operations": [
                    {"type": "scene.upsert", "scene_id": "scene.start", "value": outside}]}}})
            ui.type_keys("#scene-title", "広場")
            ui.wait("return document.getElementById('scene-title').value === '外の名前'")
            self.assertEqual(ui.text("#scenes-error"), "ほかの操作で下書きが更新されたため、読み直しました。"
                                                       "もう一度操作してください。（対象が別の操作で変更されています）")


def configure(binary, display):
    global BINARY, DISPLAY
    BINARY, DISPLAY = binary, display


if __name__ == "__main__":
    sys.exit(run_gui_tests(configure))
