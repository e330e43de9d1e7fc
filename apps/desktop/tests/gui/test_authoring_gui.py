"""Authoring the whole world in the real window under Xvfb.

    python3 test_authoring_gui.py <path to corvalen-desktop> [Case.test ...]

From a new project: objects of every kind added through the toolbar's add
menu and seen in the viewport, their own fields in the inspector, and a
model's levels of detail set in the asset panel; scenes added, made first,
renamed, reordered and deleted, their environment drawn in the editor and
the trial play, with the draft's refusals; undo takes each back.
Exits 77 (skipped) when Xvfb or WebKitWebDriver is missing.
"""

import json
import os
import shutil
import struct
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_harness import ENTER, DesktopSession, png_size_and_pixels, run_gui_tests  # noqa: E402
from test_editor_gui import Editor, is_green, make_glb, make_png, upload  # noqa: E402

ESCAPE = "\ue00c"
BINARY = None
DISPLAY = None
COLOUR_TOLERANCE = 12
# The text of the scene's environment JSON, as its source editor shows it.
ENVIRONMENT_JSON = "[...document.querySelectorAll('#scene-environment .cm-line')].map(l => l.textContent).join('\\n')"

# What the window's kinds table makes of each new object; the native test
# checks the same file against the document rules.
FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..",
                       "web", "tests", "fixtures", "new-objects.json")


