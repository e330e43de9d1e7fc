"""The trial play of the editor page end to end, in the real window under Xvfb.

    python3 test_play_gui.py <path to corvalen-desktop>

A new author's road: a draft with a trigger box whose "area.entered" gimmick
shows a hidden lamp, a character with HP 12 and a crate that falls; the
author starts the trial play, walks into the box (the lamp appears on screen
and in the host's state), types ":HP-3" (9 and the system line), asks for
dice (rolled by the play's own roller), watches the crate come to rest and stops the play with
the draft unchanged. A character made from a template offers its chat
palette in the chat, one entry sent as chat and one rolled as dice. A 2,000-object scene with 100 bodies plays
with a bounded rate of requests (its frame time is measured by bench/play_crowd_window_bench.py).

Skipped (exit 77) when Xvfb or WebKitWebDriver is missing; the test case is
skipped when the local API of this build answers the preview routes with
not_found (a build without the trial-play host).
"""

import collections
import io
import json
import os
import re
import shutil
import struct
import sys
import tempfile
import time
import unittest
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_harness import (DesktopSession, HarnessError, IpcRejected, patch_contrast,  # noqa: E402
                         png_size_and_pixels, run_gui_tests)
from test_editor_gui import is_green, make_glb, upload  # noqa: E402
from test_authoring_gui import MAGENTA_MATERIAL, is_magenta  # noqa: E402

BINARY = None
DISPLAY = None

IDENTITY = [0, 0, 0, 1]
# How long the large scene's play is watched for the requests it sends.
REQUEST_RATE_SECONDS = 10


def box(name, position, colour, size=(1, 1, 1), **extra):
    obj = {
        "id": name, "name": name, "kind": "mesh", "parent_id": "object.root",
        "transform": {"position": list(position), "rotation": IDENTITY, "scale": [1, 1, 1]},
        "components": {
            "geometry": {"primitive": "box", "size": list(size)},
            "material": {"preset": "pbr", "parameters": {"base_color": colour}},
        },
    }
    for key, value in extra.items():
        if key == "components":
            obj["components"].update(value)
        else:
            obj[key] = value
    return obj


def solid_png(width, height, rgb):
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def is_yellow(px):
    r, g, b = px[0], px[1], px[2]
    return r > 150 and g > 130 and b < 90


class Play:
    def __init__(self, app):
        self.app = app

    def wait(self, script, timeout=30.0):
        return self.app.wait_for(script, timeout)

    def request(self, method, path, body=None):
        args = {"method": method, "path": path}
        if body is not None:
            args["body"] = body
        return self.app.invoke("desktop_request", args)

    def hold(self, code, seconds):
        """Holds a key (KeyboardEvent.code) down for `seconds`."""
        self.app.execute("window.dispatchEvent(new KeyboardEvent('keydown', {code: arguments[0], bubbles: true}))", code)
        time.sleep(seconds)
        self.app.execute("window.dispatchEvent(new KeyboardEvent('keyup', {code: arguments[0], bubbles: true}))", code)

    def view_pixels(self):
        """Every other pixel of the play view each way, as (r, g, b)."""
        left, top, w, h = self.app.canvas_rect(".play-viewport canvas")
        width, height, bpp, rows = png_size_and_pixels(self.app.screenshot())
        return [tuple(rows[y][x * bpp:x * bpp + 3]) for y in range(top, min(top + h, height), 2)
                for x in range(left, min(left + w, width), 2)]

    def pixels(self, predicate):
        return sum(1 for px in self.view_pixels() if predicate(px))

    def describe_view(self, pixels):
        """What a failed look at the view reports: the play view's record (the
        effect packages as the page has them, its quality level) and the
        commonest colours of `pixels`."""
        viewport = self.app.execute("const v = document.querySelector('.play-viewport');"
                                    "return v ? {...v.dataset} : null")
        colours = collections.Counter(pixels).most_common(3)
        return f"viewport {json.dumps(viewport, ensure_ascii=False)}, colours {colours}"


def effective(state, object_id):
    obj = dict(state.get("objects", {}).get(object_id) or {})
    runtime = (state.get("runtime_objects") or {}).get(object_id) or {}
    components = dict(obj.get("components") or {})
    for name, value in (runtime.get("components") or {}).items():
        components[name] = {**(components.get(name) or {}), **value} if isinstance(value, dict) else value
    obj.update({k: v for k, v in runtime.items() if k != "components"})
    obj["components"] = components
    return obj


class PlaySteps:
    """The trial play's own steps, shared by every suite that plays a world:
    a project of its own, its draft saved through the local API, the play
    started. Mixed in before unittest.TestCase."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvalen-play-test-")
        self.home = os.path.join(self.tmp, "home")
        self.worlds = os.path.join(self.tmp, "worlds")
        os.makedirs(self.home)
        os.makedirs(self.worlds)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def open_project(self, app, name):
        ui = Play(app)
        ui.wait("return document.readyState === 'complete' && !!document.getElementById('new-project')")
        app.execute("const i = document.getElementById('new-project-name'); i.value = arguments[0];"
                    "i.dispatchEvent(new Event('change', {bubbles: true}));", name)
        app.execute("document.getElementById('new-project').click()")
        ui.wait("return !document.getElementById('root').dataset.busy && "
                "document.querySelectorAll('#tree li').length > 0")
        status = app.invoke("desktop_status")
        world = status["project"]["id"]
        draft_id = ui.request("GET", f"/api/worlds/{world}")["active_draft_id"]
        return ui, world, draft_id

    def skip_without_routes(self, ui, world, draft_id):
        try:
            ui.request("GET", f"/api/worlds/{world}/drafts/{draft_id}/preview/state")
        except IpcRejected as e:
            text = e.value if isinstance(e.value, str) else json.dumps(e.value, ensure_ascii=False)
            if text.startswith("not_found") or text.startswith("unknown_route"):
                self.skipTest("the local-preview routes are not in this build's local API "
                              "(the trial-play host is not part of it yet): " + text)
            self.assertEqual(text, "preview_closed: 先にローカル試遊を開始してください。")

    def save(self, ui, world, draft_id, edit):
        draft = ui.request("GET", f"/api/worlds/{world}/drafts/{draft_id}")
        document = draft["document"]
        edit(document)
        saved = ui.request("POST", f"/api/worlds/{world}/drafts/{draft_id}/save", {
            "mode": "update", "operation_id": f"save-{time.time_ns()}",
            "expected_draft_revision": draft["draft_revision"], "document": document,
        })
        ui.app.execute("document.getElementById('reload').click()")
        ui.wait("return !document.getElementById('root').dataset.busy")
        return saved["draft_revision"]

    def start_play(self, ui, drawn=True):
        """Starts the play; with `drawn`, waits too for a frame that drew all
        the view shows (a material drawn for the first time waits for a frame
        of its own, so a busy machine can show a picture without it)."""
        ui.app.execute("document.getElementById('play-start').click()")
        ui.wait("return document.getElementById('play')?.dataset.state === 'playing'", timeout=60)
        if drawn:
            ui.wait("return document.querySelector('.play-viewport')?.drawing === 'done'", timeout=60)


class PlayGuiTest(PlaySteps, unittest.TestCase):
    def test_play_needs_its_host_and_leaves_the_editor_as_it_was(self):
        """Runs on every build: the page compiles WebAssembly under its
        policy, and a play whose start is refused ends at once, the editor
        back with the refusal shown."""
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            ui, world, draft_id = self.open_project(app, "試遊の前")
            compiled = app.execute_async("""
                const done = arguments[arguments.length - 1];
                WebAssembly.instantiate(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]))
                  .then(() => done(true), (e) => done(String(e)));""")
            self.assertIs(compiled, True)
            tree = app.execute("return [...document.querySelectorAll('#tree li')].map(li => li.dataset.id)")
            app.execute("document.querySelector('#tree li[data-id=\"object.light\"]')?.click()")
            ui.wait("return !document.getElementById('root').dataset.busy")
            selected = app.execute("return document.querySelector('#tree li.selected')?.dataset.id ?? null")
            try:
                ui.request("GET", f"/api/worlds/{world}/drafts/{draft_id}/preview/state")
                routes = True
            except IpcRejected as e:
                routes = not (str(e.value).startswith("not_found") or str(e.value).startswith("unknown_route"))
            if routes:
                # Stale: the page's draft revision is behind after a save.
                draft = ui.request("GET", f"/api/worlds/{world}/drafts/{draft_id}")
                ui.request("POST", f"/api/worlds/{world}/drafts/{draft_id}/save", {
                    "mode": "update", "operation_id": "save-stale", "expected_draft_revision": draft["draft_revision"],
                    "document": draft["document"]})
            app.execute("document.getElementById('play-start').click()")
            ui.wait("return !document.getElementById('play') && "
                    "document.getElementById('message').dataset.kind === 'error'", timeout=60)
            message = app.execute("return document.getElementById('message').textContent")
            if routes:
                self.assertEqual(message, "下書きが更新されたため試遊を終了しました。読み直してから開始してください。"
                                          "（下書きが更新されています。読み直してください。）")
            else:
                self.assertIn(message, ("指定したローカルAPIはありません。", "指定したローカルデータがありません。"))
            self.assertEqual(app.execute("return [...document.querySelectorAll('#tree li')].map(li => li.dataset.id)"), tree)
            self.assertEqual(app.execute("return document.querySelector('#tree li.selected')?.dataset.id ?? null"), selected)
            self.assertEqual(app.execute("return getComputedStyle(document.getElementById('root')).visibility"), "visible")

    def test_author_plays_a_draft(self):
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            ui, world, draft_id = self.open_project(app, "試遊の村")
            self.skip_without_routes(ui, world, draft_id)
            base = f"/api/worlds/{world}/drafts/{draft_id}"

            def gimmick(document):
                objects = document["objects"]
                objects["object.gate"] = {
                    "id": "object.gate", "name": "門", "kind": "trigger", "parent_id": "object.root",
                    "transform": {"position": [0, 1, -4], "rotation": IDENTITY, "scale": [2, 2, 2]},
                    "components": {"collision": {"shape": "box", "size": [1, 1, 1], "is_trigger": True}},
                }
                objects["object.lamp"] = box("object.lamp", (0, 0, -7), "#ffe000", size=(2, 2, 2),
                                             components={"visibility": {"render_enabled": False}})
                objects["object.crate"] = box("object.crate", (2, 4, -2), "#3050ff", size=(0.6, 0.6, 0.6),
                                              components={"physics": {"body_type": "dynamic"}})
                document.setdefault("automations", {})["auto.gate"] = {
                    "id": "auto.gate", "name": "門を通ると灯りがつく",
                    "trigger": {"type": "area.entered", "object_id": "object.gate"},
                    "capabilities": {"actions": ["object.set_visible", "effect.play"], "objects": ["object.lamp"]},
                    "actions": [{"type": "object.set_visible", "target_object_id": "object.lamp", "visible": True},
                                {"type": "effect.play", "id": "effect.welcome", "kind": "ring",
                                 "target_object_id": "object.lamp", "loop": True}],
                }
                features = document.setdefault("feature_declarations", [])
                for feature in ("object.visibility", "effect.playback"):
                    if feature not in features:
                        features.append(feature)

            revision = self.save(ui, world, draft_id, gimmick)
            saved_document = ui.request("GET", base)["document"]

            self.start_play(ui)
            self.assertEqual(app.execute("return getComputedStyle(document.getElementById('play')).position"), "fixed")
            # The editor under the layer is not painted while the play runs.
            editor_shown = "return getComputedStyle(document.getElementById('root')).visibility"
            self.assertEqual(app.execute(editor_shown), "hidden")
            # The chat line's hint is read whole, not cut at the field's edge.
            hint = app.execute("""
                const i = document.getElementById('play-chat-input'); const st = getComputedStyle(i);
                const g = document.createElement('canvas').getContext('2d'); g.font = st.font;
                const room = i.clientWidth - parseFloat(st.paddingLeft) - parseFloat(st.paddingRight);
                return [i.placeholder, Math.ceil(g.measureText(i.placeholder).width), Math.floor(room)];""")
            self.assertEqual(hint[0], "発言、ダイス、:HP-3 などのコマンド")
            self.assertLessEqual(hint[1], hint[2], hint)
            state = ui.request("GET", base + "/preview/state")
            self.assertFalse(effective(state, "object.lamp")["components"]["visibility"]["render_enabled"])
            dark = ui.pixels(is_yellow)
            # The floor stands out from the background: the camera looks
            # along the floor from behind the author, background above the
            # horizon, floor in the band at the bottom (left of the author).
            ratio, sky, floor = patch_contrast(app, ".play-viewport canvas", (10, 5, 90, 12), (2, 90, 30, 97))
            self.assertGreaterEqual(ratio, 2.0, f"background {sky}, floor {floor}")
            # The view draws at the level its frame time chose, or, held
            # still, at the finest: the drawing buffer is the canvas at that
            # level's pixel ratio.
            quality = app.execute("const v = document.querySelector('.play-viewport'); const c = v.querySelector('canvas');"
                                  "return [v.dataset.quality, c.clientWidth, c.clientHeight, c.width, c.height,"
                                  " v.dataset.resting]")
            resting = quality.pop()
            ratio = 1 if resting == "true" else {"0": 1, "1": 1, "2": 0.75, "3": 0.5}[quality[0]]
            self.assertEqual(quality[3:], [int(quality[1] * ratio), int(quality[2] * ratio)], quality)

            # Walk forward (-z) into the gate: the gimmick shows the lamp.
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                ui.hold("KeyW", 0.4)
                state = ui.request("GET", base + "/preview/state")
                if effective(state, "object.lamp")["components"]["visibility"].get("render_enabled"):
                    break
            self.assertTrue(effective(state, "object.lamp")["components"]["visibility"]["render_enabled"])
            time.sleep(0.5)
            self.assertGreater(ui.pixels(is_yellow), dark + 200, "the lamp is not drawn")
            # The gimmick's looping ring plays at the lamp.
            self.assertIn("effect.welcome", state.get("effects", {}))
            # The gimmick log says which gimmick ran and what it did.
            ui.wait("return [...document.querySelectorAll('#play-automation-log li')]"
                    ".some(li => li.textContent.startsWith('門を通ると灯りがつく'))")
            lines = app.execute("return [...document.querySelectorAll('#play-automation-log li')].map(li => li.textContent)")
            ran = [line for line in lines if line.startswith("門を通ると灯りがつく")]
            # A run over 100 ms (a loaded machine, a sanitizer build) also
            # says so, and only then.
            shown = re.fullmatch(r"門を通ると灯りがつく: 範囲に入ったとき → "
                                 r"エフェクトを再生する ×1、物体の表示を切り替える ×1（(\d+(?:\.\d+)?) ms）"
                                 r"( ギミックの実行に100ms以上かかりました)?", ran[0])
            self.assertIsNotNone(shown, ran[0])
            if shown.group(2):
                self.assertGreaterEqual(float(shown.group(1)), 100, ran[0])
            else:
                self.assertLessEqual(float(shown.group(1)), 100.01, ran[0])
            # The stored types are in the line's tooltip.
            titles = app.execute("return [...document.querySelectorAll('#play-automation-log li')]"
                                 ".filter(li => li.textContent.startsWith('門を通ると灯りがつく')).map(li => li.title)")
            self.assertEqual(titles[0], "area.entered → effect.play ×1、object.set_visible ×1")
            self.assertNotIn("ギミックの実行診断", lines)
            ui.wait("return document.querySelector('.play-viewport').dataset.playbacks === '1'")
            # The ring has no name of its own: the strip names it not at all,
            # never by the session's id.
            self.assertEqual(app.execute("return document.querySelector('#play-effects').textContent"), "")

            # The lamp was hidden when the play started; shown, it blocks
            # the way like any wall (its near face is at z = -6).
            ui.hold("KeyW", 3.0)
            time.sleep(0.5)
            state = ui.request("GET", base + "/preview/state")
            me = state["participants"][state["participant_id"]]
            self.assertGreater(me["body_position"][2], -6.0, f"the author walked through the lamp: {me['body_position']}")
            self.assertLess(me["body_position"][2], -4.5, f"the author stopped short of the lamp: {me['body_position']}")

            # A character with HP 12; ":HP-3" in chat leaves 9 and a system line.
            ui.request("POST", base + "/preview/commands", {
                "operation_id": f"op_{time.time_ns()}", "expected_epoch": state.get("state_epoch"),
                "type": "character.create",
                "payload": {"character": {"name": "勇者", "statuses": [{"id": "hp", "name": "HP", "value": 12, "max": 12}]}},
            })
            # The page hears of the character with the answer to its next
            # command: a greeting first, then the game command as 勇者.
            app.execute("document.getElementById('play-chat-input').value = 'こんにちは';"
                        "document.getElementById('play-chat-send').click()")
            ui.wait("return document.getElementById('play-chat-speaker').selectedOptions[0]?.textContent === '勇者'")
            app.execute("document.getElementById('play-chat-input').value = ':HP-3';"
                        "document.getElementById('play-chat-send').click()")
            ui.wait("return [...document.querySelectorAll('#play-characters .status')].some(s => s.textContent === 'HP: 9/12')")
            ui.wait("return document.querySelectorAll('#play-chat-log li.kind-system').length > 0")
            self.assertEqual(app.execute("return document.getElementById('play-message').dataset.kind"), "info")

            # Refused lines: the host's text exactly, the line kept for
            # another try; the next line that goes through clears the bar.
            def send(line, sealed=False):
                app.execute("document.getElementById('play-chat-sealed').checked = arguments[1];"
                            "document.getElementById('play-chat-input').value = arguments[0];"
                            "document.getElementById('play-chat-send').click()", line, sealed)
            for line, refusal in [("/foo", "未対応のチャットコマンドです"),
                                  (":HP-abc", "ステータス操作の書式が不正です"),
                                  (":MP-3", "ステータスがありません"),
                                  (":HP-1", "操作コマンドは秘密投稿にできません")]:
                send(line, sealed=line == ":HP-1")
                app.wait_for("return document.getElementById('play-message').dataset.kind === 'error' && "
                             "document.getElementById('play-message').textContent === arguments[0]", 15, refusal)
                self.assertEqual(app.execute("return document.getElementById('play-chat-input').value"), line)
            # A sealed post: marked as such until the author opens it.
            send("宝は井戸の底", sealed=True)
            ui.wait("return document.getElementById('play-message').textContent === ''")
            self.assertEqual(app.execute("return document.getElementById('play-message').dataset.kind"), "info")
            sealed_row = ("const li = [...document.querySelectorAll('#play-chat-log li')].at(-1);"
                          "return [li.dataset.sealed ?? null, li.querySelector('.speaker').textContent,"
                          " li.querySelector('.sealed-mark')?.textContent ?? null, li.querySelector('.text').textContent,"
                          " li.querySelector('button.reveal')?.textContent ?? null]")
            self.assertEqual(app.execute(sealed_row), ["true", "[メイン] 勇者", "秘匿", "宝は井戸の底", "公開"])
            send("井戸はどこ？")
            ui.wait("return [...document.querySelectorAll('#play-chat-log li .text')].at(-1)?.textContent === '井戸はどこ？'")
            app.execute("document.querySelector('#play-chat-log li[data-sealed] button.reveal').click()")
            ui.wait("return [...document.querySelectorAll('#play-chat-log li .text')].at(-1)?.textContent === '宝は井戸の底'")
            self.assertEqual(app.execute(sealed_row), [None, "[メイン] 勇者", None, "宝は井戸の底", None])

            # A long name with many statuses and a long handout: every name
            # keeps its place, nothing runs out of the panels.
            state = ui.request("GET", base + "/preview/state")
            for kind, payload in [
                ("character.create", {"character": {"name": "とても長い名前の魔法使いアルベルト", "statuses": [
                    {"id": s.lower(), "name": s, "value": 10, "max": 10} for s in ("HP", "MP", "SAN", "DEX", "STR", "INT")]}}),
                ("handout.create", {"handout": {"title": "長い手紙", "body": "北の洞窟の奥に古い井戸がある。" * 8,
                                                "audience": {"scope": "all"}}}),
            ]:
                ui.request("POST", base + "/preview/commands", {
                    "operation_id": f"op_{time.time_ns()}", "expected_epoch": state.get("state_epoch"),
                    "type": kind, "payload": payload})
            send("手紙を読んだ")
            ui.wait("return document.querySelectorAll('#play-handouts li:not(.empty)').length === 1 && "
                    "document.querySelectorAll('#play-characters li').length === 2")
            layout = app.execute("""
                const panels = document.querySelector('.play-panels').getBoundingClientRect();
                const boxes = [...document.querySelectorAll('#play-characters li > *, #play-handouts li > *')].map(e => {
                  const r = e.getBoundingClientRect();
                  return [e.textContent.slice(0, 8), Math.round(r.width), r.left >= panels.left - 0.5 && r.right <= panels.right + 0.5];
                });
                const p = document.querySelector('.play-panels');
                return {overflow: p.scrollWidth - p.clientWidth, boxes};""")
            self.assertEqual(layout["overflow"], 0, layout)
            for text, width, inside in layout["boxes"]:
                self.assertTrue(width > 0 and inside, layout)

            # Dice: the session cannot tell a dice line from chat, so the
            # author sends it as a dice request; the play's own roller
            # answers it in the chat log, and nothing is left waiting. A
            # secret roll is shown to the author (the GM) marked as such; a
            # command the roller does not know is answered with why.
            dice_rows = "#play-chat-log li.kind-dice"

            def roll(line):
                before = app.execute("return document.querySelectorAll(arguments[0]).length", dice_rows)
                app.execute("document.getElementById('play-chat-sealed').checked = false;"
                            "document.getElementById('play-chat-input').value = arguments[0];"
                            "document.getElementById('play-chat-dice').click()", line)
                app.wait_for("return document.querySelectorAll(arguments[0]).length > arguments[1] && "
                             "document.querySelector('#play-dice li.empty')?.textContent === '待っているダイス要求はありません。'",
                             15, dice_rows, before)
                return app.execute("const li = [...document.querySelectorAll(arguments[0])].at(-1);"
                                   "return [li.querySelector('.speaker').textContent,"
                                   " li.querySelector('.sealed-mark')?.textContent ?? null, li.querySelector('.text').textContent]",
                                   dice_rows)
            speaker, mark, text = roll("2d6")
            self.assertEqual((speaker, mark), ("[メイン] 勇者", None))
            self.assertRegex(text, r"^2D6 → [1-6],[1-6] → \d+$")
            _, faces, total = text.split(" → ")
            self.assertEqual(sum(int(f) for f in faces.split(",")), int(total), text)
            self.assertNotIn("ロール待ち", app.execute("return document.getElementById('play-dice').textContent"))
            speaker, mark, text = roll("s1d100<=50 〈目星〉")
            self.assertEqual(mark, "秘匿")
            self.assertRegex(text, r"^1D100<=50 → \d+ → (成功|失敗)（〈目星〉）$")
            self.assertEqual(roll("CC<=50")[2], "CC<=50：このダイスシステムはローカル試遊では振れません。Web版でお試しください。")

            # The crate falls and comes to rest on the ground.
            def crate_y():
                s = ui.request("GET", base + "/preview/state")
                return effective(s, "object.crate").get("transform", {}).get("position", [0, 4, 0])[1]
            deadline = time.monotonic() + 30
            last = crate_y()
            while time.monotonic() < deadline:
                time.sleep(1.0)
                now = crate_y()
                if now < 1 and abs(now - last) < 0.01:
                    break
                last = now
            self.assertLess(crate_y(), 1.0)

            # Stop: the editor is back as it was, and the draft is unchanged.
            app.execute("document.getElementById('play-stop').click()")
            ui.wait("return !document.getElementById('play')")
            self.assertEqual(app.execute("return document.getElementById('message').textContent"),
                             "ローカル試遊を終了しました。下書きは変更されていません。")
            self.assertEqual(app.execute(editor_shown), "visible")
            after = ui.request("GET", base)
            self.assertEqual(after["draft_revision"], revision)
            self.assertEqual(after["document"], saved_document)
            with self.assertRaises(IpcRejected) as closed:
                ui.request("GET", base + "/preview/state")
            self.assertEqual(closed.exception.value, "preview_closed: 先にローカル試遊を開始してください。")

    def test_character_from_a_template_offers_its_palette_in_the_chat(self):
        """A character template with a chat palette, made through the page's
        local API: in the trial play the author makes a character from it,
        speaks as it, and sends its palette entries from the chat: a line
        with its label, a line of the dice kind rolled by the play."""
        palette = [{"id": "hello", "label": "挨拶", "command": "こんにちは、HPは{HP}です"},
                   {"label": "調べる", "command": "1d100<=60 図書館", "kind": "dice"}]
        template = {"id": "template_1", "name": "案内人", "order": 0, "expressions": [], "parameters": [],
                    "statuses": [{"id": "hp", "name": "HP", "value": 12, "max": 12}], "palette": palette}
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            ui, world, draft_id = self.open_project(app, "テンプレート試遊")
            self.skip_without_routes(ui, world, draft_id)
            ui.request("POST", f"/api/worlds/{world}/drafts/{draft_id}/commands", {
                "operation_id": "op_template", "type": "edit.batch",
                "payload": {"operations": [
                    {"type": "character_template.upsert", "character_id": "template_1", "value": template},
                    # A gimmick that hears the greeting's label.
                    {"type": "automation.upsert", "automation_id": "auto.greet", "value": {
                        "id": "auto.greet", "name": "挨拶を聞く", "enabled": True,
                        "trigger": {"type": "chat.label_matched", "label": "挨拶"},
                        "actions": [{"type": "state.set", "scope": "session", "key": "greeted", "value": True}],
                        "capabilities": {"actions": ["state.set"]}}}]}})
            self.assertEqual(ui.request("GET", f"/api/worlds/{world}/drafts/{draft_id}")["document"]
                             ["character_templates"], {"template_1": template}, "the template is stored exactly")
            app.execute("document.getElementById('reload').click()")
            ui.wait("return !document.getElementById('root').dataset.busy")
            self.start_play(ui)
            base = f"/api/worlds/{world}/drafts/{draft_id}"

            row = "#play-character-templates li[data-id='template_1']"
            ui.wait(f"return document.querySelector(\"{row} .name\")?.textContent === '案内人'")
            before = set(ui.request("GET", base + "/preview/state")["characters"])
            app.execute(f"document.querySelector(\"{row} [data-action=create-character]\").scrollIntoView()")
            app.real_click(f"{row} [data-action=create-character]")
            ui.wait(f"return document.querySelectorAll('#play-characters li[data-id]').length === {len(before) + 1}")
            characters = ui.request("GET", base + "/preview/state")["characters"]
            [made] = set(characters) - before
            self.assertEqual({k: characters[made].get(k) for k in ("name", "palette", "source_template_id")},
                             {"name": "案内人", "palette": palette, "source_template_id": "template_1"})

            # Spoken as, its palette is offered beside the chat input.
            app.execute("const s = document.getElementById('play-chat-speaker'); s.value = arguments[0];"
                        "s.dispatchEvent(new Event('change', {bubbles: true}))", made)
            entries = "#play-chat-palette [data-action=use-palette]"
            ui.wait(f"return JSON.stringify([...document.querySelectorAll('{entries}')].map(b => b.textContent)) === "
                    f"{json.dumps(json.dumps(['挨拶', '調べる'], ensure_ascii=False, separators=(',', ':')))}")

            def use(key):
                selector = f"#play-chat-palette li[data-key='{key}'] button"
                app.execute(f"document.querySelector(\"{selector}\").scrollIntoView()")
                app.real_click(selector)

            # An entry is sent as its post: the sheet's value expanded by
            # the session, spoken as the character, its label carried.
            use("hello")
            last = "[...document.querySelectorAll('#play-chat-log li')].at(-1)"
            ui.wait(f"return {last}?.querySelector('.text')?.textContent === 'こんにちは、HPは12です'")
            self.assertEqual(app.execute(f"return {last}.querySelector('.speaker').textContent"), "[メイン] 案内人")
            state = ui.request("GET", base + "/preview/state")
            message = state["messages"][-1]
            self.assertEqual((message.get("text"), message.get("character_id")), ("こんにちは、HPは12です", made))
            # The label reached the gimmick that listens for it.
            ui.wait("return [...document.querySelectorAll('#play-automation-log li')]"
                    ".some(li => li.textContent.startsWith('挨拶を聞く: '))")
            self.assertEqual(app.execute("return document.getElementById('play-chat-input').value"), "",
                             "the typed line is the author's own")

            # An entry of the dice kind is rolled by the play.
            use("1")
            dice = "[...document.querySelectorAll('#play-chat-log li.kind-dice')].at(-1)"
            ui.wait(f"return !!{dice}", 15)
            self.assertRegex(app.execute(f"return {dice}.querySelector('.text').textContent"),
                             r"^1D100<=60 → \d+ → (成功|失敗)（図書館）$")
            self.assertEqual(app.execute(f"return {dice}.querySelector('.speaker').textContent"), "[メイン] 案内人")

            # The author speaking as themself has no palette.
            app.execute("const s = document.getElementById('play-chat-speaker'); s.value = '';"
                        "s.dispatchEvent(new Event('change', {bubbles: true}))")
            ui.wait("return document.querySelector('#play-chat-palette li.empty')?.textContent === "
                    "'チャットパレットはありません。'")

    def test_handout_audience_offers_the_trial_plays_participants(self):
        """A draft names no participant of its own: a handout opened while
        the trial play runs offers that play's participants by name."""
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            ui, world, draft_id = self.open_project(app, "配布の村")
            self.skip_without_routes(ui, world, draft_id)
            self.start_play(ui)
            state = ui.request("GET", f"/api/worlds/{world}/drafts/{draft_id}/preview/state")
            [(author, record)] = state["participants"].items()
            app.execute("document.querySelector('#handouts [data-action=add]').click()")
            ui.wait("return !!document.querySelector('#handouts [data-field=audience]')")
            app.execute("const s = document.querySelector('#handouts [data-field=audience]'); s.value = 'participants';"
                        "s.dispatchEvent(new Event('change'))")
            box = f"#handouts input[data-participant={json.dumps(author)}]"
            ui.wait(f"return !!document.querySelector({json.dumps(box)})")
            self.assertEqual(app.execute("return document.querySelector(arguments[0]).closest('label').textContent", box),
                             f"{record['display_name']}（{author}）")
            app.execute("document.querySelector(arguments[0]).click()", box)
            ui.wait(f"return document.querySelector({json.dumps(box)}).checked")
            ui.wait("return !document.getElementById('root').dataset.busy")
            draft = ui.request("GET", f"/api/worlds/{world}/drafts/{draft_id}")
            self.assertEqual(draft["document"]["handouts"]["handout_1"]["audience"],
                             {"scope": "participants", "participant_ids": [author]})
            app.execute("document.getElementById('play-stop').click()")
            ui.wait("return !document.getElementById('play')")

    def test_shortcut_keys_do_not_move_and_the_hint_leaves_once_the_author_moves(self):
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            ui, world, draft_id = self.open_project(app, "鍵の村")
            self.skip_without_routes(ui, world, draft_id)
            base = f"/api/worlds/{world}/drafts/{draft_id}"
            self.start_play(ui)
            controls = "WASDで移動、マウスで見回し、Cでしゃがむ、Zで伏せる、Fで飛行、Escで操作を解除します。"
            hint = ("const h = document.getElementById('play-controls');"
                    "return h && h.getClientRects().length > 0 ? h.textContent : null")
            self.assertEqual(app.execute(hint), controls)
            self.assertEqual(app.execute("return document.getElementById('play-message').textContent"),
                             "ローカル試遊を開始しました。")

            def ground_position():
                """Where the host has the author on the ground plane (x, z)."""
                state = ui.request("GET", base + "/preview/state")
                p = state["participants"][state["participant_id"]]["body_position"]
                return p[0], p[2]

            def walked(start):
                now = ground_position()
                return abs(now[0] - start[0]) + abs(now[1] - start[1])

            def press(code, seconds=0.0, **modifiers):
                app.execute("const init = Object.assign({code: arguments[0], bubbles: true}, arguments[1]);"
                            "window.dispatchEvent(new KeyboardEvent('keydown', init))", code, modifiers)
                time.sleep(seconds)
                app.execute("const init = Object.assign({code: arguments[0], bubbles: true}, arguments[1]);"
                            "window.dispatchEvent(new KeyboardEvent('keyup', init))", code, modifiers)

            # Shortcuts of habit (Ctrl+Z, Alt+C, Meta+F, Ctrl+W held) neither
            # change the stance nor walk, and the hint stays.
            stance = "return document.getElementById('play-hud').dataset.stance"
            time.sleep(2.5)
            start = ground_position()
            press("KeyZ", ctrlKey=True)
            press("KeyC", altKey=True)
            press("KeyF", metaKey=True)
            press("KeyW", 1.0, ctrlKey=True)
            self.assertEqual(app.execute(stance), "standing")
            self.assertNotIn("飛行中", app.execute("return document.getElementById('play-hud').textContent"))
            time.sleep(2.5)
            self.assertLess(walked(start), 0.01)
            self.assertEqual(app.execute(hint), controls)

            # The author walks: the hint leaves, the bar is left as it was.
            press("KeyW", 0.5)
            self.assertIsNone(app.execute(hint))
            self.assertEqual(app.execute("return document.getElementById('play-message').textContent"),
                             "ローカル試遊を開始しました。")
            press("KeyZ")
            self.assertEqual(app.execute(stance), "prone")
            deadline = time.monotonic() + 15
            while walked(start) < 0.5 and time.monotonic() < deadline:
                time.sleep(0.5)
            self.assertGreater(walked(start), 0.5)
    def test_the_look_hint_says_how_to_leave_while_the_view_has_the_mouse(self):
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            ui, world, draft_id = self.open_project(app, "見回し")
            self.skip_without_routes(ui, world, draft_id)
            self.start_play(ui)
            hint = ("const h = [...document.querySelectorAll('.play-hint')].find(p => p.textContent === arguments[0]);"
                    "return !!h && h.getClientRects().length > 0")
            look = "画面をクリックすると見回せます"
            self.assertTrue(app.execute(hint, look))
            app.real_click(".play-viewport canvas")
            try:
                ui.wait("return !!document.pointerLockElement", timeout=10)
            except HarnessError:
                self.skipTest("this display gives the page no pointer lock")
            # While the view holds the mouse no click reaches the side
            # panel: the hint says how to get the pointer back instead.
            shown = ("return [...document.querySelectorAll('.play-hint')]"
                     ".filter(p => p.getClientRects().length > 0).map(p => p.textContent)")
            app.wait_for(hint, 10, "Escで操作に戻ります")
            self.assertNotIn(look, app.execute(shown))
            app.execute("document.exitPointerLock()")
            app.wait_for(hint, 10, look)
            self.assertNotIn("Escで操作に戻ります", app.execute(shown))

    def test_author_starts_on_the_floor(self):
        """The walker waits for its scene's colliders: on a floor whose top is
        at y = 0.5, with a model that loads after the play has begun drawing,
        no presence sample the page sends has the author below the floor.
        Until the world is drawn the view says it is loading, and the text
        leaves with the frame that draws it."""
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            ui, world, draft_id = self.open_project(app, "床の上")
            self.skip_without_routes(ui, world, draft_id)
            upload(app, make_glb(), "木.glb")
            ui.wait("return !!document.querySelector('#asset-list button.place-model')", timeout=60)
            app.execute("document.querySelector('#asset-list button.place-model').click()")
            ui.wait("return !document.getElementById('root').dataset.busy && "
                    "[...document.querySelectorAll('#tree li')].length === 5")

            def raised(document):
                objects = document["objects"]
                objects["object.floor"]["transform"]["position"] = [0, 0.25, 0]
                objects["object.floor"]["components"]["geometry"]["size"] = [20, 0.5, 20]
                objects["object.spawn"]["transform"]["position"] = [0, 0.5, 2]
            self.save(ui, world, draft_id, raised)
            # Every presence sample the page sends, as it leaves.
            app.execute("""
                window.__bodies = [];
                const send = window.fetch;
                window.fetch = function (url, init) {
                  try {
                    const args = JSON.parse(init.body);
                    if (String(url).endsWith('/desktop_request') && args.path.endsWith('/preview/presence')) {
                      window.__bodies.push(args.body.body.position);
                    }
                  } catch (e) {}
                  // The model's bytes wait until the test lets them go.
                  if (String(url).startsWith('corvalen-asset:') && window.__hold) {
                    return window.__hold.then(() => send.apply(this, arguments));
                  }
                  return send.apply(this, arguments);
                };
                window.__hold = new Promise((resolve) => { window.__release = resolve; });""")
            # An edit just before: its message does not outlive the play's start.
            bar = "return document.getElementById('message').textContent"
            app.execute("document.querySelector('#tree li[data-id=\"object.light\"]').click()")
            ui.wait("return document.getElementById('inspector-name')?.value === '照明'")
            app.execute("const i = document.getElementById('inspector-name'); i.value = '灯り';"
                        "i.dispatchEvent(new Event('change', {bubbles: true}));")
            ui.wait(bar + " === '名前を変更しました。'")
            self.start_play(ui, drawn=False)
            # The play is an act of its own: the bar says nothing of the edits before it.
            self.assertEqual(app.execute(bar), "")
            loading = ("const v = document.querySelector('.play-viewport'); const l = document.getElementById('play-loading');"
                       "return [v.dataset.loading, l.hidden, l.textContent, v.drawing]")
            ui.wait("return Number(document.getElementById('play').dataset.frames) > 3")
            # A picture of the sky alone is not a drawn world to whoever waits for one.
            self.assertEqual(app.execute(loading), ["true", False, "ワールドを読み込んでいます…", "pending"])
            app.execute("window.__release()")
            ui.wait("return document.querySelector('.play-viewport').dataset.loading === 'false'")
            ui.wait("return document.querySelector('.play-viewport').drawing === 'done'")
            # Left with a frame that drew the built world.
            self.assertTrue(app.execute("return document.getElementById('play-loading').hidden && "
                                        "Number(document.querySelector('.play-viewport').dataset.nodes) >= 4"))
            ui.wait("return window.__bodies.length > 0")
            time.sleep(2.0)
            bodies = app.execute("return window.__bodies")
            self.assertGreaterEqual(bodies[0][1], 0.5 - 1e-4, bodies)
            self.assertGreaterEqual(min(b[1] for b in bodies), 0.5 - 1e-4, bodies)
            app.execute("document.getElementById('play-stop').click()")
            ui.wait("return !document.getElementById('play')")
            self.assertEqual(app.execute(bar), "ローカル試遊を終了しました。下書きは変更されていません。")
            # Nothing holds the play once it has stopped: its view and its
            # session are collected.
            ui.wait("return ['true', 'false'].includes(document.body.dataset.playReleased)", timeout=90)
            self.assertEqual(app.execute("return document.body.dataset.playReleased"), "true")

    def test_a_model_far_off_is_drawn_at_its_farther_level(self):
        """Two copies of a model with a farther level: the one a few metres
        in front of the author covers about 0.17 of the view's height and is
        drawn near (green), the one 45 m off, three times as large, about
        0.05, below the level's 0.08, and is drawn far (magenta)."""
        self.play_towers("遠くの塔", [("near", (-1.2, 0.5, -1.0), 1), ("far", (3.0, 1.5, -45.0), 3)])

    def test_copies_of_a_model_drawn_together_show_each_level(self):
        """Four copies near and four far, enough for the copies of each level
        to be drawn together (an instanced group each): the near ones are
        drawn green, the far ones magenta, as one copy of each is."""
        batches = self.play_towers("遠くの塔の列", [(f"near{i}", (-1.5 + 0.2 * i, 0.5, -1.0 - 0.1 * i), 1) for i in range(4)]
                                   + [(f"far{i}", (-6.0 + 4.0 * i, 1.5, -45.0), 3) for i in range(4)])
        self.assertGreaterEqual(batches, 2)

    def play_towers(self, project, towers):
        """Plays a world of `towers` (name, offset from the start point,
        size) of a model with a farther level below 0.08 of the view's
        height; asserts that near (green) and far (magenta) copies are both
        drawn, and answers how many instanced groups the play draws."""
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            ui, world, draft_id = self.open_project(app, project)
            self.skip_without_routes(ui, world, draft_id)
            upload(app, make_glb(), "塔.glb")
            ui.wait("return document.querySelectorAll('#asset-list li .model-lod').length === 1", timeout=60)
            upload(app, make_glb(material=MAGENTA_MATERIAL), "塔・遠.glb")
            ui.wait("return document.querySelectorAll('#asset-list li .model-lod').length === 2", timeout=60)
            ids = app.execute("return Object.fromEntries([...document.querySelectorAll('#asset-list li')]"
                              ".map(li => [li.querySelector('.name').textContent, li.dataset.id]))")
            near, far = ids["塔"], ids["塔・遠"]

            def place(document):
                x, y, z = document["objects"]["object.spawn"]["transform"]["position"]
                for name, offset, size in towers:
                    document["objects"][f"object.{name}"] = {
                        "id": f"object.{name}", "name": name, "kind": "mesh", "parent_id": "object.root",
                        "transform": {"position": [x + offset[0], y + offset[1], z + offset[2]],
                                      "rotation": [0, 0, 0, 1], "scale": [size] * 3},
                        "components": {"model": {"asset_id": near}}}
                document["model_lod_sets"] = {near: [{"asset_id": far, "switch_below_screen_height": 0.08}]}
            self.save(ui, world, draft_id, place)
            self.start_play(ui)
            # The models arrive after the play has begun drawing.
            deadline = time.monotonic() + 30
            while True:
                pixels = ui.view_pixels()
                green = sum(1 for px in pixels if is_green(px))
                magenta = sum(1 for px in pixels if is_magenta(px))
                if (green > 20 and magenta > 20) or time.monotonic() > deadline:
                    break
                time.sleep(0.3)
            self.assertGreater(green, 20, ui.describe_view(pixels))
            self.assertGreater(magenta, 20, ui.describe_view(pixels))
            batches = int(app.execute("return document.querySelector('.play-viewport').dataset.batches"))
            app.execute("document.getElementById('play-stop').click()")
            ui.wait("return !document.getElementById('play')")
        return batches

    def test_large_scene_plays_with_a_bounded_request_rate(self):
        """2,000 objects, 100 of them dynamic bodies: the editor and the play
        draw the boxes in 32 instanced groups of at most 64, a click on a
        drawn box selects that box, and the play shows every one and sends
        fewer than 40
        requests a second while the bodies fall and settle. (Its frame time
        against the editor's is a benchmark: bench/play_crowd_window_bench.py.)"""
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            ui, world, draft_id = self.open_project(app, "大きな村")
            self.skip_without_routes(ui, world, draft_id)

            def crowd(document):
                for i in range(2000):
                    x, z = (i % 50) * 1.5 - 37, (i // 50) * 1.5 - 60
                    extra = {"components": {"physics": {"body_type": "dynamic"}}} if i < 100 else {}
                    document["objects"][f"object.b{i:04d}"] = box(f"object.b{i:04d}", (x, 3 if i < 100 else 0.25, z),
                                                                  "#d9823b", size=(0.5, 0.5, 0.5), **extra)
            self.save(ui, world, draft_id, crowd)
            ui.wait("return document.querySelector('.viewport')?.dataset.state === 'ready' && "
                    "Number(document.querySelector('.viewport').dataset.nodes) >= 2000", timeout=120)
            self.assertEqual(app.execute("return document.querySelector('.viewport').dataset.batches"), "32")
            # An orange pixel of the view is a box drawn by a group; the click
            # there picks that box itself.
            left, top, width, height = app.canvas_rect(".viewport canvas")
            _, _, bpp, rows = png_size_and_pixels(app.screenshot())
            orange = [(x, y) for y in range(top + 4, top + height - 4, 3) for x in range(left + 4, left + width - 4, 3)
                      if rows[y][x * bpp] > 120 and rows[y][x * bpp] > rows[y][x * bpp + 1] + 30 > rows[y][x * bpp + 2] + 30]
            self.assertGreater(len(orange), 50, "the boxes are not drawn")
            point = orange[len(orange) // 2]
            app.pointer_drag(point, point, steps=1)
            ui.wait("return document.querySelector('#tree li.selected')?.dataset.id?.startsWith('object.b') && "
                    "document.querySelector('.viewport').dataset.selection === 'shown'")
            self.start_play(ui)
            ui.wait("return Number(document.querySelector('.play-viewport')?.dataset.nodes) >= 2000", timeout=120)
            self.assertEqual(app.execute("return document.querySelector('.play-viewport').dataset.batches"), "32")
            before = int(app.execute("return +document.getElementById('play').dataset.requests"))
            time.sleep(REQUEST_RATE_SECONDS)
            after = int(app.execute("return +document.getElementById('play').dataset.requests"))
            app.execute("document.getElementById('play-stop').click()")
            ui.wait("return !document.getElementById('play')")
            self.assertLess((after - before) / REQUEST_RATE_SECONDS, 40, "requests per second")

    def test_screen_effect_packages_are_drawn(self):
        """A gimmick plays an "image" effect package of a solid colour, then
        a "glsl" one whose shader paints the colour it is given through a
        parameter and a texture: each covers the view with its colour. A
        body that does not compile falls back to the stand-in look."""
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            ui, world, draft_id = self.open_project(app, "幕の村")
            self.skip_without_routes(ui, world, draft_id)
            base = f"/api/worlds/{world}/drafts/{draft_id}"
            veil = self.upload_effect(ui, "赤紫の幕", {
                "manifest.json": {"format": "corvalen-effect", "version": 1, "target": "screen",
                                  "renderer": "image", "image": "veil.png"},
                "veil.png": solid_png(16, 16, (255, 0, 255)),
            })
            wash = self.upload_effect(ui, "水色の波", {
                "manifest.json": {"format": "corvalen-effect", "version": 1, "target": "screen", "renderer": "glsl",
                                  "fragment_shader": "wash.glsl", "textures": {"u_mask": "mask.png"},
                                  "parameters": {"u_tint": {"type": "color", "default": "#000000"}}},
                "wash.glsl": "// The tint, through a white mask.\n"
                             "vec4 corvalenEffect(vec2 uv) {\n  return vec4(u_tint * texture(u_mask, uv).rgb, 1.0);\n}\n",
                "mask.png": solid_png(4, 4, (255, 255, 255)),
            })
            # The host checks a body's shape, not whether it compiles.
            broken = self.upload_effect(ui, "壊れた波", {
                "manifest.json": {"format": "corvalen-effect", "version": 1, "target": "screen", "renderer": "glsl",
                                  "fragment_shader": "broken.glsl"},
                "broken.glsl": "vec4 corvalenEffect(vec2 uv) { return no_such_colour; }\n",
            })

            def gimmicks(document):
                scene = document["initial_scene_id"]
                automations = document.setdefault("automations", {})
                automations["auto.veil"] = {
                    "id": "auto.veil", "name": "幕を下ろす", "scene_id": scene, "trigger": {"type": "manual.triggered"},
                    "capabilities": {"actions": ["effect.play"], "assets": [veil]},
                    "actions": [{"type": "effect.play", "id": "effect.veil", "asset_id": veil, "loop": True,
                                 "fade_in_ms": 300}],
                }
                automations["auto.wash"] = {
                    "id": "auto.wash", "name": "波に替える", "scene_id": scene, "trigger": {"type": "manual.triggered"},
                    "capabilities": {"actions": ["effect.play", "effect.stop"], "assets": [wash]},
                    "actions": [{"type": "effect.stop", "id": "effect.veil"},
                                {"type": "effect.play", "id": "effect.wash", "asset_id": wash, "loop": True,
                                 "parameters": {"u_tint": "#00ffff"}}],
                }
                automations["auto.broken"] = {
                    "id": "auto.broken", "name": "壊れた波", "scene_id": scene, "trigger": {"type": "manual.triggered"},
                    "capabilities": {"actions": ["effect.play"], "assets": [broken]},
                    "actions": [{"type": "effect.play", "id": "effect.broken", "asset_id": broken, "loop": True}],
                }
                features = document.setdefault("feature_declarations", [])
                if "effect.playback" not in features:
                    features.append("effect.playback")

            self.save(ui, world, draft_id, gimmicks)
            self.start_play(ui)
            magenta = lambda px: px[0] > 235 and px[1] < 20 and px[2] > 235  # noqa: E731
            cyan = lambda px: px[0] < 20 and px[1] > 235 and px[2] > 235  # noqa: E731
            sampled = ui.pixels(lambda px: True)
            self.assertLess(ui.pixels(magenta), sampled // 100, "magenta before the effect plays")

            def run(automation, effect):
                # The GM runs the manual gimmick for real (the console's run
                # is a dry run on a copy of the play).
                state = ui.request("GET", base + "/preview/state")
                ui.request("POST", base + "/preview/commands", {
                    "operation_id": f"op_{time.time_ns()}", "expected_epoch": state.get("state_epoch"),
                    "type": "automation.run", "payload": {"automation_id": automation}})
                # The page hears of it with the answer to its next command.
                app.execute("document.getElementById('play-chat-input').value = arguments[0];"
                            "document.getElementById('play-chat-send').click()", automation)
                app.wait_for("return JSON.parse(document.querySelector('.play-viewport').dataset.effectPackages || '[]')"
                             ".some(n => n.id === arguments[0] && n.state !== 'loading')", 30, effect)
                notes = json.loads(app.execute("return document.querySelector('.play-viewport').dataset.effectPackages"))
                return [[n["id"], n["state"], n["diagnostic"]] for n in notes]

            def covers(colour, what):
                # Past the fade-in: on a busy machine the next frames may be slow.
                deadline = time.monotonic() + 30
                while time.monotonic() < deadline and ui.pixels(colour) <= sampled * 0.85:
                    time.sleep(0.5)
                # And it stays: the view never shows an older frame again.
                for _ in range(5):
                    pixels = ui.view_pixels()
                    covered = sum(1 for px in pixels if colour(px))
                    if covered <= sampled * 0.85:
                        self.fail(f"{what}: {covered} of {sampled} pixels; {ui.describe_view(pixels)}")

            self.assertEqual(run("auto.veil", "effect.veil"), [["effect.veil", "drawn", None]])
            covers(magenta, "the image does not cover the view")
            # Over the view the effect is named by its asset, not by the session's id.
            ui.wait("return document.querySelector('#play-effects').textContent === '赤紫の幕'")

            self.assertEqual(run("auto.wash", "effect.wash"), [["effect.wash", "drawn", None]])
            state = ui.request("GET", base + "/preview/state")
            self.assertEqual(sorted(state.get("effects", {})), ["effect.wash"])
            covers(cyan, "the shader's colour does not cover the view")
            self.assertLess(ui.pixels(magenta), sampled // 100, "the stopped image is still drawn")

            # A body that does not compile: the stand-in plays, with the reason.
            run("auto.broken", "effect.broken")
            app.wait_for("return JSON.parse(document.querySelector('.play-viewport').dataset.effectPackages)"
                         ".some(n => n.id === 'effect.broken' && n.state === 'stand-in')", 30)
            notes = json.loads(app.execute("return document.querySelector('.play-viewport').dataset.effectPackages"))
            self.assertEqual([[n["id"], n["state"], n["diagnostic"]] for n in notes], [
                ["effect.wash", "drawn", None],
                ["effect.broken", "stand-in", "エフェクト素材: シェーダーをコンパイルできません。"]])
            app.execute("document.getElementById('play-stop').click()")
            ui.wait("return !document.getElementById('play')")

    def upload_effect(self, ui, name, files):
        """Uploads an effect package made of `files` (JSON members as JSON)
        and answers its asset id."""
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
            for entry, content in files.items():
                if isinstance(content, dict):
                    content = json.dumps(content, ensure_ascii=False)
                archive.writestr(entry, content)
        data = buffer.getvalue()
        intent = ui.request("POST", "/api/assets/upload-intents", {
            "name": name, "kind": "effect", "mime_type": "application/vnd.corvalen.effect+zip", "size": len(data)})
        asset = intent["id"]
        ui.app.invoke("desktop_upload", {}, raw=(data, {"x-corvalen-upload-path": f"/api/assets/{asset}/upload"}))
        ui.request("POST", f"/api/assets/{asset}/complete")
        return asset


def configure(binary, display):
    global BINARY, DISPLAY
    BINARY, DISPLAY = binary, display


if __name__ == "__main__":
    sys.exit(run_gui_tests(configure))