def make_wav(frames=800, rate=8000):
    """A short silent mono 16-bit PCM WAV file."""
    data = b"\x00\x00" * frames
    fmt = struct.pack("<HHIIHH", 1, 1, rate, rate * 2, 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def near(rgb, tolerance=28):
    """A predicate for pixels close to the colour `rgb`."""
    return lambda px: all(abs(px[i] - rgb[i]) <= tolerance for i in range(3))


# A model's farther level in another colour than the near one's green.
MAGENTA_MATERIAL = {"name": "紫", "emissiveFactor": [0.45, 0.0, 0.45],
                    "pbrMetallicRoughness": {"baseColorFactor": [0.5, 0.02, 0.5, 1.0]}}


def is_magenta(px):
    r, g, b = px[0], px[1], px[2]
    return r > 90 and b > 90 and r > g + 40 and b > g + 40


# The editor-only looks' colours (object-kinds.ts).
LIGHT_LOOK = near((0xff, 0xd8, 0x66))
SPAWN_LOOK = near((0x66, 0xd9, 0xa8))
TRIGGER_LOOK = near((0x8f, 0xb3, 0xff))


class Authoring(Editor):
    def new_project(self, name):
        self.wait("return document.readyState === 'complete' && !!document.getElementById('new-project')")
        self.type_into("#new-project-name", name)
        self.click("#new-project")
        self.wait("return document.querySelectorAll('#tree li').length > 0")
        self.viewport_ready()

    def objects(self):
        return self.draft()[1]["document"]["objects"]

    def add_kind(self, kind):
        """Adds an object of `kind` through the menu; returns its id."""
        before = set(self.objects())
        self.click("#add-object")
        self.click(f"#add-kind-{kind}")
        self.wait(f"return document.querySelectorAll('#tree li').length === {len(before) + 1}")
        added = [i for i in self.objects() if i not in before]
        self.wait(f"return document.querySelector('#tree li.selected')?.dataset.id === {json.dumps(added[0])}")
        self.viewport_ready(nodes=None)
        return added[0]

    def select_floor(self):
        """Selects the template's floor, whose handles stand at the origin,
        away from where the view's centre puts new objects."""
        self.app.execute("document.querySelector('#tree li[data-id=\"object.floor\"]').click()")
        self.wait("return document.querySelector('#tree li.selected')?.dataset.id === 'object.floor'")
        self.settle()

    def nodes(self):
        return int(self.app.execute("return document.querySelector('.viewport').dataset.nodes"))


class AddObjectsCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvalen-authoring-test-")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        with open(FIXTURE, encoding="utf-8") as f:
            self.table = json.load(f)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def session(self):
        worlds = os.path.join(self.tmp, "worlds")
        os.makedirs(worlds, exist_ok=True)
        return DesktopSession(DISPLAY, BINARY, dialogs=[worlds], home=self.home)

    def test_light_spawn_and_trigger_are_added_seen_and_undone(self):
        with self.session() as app:
            ui = Authoring(app)
            ui.new_project("追加の村")
            menu = "return [...document.querySelectorAll('#add-menu [data-kind]')].map(b => b.textContent)"
            ui.click("#add-object")
            self.assertEqual(app.execute(menu), ["箱", "グループ", "ライト", "音声", "エフェクト", "当たり判定", "ボリューム",
                                                 "出現地点", "ソケット", "トリガー", "パネル", "キャラクター", "メモ"])
            # An audio object needs an audio asset, and the project has none.
            ui.click("#add-kind-audio")
            self.assertEqual(ui.message(), "使える音声素材がありません。先に「素材」から音声ファイルを追加してください。")
            self.assertTrue(app.execute("return document.getElementById('add-menu').hidden"))
            # Escape closes the menu unchosen.
            ui.click("#add-object")
            self.assertFalse(app.execute("return document.getElementById('add-menu').hidden"))
            app.press_keys([ESCAPE])
            ui.wait("return document.getElementById('add-menu').hidden")

            scene = ui.draft()[1]["document"]["initial_scene_id"]
            added = []
            for kind, look in (("light", LIGHT_LOOK), ("spawn", SPAWN_LOOK), ("trigger", TRIGGER_LOOK)):
                nodes = ui.nodes()
                ui.select_floor()
                before, _ = ui.viewport_pixels(look)
                object_id = ui.add_kind(kind)
                added.append((object_id, look, before))
                stored = ui.objects()[object_id]
                self.assertEqual(stored["kind"], kind)
                self.assertEqual(stored["components"], self.table[kind]["components"])
                self.assertEqual(stored["name"], self.table[kind]["name"])
                self.assertEqual(stored["scene_id"], scene)
                self.assertEqual(app.execute("return document.getElementById('inspector-name').value"), self.table[kind]["name"])
                ui.wait(f"return document.querySelector('.viewport').dataset.nodes === '{nodes + 1}'")
                ui.select_floor()
                after, _ = ui.viewport_pixels(look)
                self.assertGreater(after, before + 20, f"the {kind}'s look is not drawn")

            # The trigger's drawn area, pressed before anything else presses
            # the view, picks it: the view the author sees is the one the
            # press picks in. (The camera once looked at the origin until
            # the first press turned it to the orbit's centre, so that press
            # picked from a view 70 pixels off what was drawn.) The light's
            # handles stand far from the view's centre.
            trigger = added[2][0]
            app.execute("document.querySelector('#tree li[data-id=\"object.light\"]').click()")
            ui.wait("return document.querySelector('#tree li.selected')?.dataset.id === 'object.light'")
            ui.settle()
            # The selection's look is drawn once the view has drawn every
            # material it now holds, and the screen shows that frame.
            ui.viewport_ready()
            ui.wait_viewport_pixels(TRIGGER_LOOK, 20)
            points = ui.viewport_points(TRIGGER_LOOK)
            xs, ys = sorted(p[0] for p in points), sorted(p[1] for p in points)
            inside = (xs[len(xs) // 2], ys[len(ys) // 2])
            app.pointer_drag(inside, inside, steps=1)
            ui.wait(f"return document.querySelector('#tree li.selected')?.dataset.id === {json.dumps(trigger)}")

            # Its own fields: the area made larger is one component edit.
            ui.type_into("#kind-field-trigger-size-0", "4")
            ui.wait(f"return document.getElementById('kind-field-trigger-size-0')?.value === '4'")
            self.assertEqual(ui.objects()[trigger]["components"]["collision"]["size"], [4, 2, 2])
            ui.type_into("#kind-field-trigger-size-1", "0")
            self.assertEqual(ui.message(), "大きさには0より大きく100000以下の数値を3つ入力してください。")
            self.assertEqual(app.execute("return document.getElementById('kind-field-trigger-size-1').value"), "2")
            ui.click("#undo")
            ui.wait(f"return document.getElementById('kind-field-trigger-size-0')?.value === '2'")

            # Undo takes each back, newest first, and the look goes with it.
            for object_id, look, before in reversed(added):
                ui.click("#undo")
                ui.wait(f"return !document.querySelector('#tree li[data-id={json.dumps(object_id)}]')")
                self.assertNotIn(object_id, ui.objects())
                ui.viewport_ready()
                ui.select_floor()
                self.assertLessEqual(ui.viewport_pixels(look)[0], before + 10)

    def test_audio_object_plays_one_of_the_projects_sounds(self):
        with self.session() as app:
            ui = Authoring(app)
            ui.new_project("鐘の村")
            upload(app, make_wav(), "鐘.wav")
            ui.settle()
            ui.wait("return [...document.querySelectorAll('#asset-list li .name')].some(n => n.textContent === '鐘')")
            bell = app.execute("return [...document.querySelectorAll('#asset-list li')]"
                               ".find(li => li.querySelector('.name').textContent === '鐘').dataset.id")
            before = set(ui.objects())
            ui.click("#add-object")
            ui.click("#add-kind-audio")
            self.assertEqual(ui.text("#add-menu .menu-heading"), "鳴らす音声素材を選んでください")
            self.assertEqual(app.execute("return [...document.querySelectorAll('#add-menu .add-asset')]"
                                         ".map(b => [b.dataset.id, b.textContent])"), [[bell, "鐘"]])
            ui.click(f"#add-menu .add-asset[data-id={json.dumps(bell)}]")
            ui.wait(f"return document.querySelectorAll('#tree li').length === {len(before) + 1}")
            audio = next(i for i in ui.objects() if i not in before)
            expected = json.loads(json.dumps(self.table["audio"]["components"]).replace('"asset.sample"', json.dumps(bell)))
            self.assertEqual(ui.objects()[audio]["components"], expected)
            # Its own fields: the volume and the loop, each one edit.
            ui.wait(f"return document.querySelector('#tree li.selected')?.dataset.id === {json.dumps(audio)}")
            self.assertEqual(app.execute("return document.getElementById('kind-field-audio-volume').value"), "1")
            self.assertTrue(app.execute("return document.getElementById('kind-field-audio-loop').checked"))
            ui.type_into("#kind-field-audio-volume", "0.5")
            ui.wait("return document.getElementById('kind-field-audio-volume')?.value === '0.5'")
            app.execute("document.getElementById('kind-field-audio-loop').click()")
            ui.settle()
            ui.wait("return document.getElementById('kind-field-audio-loop')?.checked === false")
            self.assertEqual(ui.objects()[audio]["components"]["audio"], {"asset_id": bell, "volume": 0.5, "loop": False})
            for _ in range(3):
                ui.click("#undo")
            ui.wait(f"return !document.querySelector('#tree li[data-id={json.dumps(audio)}]')")
            self.assertNotIn(audio, ui.objects())

    def test_a_barrel_and_a_keyhole_are_made_from_fields_alone(self):
        """A box made a rolling barrel and a keyhole that takes only it,
        every member from the inspector's fields and lists, no JSON typed:
        each stored exactly, one undo taking back one."""
        with self.session() as app:
            ui = Authoring(app)
            ui.new_project("樽の船")
            barrel = ui.add_kind("mesh")

            def choose(selector, label):
                ui.wait(f"return [...(document.querySelector({json.dumps(selector)})?.options ?? [])]"
                        f".some(o => o.textContent === {json.dumps(label)})")
                app.execute("""const s = document.querySelector(arguments[0]);
                    s.value = [...s.options].find(o => o.textContent === arguments[1]).value;
                    s.dispatchEvent(new Event('change', {bubbles: true}));""", selector, label)
                ui.settle()

            def tick(selector):
                ui.wait(f"return !!document.querySelector({json.dumps(selector)})")
                app.execute("document.querySelector(arguments[0]).click()", selector)
                ui.settle()

            act = {"choose": choose, "type": ui.type_into, "tick": lambda selector, _: tick(selector)}
            # (field, how, what the author gives, component, the component as stored then)
            steps = [
                ("primitive", "choose", "円柱", "geometry", {"primitive": "cylinder", "size": [1, 1, 1]}),
                ("color", "type", "#8B5A2B", "material", {"preset": "pbr", "parameters": {"base_color": "#8B5A2B"}}),
                ("roughness", "type", "0.9", "material", {"preset": "pbr", "parameters": {"base_color": "#8B5A2B", "roughness": 0.9}}),
                ("body-type", "choose", "物理で動く", "physics", {"body_type": "dynamic"}),
                ("mass", "type", "40", "physics", {"body_type": "dynamic", "mass": 40}),
                ("restitution", "type", "0.2", "physics", {"body_type": "dynamic", "mass": 40, "restitution": 0.2}),
                ("collides", "tick", None, "collision", {"shape": "box", "enabled": True}),
                ("shape", "choose", "カプセル", "collision", {"shape": "capsule", "enabled": True}),
                ("grabbable", "tick", None, "interaction", {"grabbable": True}),
                ("throwable", "tick", None, "interaction", {"grabbable": True, "throwable": True}),
                ("audience", "choose", "GMのみ", "visibility", {"audience": {"scope": "gm"}}),
                ("description", "type", "ラム酒の樽", "description", {"text": "ラム酒の樽"}),
            ]
            for field, how, given, component, stored in steps:
                act[how](f"#kind-field-mesh-{field}", given)
                ui.wait(f"return document.getElementById('message').textContent === '物体の設定を変更しました。'")
                self.assertEqual(ui.objects()[barrel]["components"].get(component), stored, field)
            # A number the document cannot take is refused before sending.
            ui.type_into("#kind-field-mesh-mass", "0")
            self.assertEqual(ui.message(), "質量（kg）には0.0001から1000000までの数値を入力してください。")
            self.assertEqual(app.execute("return document.getElementById('kind-field-mesh-mass').value"), "40")
            self.assertEqual(ui.objects()[barrel]["components"]["physics"]["mass"], 40)
            # One undo takes back the description alone.
            ui.click("#undo")
            ui.wait("return document.getElementById('kind-field-mesh-description')?.value === ''")
            components = ui.objects()[barrel]["components"]
            self.assertNotIn("description", components)
            self.assertEqual(components["interaction"], {"grabbable": True, "throwable": True})

            # The keyhole: its gimmick made from the lists, the key chosen in
            # the socket's own settings.
            slot = ui.add_kind("socket")
            ui.click("#gimmick-new")
            choose("#gimmick-new-event", "差し込み口に入れたとき")
            choose("#gimmick-new-target", "ソケット")
            ui.type_into("#gimmick-new-title", "鍵が開く")
            ui.click("#gimmick-new-create")
            ui.wait("return !!document.querySelector('#gimmick-editor')")
            app.execute(f"document.querySelector('#tree li[data-id={json.dumps(slot)}]').click()")
            ui.wait("return !!document.querySelector('#socket-keys select')")
            self.assertEqual(app.execute("return [...document.querySelector('#socket-keys select').options].map(o => o.textContent)"),
                             ["どの物体でも", "箱"])
            choose("#socket-keys select", "箱")
            [gimmick] = ui.draft()[1]["document"]["automations"].values()
            self.assertEqual(gimmick["trigger"], {"type": "socket.inserted", "object_id": slot})
            self.assertEqual(gimmick["condition"], {"type": "event.match", "path": "payload.object_id", "op": "eq", "value": barrel})
            self.assertEqual(ui.message(), "ギミックを保存しました。")
            ui.click("#undo")
            ui.wait("return document.querySelector('#socket-keys select')?.value === ''")
            [gimmick] = ui.draft()[1]["document"]["automations"].values()
            self.assertNotIn("condition", gimmick)

    def test_model_levels_of_detail_are_stored_exactly(self):
        with self.session() as app:
            ui = Authoring(app)
            ui.new_project("遠景の村")
            upload(app, make_glb(), "塔.glb")
            ui.settle()
            upload(app, make_glb(lift=1.0), "塔・遠.glb")
            ui.settle()
            ui.wait("return document.querySelectorAll('#asset-list li .model-lod').length === 2")
            ids = app.execute("return Object.fromEntries([...document.querySelectorAll('#asset-list li')]"
                              ".map(li => [li.querySelector('.name').textContent, li.dataset.id]))")
            near_id, far_id = ids["塔"], ids["塔・遠"]
            row = f"#asset-list li[data-id={json.dumps(near_id)}]"
            self.assertEqual(ui.text(f"{row} .model-lod summary"), "距離別モデル: 未設定")

            def choose(level, asset, fraction):
                app.execute("""
                    const row = document.querySelector(arguments[0]);
                    row.querySelector('.model-lod').open = true;
                    const select = row.querySelector(`select.lod-asset[data-level='${arguments[1]}']`);
                    select.value = arguments[2];
                    row.querySelector(`input.lod-height[data-level='${arguments[1]}']`).value = arguments[3];""",
                            row, level, asset, fraction)

            # A fraction over 1 is refused by the draft's own rule.
            choose(0, far_id, "1.5")
            ui.click(f"{row} .lod-set")
            self.assertIn("画面高の割合は0より大きく1以下で、近い段階から降順に指定してください", ui.message())
            self.assertNotIn(near_id, ui.draft()[1]["document"].get("model_lod_sets") or {})

            choose(0, far_id, "0.35")
            ui.click(f"{row} .lod-set")
            ui.wait(f"return document.querySelector({json.dumps(row + ' .model-lod summary')})?.textContent === '距離別モデル: 1段階'")
            self.assertEqual(ui.draft()[1]["document"]["model_lod_sets"],
                             {near_id: [{"asset_id": far_id, "switch_below_screen_height": 0.35}]})

            ui.click("#undo")
            ui.wait(f"return document.querySelector({json.dumps(row + ' .model-lod summary')})?.textContent === '距離別モデル: 未設定'")
            self.assertNotIn(near_id, ui.draft()[1]["document"].get("model_lod_sets") or {})
            ui.click("#redo")
            ui.wait(f"return document.querySelector({json.dumps(row + ' .model-lod summary')})?.textContent === '距離別モデル: 1段階'")

            ui.click(f"{row} .lod-clear")
            ui.wait(f"return document.querySelector({json.dumps(row + ' .model-lod summary')})?.textContent === '距離別モデル: 未設定'")
            self.assertNotIn(near_id, ui.draft()[1]["document"].get("model_lod_sets") or {})


    def test_a_model_seen_small_is_drawn_at_its_farther_level(self):
        with self.session() as app:
            ui = Authoring(app)
            ui.new_project("遠近の村")
            upload(app, make_glb(), "塔.glb")
            ui.settle()
            upload(app, make_glb(material=MAGENTA_MATERIAL), "塔・遠.glb")
            ui.settle()
            ui.wait("return document.querySelectorAll('#asset-list li .model-lod').length === 2")
            ids = app.execute("return Object.fromEntries([...document.querySelectorAll('#asset-list li')]"
                              ".map(li => [li.querySelector('.name').textContent, li.dataset.id]))")
            near_id, far_id = ids["塔"], ids["塔・遠"]
            row = f"#asset-list li[data-id={json.dumps(near_id)}]"

            # Choosing the level's model and typing its fraction, as the
            # author does, sends nothing; the button sends the set.
            revision = ui.draft()[1]["draft_revision"]
            app.execute("""
                const row = document.querySelector(arguments[0]);
                row.querySelector('.model-lod').open = true;
                const fill = (field, value) => {
                  field.focus();
                  field.value = value;
                  for (const kind of ['input', 'change']) field.dispatchEvent(new Event(kind, {bubbles: true}));
                  field.blur();
                };
                fill(row.querySelector("select.lod-asset[data-level='0']"), arguments[1]);
                fill(row.querySelector("input.lod-height[data-level='0']"), '0.2');""", row, far_id)
            ui.settle()
            self.assertEqual(ui.draft()[1]["draft_revision"], revision)
            self.assertNotIn("model_lod_sets", ui.draft()[1]["document"])
            ui.click(f"{row} .lod-set")
            ui.wait(f"return document.querySelector({json.dumps(row + ' .model-lod summary')})?.textContent === '距離別モデル: 1段階'")
            self.assertEqual(ui.draft()[1]["document"]["model_lod_sets"],
                             {near_id: [{"asset_id": far_id, "switch_below_screen_height": 0.2}]})

            # Placed at the view's centre, the cube covers about 0.12 of the
            # view's height: below 0.2, so the farther (magenta) model is
            # drawn. Nothing is selected, so no handle is drawn over it.
            before = len(ui.tree_ids())
            green_before, _ = ui.viewport_pixels(is_green)
            ui.click(f"{row} button.place-model")
            ui.wait(f"return document.querySelectorAll('#tree li').length === {before + 1}")
            ui.viewport_ready()
            left, top, _, _ = app.canvas_rect(".viewport canvas")
            app.pointer_drag((left + 8, top + 8), (left + 8, top + 8), steps=1)
            ui.wait("return document.querySelector('.viewport').dataset.selection === 'none'")
            magenta, _ = ui.wait_viewport_pixels(is_magenta, 20)
            self.assertGreater(magenta, 20, "the farther level is not drawn")
            green_far, _ = ui.viewport_pixels(is_green)
            self.assertLessEqual(green_far, green_before + 4, "the near model is drawn too")

            # Brought close (about 0.3 of the height), the near model is drawn.
            app.execute_async("""
                const done = arguments[arguments.length - 1];
                const c = document.querySelector('.viewport canvas');
                const r = c.getBoundingClientRect();
                for (let i = 0; i < 25; i++) {
                  c.dispatchEvent(new WheelEvent('wheel', {deltaY: -100, clientX: r.x + r.width / 2,
                                                           clientY: r.y + r.height / 2, bubbles: true, cancelable: true}));
                }
                requestAnimationFrame(() => requestAnimationFrame(() => done(true)));""")
            green, _ = ui.wait_viewport_pixels(is_green, green_far + magenta)
            self.assertGreater(green, green_far + magenta, "the near model is not drawn close up")
            self.assertEqual(ui.viewport_pixels(is_magenta)[0], 0)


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
            # The object tree follows the scene shown: of the start scene's
            # objects none is listed, what every scene shares still is.
            objects = ui.draft()[1]["document"]["objects"]
            self.assertEqual(sorted(ui.tree_ids()), sorted(i for i, o in objects.items() if o.get("scene_id") in (None, added)))
            self.assertTrue(any(o.get("scene_id") == "scene.start" for o in objects.values()))
            # A blank name is refused before sending.
            ui.type_keys("#scene-title", " ")
            self.assertEqual(ui.message(), "シーンの名前を入力してください。")
            self.assertEqual(ui.draft()[1]["document"]["scene_presets"][added]["title"], "シーン2")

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
            ui.wait("return JSON.parse(" + ENVIRONMENT_JSON + ").background === '#c04040'")
            self.assert_corner(ui, (0xc0, 0x40, 0x40))
            # The JSON with a comma left out: refused here, its fault marked
            # under its line, nothing sent.
            app.type_code("#scene-environment", '{"background": "#c04040"')
            app.press_keys([ENTER] + list('"fog_density": 0.1}'))
            ui.wait("return (" + ENVIRONMENT_JSON + ").split('\\n').length === 2")
            ui.click("#apply-environment")
            ui.wait("return !!document.getElementById('scenes-error')")
            self.assertEqual(ui.text("#scenes-error"), "環境設定はJSONのオブジェクトで入力してください。")
            self.assertEqual(app.code_errors("#scene-environment"), [(2, "JSONの構文エラー（2行目）: 「,」か「}」が必要です")])
            _, draft = ui.draft()
            self.assertEqual(draft["document"]["scene_presets"][added]["environment"], {"background": "#c04040"})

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

    def test_scene_title_being_typed_survives_a_page_render(self):
        """Regression: the section drew its fields afresh on every render of
        the page, so a title being typed was lost when an answer arrived."""
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            ui = Authoring(app)
            ui.new_project("打鍵の村")
            ui.wait("return !!document.getElementById('scene-title')")
            app.execute("const i = document.getElementById('scene-title'); i.focus(); i.select()")
            app.press_keys(list("広場"))
            ui.wait("return document.getElementById('scene-title').value === '広場'")
            # An edit elsewhere (a box added by a script's click, which moves
            # no focus): its answer draws the whole page again.
            count = len(ui.objects())
            app.execute("document.getElementById('add-box').click()")
            ui.wait(f"return document.querySelectorAll('#tree li').length === {count + 1}")
            ui.settle()
            self.assertEqual(app.execute("return document.getElementById('scene-title').value"), "広場")
            self.assertTrue(app.execute("return document.activeElement?.id === 'scene-title'"))
            app.press_keys([ENTER])
            ui.wait("return document.querySelector('#scene-list li .scene-open')?.textContent === '広場'")
            self.assertEqual(ui.draft()[1]["document"]["scene_presets"]["scene.start"]["title"], "広場")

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
            ui.wait("return JSON.parse(" + ENVIRONMENT_JSON + ").panorama_asset_id !== undefined")
            ui.settle()
            ui.viewport_ready()
            self.assertIs(app.execute(disabled), False)
            self.assert_corner(ui, (40, 200, 60))
            # Half as bright.
            ui.type_keys("#scene-env-panorama_intensity", "0.5")
            ui.viewport_ready()
            ui.wait("return JSON.parse(" + ENVIRONMENT_JSON + ").panorama_intensity === 0.5")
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
            ui.wait("return JSON.parse(" + ENVIRONMENT_JSON + ").panorama_intensity === undefined")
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
