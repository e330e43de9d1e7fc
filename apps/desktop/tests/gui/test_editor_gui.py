"""The editor page end to end, in the real window under Xvfb.

    python3 test_editor_gui.py <path to corvalen-desktop>

A new author's road: create a project, add a box, move it, undo and redo,
upload a glTF model and place it, rename, export the world ZIP and import it
again; the viewport's pixels show what was drawn. Exits 77 (skipped) when
Xvfb or WebKitWebDriver is missing.
"""

import base64
import json
import os
import shutil
import struct
import sys
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_harness import (ENTER, DesktopSession, HarnessError, patch_contrast,  # noqa: E402
                         png_size_and_pixels, run_gui_tests)

BINARY = None
# What a press on a chooser does before it opens (the parent chooser lists
# every object only then), for a script whose chooser is `p`.
OPEN_CHOOSER = "p.dispatchEvent(new Event('mousedown')); "
DISPLAY = None


GREEN_MATERIAL = {"name": "緑", "emissiveFactor": [0.0, 0.45, 0.05],
                  "pbrMetallicRoughness": {"baseColorFactor": [0.02, 0.5, 0.05, 1.0]}}


def make_glb(lift=0.0, material=GREEN_MATERIAL):
    """A unit cube glTF binary with a bright emissive material (green unless
    told), its centre `lift` above the model's origin."""
    p = [(x, y + lift, z) for x, y, z in
         [(-0.5, -0.5, -0.5), (0.5, -0.5, -0.5), (0.5, 0.5, -0.5), (-0.5, 0.5, -0.5),
          (-0.5, -0.5, 0.5), (0.5, -0.5, 0.5), (0.5, 0.5, 0.5), (-0.5, 0.5, 0.5)]]
    faces = [(0, 2, 1), (0, 3, 2), (4, 5, 6), (4, 6, 7), (0, 1, 5), (0, 5, 4),
             (3, 7, 6), (3, 6, 2), (1, 2, 6), (1, 6, 5), (0, 4, 7), (0, 7, 3)]
    positions = b"".join(struct.pack("<3f", *v) for v in p)
    indices = b"".join(struct.pack("<3H", *f) for f in faces)
    indices += b"\0" * (-len(indices) % 4)
    binary = positions + indices
    gltf = {
        "asset": {"version": "2.0"},
        "scene": 0, "scenes": [{"nodes": [0]}], "nodes": [{"mesh": 0, "name": "cube"}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1, "material": 0}]}],
        "materials": [material],
        "buffers": [{"byteLength": len(binary)}],
        "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": len(positions), "target": 34962},
                        {"buffer": 0, "byteOffset": len(positions), "byteLength": 72, "target": 34963}],
        "accessors": [{"bufferView": 0, "componentType": 5126, "count": 8, "type": "VEC3",
                       "min": [-0.5, -0.5 + lift, -0.5], "max": [0.5, 0.5 + lift, 0.5]},
                      {"bufferView": 1, "componentType": 5123, "count": 36, "type": "SCALAR"}],
    }
    text = json.dumps(gltf).encode()
    text += b" " * (-len(text) % 4)
    body = struct.pack("<I4s", len(text), b"JSON") + text + struct.pack("<I4s", len(binary), b"BIN\0") + binary
    return struct.pack("<4sII", b"glTF", 2, 12 + len(body)) + body


def make_png(width, height, rgb):
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def upload(app, data, name):
    """Chooses `data` as the file `name` in the page's upload field."""
    app.execute("""
        const bytes = Uint8Array.from(atob(arguments[0]), c => c.charCodeAt(0));
        const dt = new DataTransfer();
        dt.items.add(new File([bytes], arguments[1]));
        const input = document.getElementById('upload-file');
        input.files = dt.files;
        input.dispatchEvent(new Event('change'));""", base64.b64encode(data).decode(), name)


def is_orange(px):
    # The box's lit faces; not the gizmo's pure red axis.
    r, g, b = px[0], px[1], px[2]
    return r > 110 and g > 40 and r > b + 60 and r > g + 15


def is_gizmo_red(px):
    return px[0] > 200 and px[1] < 60 and px[2] < 60


def is_green(px):
    r, g, b = px[0], px[1], px[2]
    return g > 90 and g > r + 40 and g > b + 40


class Editor:
    """The page through its own controls."""

    def __init__(self, app):
        self.app = app

    def wait(self, script, timeout=30.0):
        return self.app.wait_for(script, timeout)

    def settle(self):
        """Waits until the page has no command queued or running and the
        viewport is not loading: what an action started has been shown."""
        self.wait("return !document.getElementById('root').dataset.busy && "
                  "document.querySelector('.viewport')?.dataset.state !== 'loading'")

    def click(self, selector):
        self.wait(f"return !!document.querySelector({json.dumps(selector)}) && "
                  f"!document.querySelector({json.dumps(selector)}).disabled")
        self.app.execute("document.querySelector(arguments[0]).click()", selector)
        self.settle()

    def type_into(self, selector, text):
        self.wait(f"return !!document.querySelector({json.dumps(selector)})")
        self.app.execute("""
            const input = document.querySelector(arguments[0]);
            input.value = arguments[1];
            input.dispatchEvent(new Event('change', {bubbles: true}));""", selector, text)
        self.settle()

    def type_keys(self, selector, text):
        """Real keys into the field: its text replaced by `text`, then Enter."""
        self.wait(f"return !!document.querySelector({json.dumps(selector)})")
        self.app.execute("const i = document.querySelector(arguments[0]); i.focus(); i.select()", selector)
        self.app.press_keys(list(text))
        self.wait(f"return document.querySelector({json.dumps(selector)}).value === {json.dumps(text)}")
        self.app.press_keys([ENTER])
        self.settle()

    def message(self):
        return self.app.execute("return document.getElementById('message').textContent")

    def text(self, selector):
        return self.app.execute("return document.querySelector(arguments[0])?.textContent ?? null", selector)

    def viewport_ready(self, nodes=None):
        check = ("const v = document.querySelector('.viewport'); "
                 "return v && v.dataset.state === 'ready' && v.drawing === 'done'")
        if nodes is not None:
            check += f" && v.dataset.nodes === '{nodes}'"
        self.wait(check)

    def tree_ids(self):
        return self.app.execute("return [...document.querySelectorAll('#tree li')].map(li => li.dataset.id)")

    def draft(self):
        status = self.app.invoke("desktop_status")
        world = status["project"]["id"]
        view = self.app.invoke("desktop_request", {"method": "GET", "path": f"/api/worlds/{world}"})
        draft_id = view["active_draft_id"]
        return world, self.app.invoke("desktop_request", {"method": "GET", "path": f"/api/worlds/{world}/drafts/{draft_id}"})

    def viewport_pixels(self, predicate):
        """(count, middle point in raster order) of viewport_points."""
        hits = self.viewport_points(predicate)
        return len(hits), (hits[len(hits) // 2] if hits else None)

    def wait_viewport_pixels(self, predicate, more_than, timeout=30.0):
        """(count, middle point) of viewport_pixels once more than
        `more_than` pixels match. A frame is drawn after the view says it
        is ready, and an image the asset scheme serves arrives later still:
        the screen is read again until the frame shows it."""
        deadline = time.monotonic() + timeout
        while True:
            count, point = self.viewport_pixels(predicate)
            if count > more_than or time.monotonic() > deadline:
                return count, point
            time.sleep(0.2)

    def viewport_points(self, predicate):
        """The client points of the viewport's pixels that match predicate,
        sampling every second pixel of every second row."""
        rect = self.app.canvas_rect(".viewport canvas")
        width, height, bpp, rows = png_size_and_pixels(self.app.screenshot())
        left, top, w, h = rect
        hits = []
        for y in range(top, min(top + h, height), 2):
            row = rows[y]
            for x in range(left, min(left + w, width), 2):
                if predicate(row[x * bpp:x * bpp + 3]):
                    hits.append((x, y))
        return hits


class EditorGuiTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvalen-editor-test-")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_new_author_builds_a_world(self):
        worlds = os.path.join(self.tmp, "worlds")
        imports = os.path.join(self.tmp, "imports")
        exported = os.path.join(self.tmp, "out", "村.zip")
        for folder in (worlds, imports, os.path.dirname(exported)):
            os.makedirs(folder)
        part = os.path.join(self.tmp, "out", "part.json")
        dialogs = [worlds, part, exported, exported, imports]
        with DesktopSession(DISPLAY, BINARY, dialogs=dialogs, home=self.home) as app:
            ui = Editor(app)
            ui.wait("return document.readyState === 'complete' && !!document.getElementById('new-project')")
            self.assertEqual(app.execute("return getComputedStyle(document.body).fontFamily"),
                             '"Noto Sans JP", "Noto Color Emoji", sans-serif')
            # The empty viewport says how to begin, until a draft is open.
            hint = "return document.getElementById('viewport-hint').hidden ? null : " \
                   "document.getElementById('viewport-hint').textContent"
            self.assertEqual(app.execute(hint), "左の「新規作成」で新しいワールドを作るか、"
                                               "「フォルダを開く…」で作りかけのワールドを開いてください。")

            # A new project: its draft shows in the tree and the viewport.
            ui.type_into("#new-project-name", "村")
            ui.click("#new-project")
            ui.wait("return document.querySelectorAll('#tree li').length > 0")
            self.assertEqual(ui.message(), "プロジェクトを作成しました。")
            template = ui.tree_ids()
            self.assertEqual(template[0], "object.root")
            self.assertIsNone(app.execute(hint))
            ui.viewport_ready()
            orange_before, _ = ui.viewport_pixels(is_orange)
            disabled = "return ['undo', 'redo'].map(id => document.getElementById(id).disabled)"
            self.assertEqual(app.execute(disabled), [True, True], "a new draft has nothing to undo or redo")

            # Add a box: it is selected, listed and drawn.
            ui.click("#add-box")
            ui.wait(f"return document.querySelectorAll('#tree li').length === {len(template) + 1}")
            box = next(i for i in ui.tree_ids() if i not in template)
            ui.wait(f"return document.querySelector('#tree li.selected')?.dataset.id === {json.dumps(box)}")
            self.assertEqual(app.execute("return document.getElementById('inspector-name').value"), "箱")
            self.assertEqual(app.execute(disabled), [False, True])
            ui.viewport_ready()
            orange, point = ui.wait_viewport_pixels(is_orange, orange_before + 60)
            self.assertGreater(orange, orange_before + 60, "the box is not drawn")

            # Click the box in the viewport after selecting something else.
            # The light hangs far above the box, so its gizmo's handles never
            # cover the point clicked (a press on a handle is no click); the
            # click must reach a page that has shown that selection.
            app.execute("document.querySelector('#tree li[data-id=\"object.light\"]').click()")
            ui.wait("return document.querySelector('#tree li.selected')?.dataset.id === 'object.light'")
            ui.settle()
            picked = f"return document.querySelector('#tree li.selected')?.dataset.id === {json.dumps(box)}"
            # The box's points as drawn now. The light's gizmo has handles of
            # the box's colour, and a click on one of those picks what lies
            # behind; so up to three points of that colour are tried.
            points = ui.viewport_points(is_orange)
            for attempt in (points[len(points) // 2], points[len(points) // 3], points[2 * len(points) // 3]):
                app.pointer_drag(attempt, attempt, steps=1)
                try:
                    ui.wait(picked, timeout=5.0)
                    break
                except HarnessError:
                    continue
            ui.wait(picked)

            # Move it: one edit batch; undo and redo go through the draft's history.
            # The answer settles the move, so the viewport moves the box in
            # place (it is not loaded afresh) and draws it further right.
            ui.settle()
            points = ui.viewport_points(is_orange)
            x_before = sum(p[0] for p in points) / len(points)
            app.execute("""
                const view = document.querySelector('.viewport');
                window.viewStates = [];
                new MutationObserver(() => window.viewStates.push(view.dataset.state))
                  .observe(view, {attributes: true, attributeFilter: ['data-state']});""")
            ui.type_into("#position-x", "2.5")
            ui.wait("return document.getElementById('position-x').value === '2.5'")
            self.assertEqual(app.execute("return window.viewStates"), [])
            points = ui.viewport_points(is_orange)
            self.assertGreater(sum(p[0] for p in points) / len(points), x_before + 20, "the moved box is not drawn there")
            _, draft = ui.draft()
            self.assertEqual(draft["document"]["objects"][box]["transform"]["position"], [2.5, 0.5, 0])
            # It went into the scene on show, not into every scene.
            shown = app.execute("return document.getElementById('scene').value")
            self.assertEqual(shown, "scene.start")
            self.assertEqual(draft["document"]["objects"][box].get("scene_id"), shown)
            revision = draft["draft_revision"]
            # The undo and the redo of the move are worked out from their
            # answers as the move was: the view moves the box back and forth
            # in place, the tree keeps its rows, and the draft the page holds
            # is the one stored.
            app.execute("document.querySelector('#tree li').dataset.kept = 'yes'")
            held = ("const d = window.__CORVALEN_TEST_HOOKS__.shownDraft();"
                    "return [d.draft_revision, d.document, d.entity_revisions]")
            ui.click("#undo")
            ui.wait("return document.getElementById('position-x').value === '0'")
            self.assertEqual(app.execute(disabled), [False, False])
            points = ui.viewport_points(is_orange)
            self.assertLess(abs(sum(p[0] for p in points) / len(points) - x_before), 5, "the box is not drawn back")
            _, draft = ui.draft()
            self.assertEqual(app.execute(held), [revision + 1, draft["document"], draft["entity_revisions"]])
            ui.click("#redo")
            ui.wait("return document.getElementById('position-x').value === '2.5'")
            _, draft = ui.draft()
            self.assertEqual(draft["draft_revision"], revision + 2)
            self.assertEqual(draft["document"]["objects"][box]["transform"]["position"], [2.5, 0.5, 0])
            self.assertEqual(app.execute(held), [revision + 2, draft["document"], draft["entity_revisions"]])
            self.assertEqual(app.execute("return window.viewStates"), [])
            self.assertEqual(app.execute("return document.querySelector('#tree li').dataset.kept"), "yes")

            # The toolbar marks the handles' mode in force, by click and by key.
            pressed = "return ['translate', 'rotate', 'scale'].map(m => document.getElementById('mode-' + m).getAttribute('aria-pressed'))"
            self.assertEqual(app.execute(pressed), ["true", "false", "false"])
            ui.click("#mode-rotate")
            self.assertEqual(app.execute(pressed), ["false", "true", "false"])
            app.execute("document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'r', bubbles: true}))")
            self.assertEqual(app.execute(pressed), ["false", "false", "true"])
            ui.click("#mode-translate")
            self.assertEqual(app.execute(pressed), ["true", "false", "false"])

            # Drag the gizmo's x axis (its pure red line): the box moves along x
            # only, and the draft gets one command when the drag ends.
            red = ui.viewport_points(is_gizmo_red)
            self.assertGreater(len(red), 10, "no gizmo on the selected box")
            red.sort()
            grip = red[len(red) * 5 // 6]
            app.pointer_drag(grip, (grip[0] + 60, grip[1]))
            ui.settle()
            ui.wait("return document.getElementById('position-x').value !== '2.5'")
            _, draft = ui.draft()
            self.assertEqual(draft["draft_revision"], revision + 3)
            moved = draft["document"]["objects"][box]["transform"]["position"]
            self.assertNotEqual(moved[0], 2.5)
            self.assertEqual(moved[1:], [0.5, 0])
            ui.click("#undo")
            ui.wait("return document.getElementById('position-x').value === '2.5'")

            # Duplicate the box, then delete the copy.
            before_copy = ui.tree_ids()
            ui.click("#duplicate")
            ui.wait(f"return document.querySelectorAll('#tree li').length === {len(before_copy) + 1}")
            copy = next(i for i in ui.tree_ids() if i not in before_copy)
            app.execute("document.querySelector(`#tree li[data-id='${arguments[0]}']`).click()", copy)
            ui.click("#delete")
            ui.wait(f"return document.querySelectorAll('#tree li').length === {len(before_copy)}")
            self.assertEqual(ui.tree_ids(), before_copy)
            self.assertNotEqual(app.execute("return document.getElementById('message').dataset.kind"), "error")
            app.execute("document.querySelector(`#tree li[data-id='${arguments[0]}']`).click()", box)

            # A refused rename: the message says why and the field shows the
            # name the box still has; the next edit that goes through says
            # what it did instead.
            ui.type_into("#inspector-name", "")
            ui.wait("return document.getElementById('message').dataset.kind === 'error'")
            self.assertEqual(ui.message(), "nameが必要です")
            self.assertEqual(app.execute("return document.getElementById('inspector-name').value"), "箱")

            # A name that looks like markup stays text.
            ui.type_into("#inspector-name", "<img src=x onerror=window.hacked=1>")
            ui.wait(f"return document.querySelector('#tree li[data-id={json.dumps(box)}] .name').textContent"
                    " === '<img src=x onerror=window.hacked=1>'")
            self.assertEqual((ui.message(), app.execute("return document.getElementById('message').dataset.kind ?? null")),
                             ("名前を変更しました。", "info"))
            self.assertEqual(app.execute("return document.querySelectorAll('#root img').length"), 0)

            # Save the box as a JSON part.
            ui.click("#save-json")
            ui.wait("return document.getElementById('message').textContent.startsWith('書き出しました: ')")
            with open(part, encoding="utf-8") as f:
                self.assertEqual(json.load(f)["name"], "<img src=x onerror=window.hacked=1>")
            self.assertEqual(app.dialog_log()[1]["proposed_name"], "<img src=x onerror=window.hacked=1>.json")

            # Someone else changes the box meanwhile: the page's next edit
            # meets a conflict, reloads and says so.
            world, draft = ui.draft()
            app.invoke("desktop_request", {
                "method": "POST", "path": f"/api/worlds/{world}/drafts/{draft['id']}/commands",
                "body": {"operation_id": "outside.1", "type": "edit.batch", "payload": {"operations": [
                    {"type": "object.rename", "target_object_id": box, "name": "外で変更"}]}}})
            ui.type_into("#position-y", "3")
            ui.wait("return document.getElementById('inspector-name').value === '外で変更'")
            self.assertEqual(ui.message(), "ほかの操作で下書きが更新されたため、読み直しました。もう一度操作してください。"
                                           "（対象が別の操作で変更されています）")
            self.assertEqual(app.execute("return document.getElementById('position-y').value"), "0.5")

            # An agent renames the box through its MCP server, the same
            # author to the draft: the window's undo takes back that rename,
            # which the page never showed, and says which edit it was.
            ui.type_into("#inspector-name", "樽")
            ui.wait("return document.getElementById('message').textContent === '名前を変更しました。'")
            world, draft = ui.draft()
            app.invoke("desktop_request", {
                "method": "POST", "path": f"/api/worlds/{world}/drafts/{draft['id']}/commands",
                "body": {"operation_id": "agent.rename.1", "type": "edit.batch", "payload": {"operations": [
                    {"type": "object.rename", "target_object_id": box, "name": "酒樽"}]}}})
            ui.click("#undo")
            ui.wait("return document.getElementById('message').textContent === '『樽』の名前の変更を元に戻しました。'")
            self.assertEqual(ui.draft()[1]["document"]["objects"][box]["name"], "樽")
            ui.wait("return document.getElementById('inspector-name').value === '樽'")

            # Lift the box, then rest it on the floor again (the floor's top is y = 0).
            ui.type_into("#position-y", "3")
            ui.wait("return document.getElementById('position-y').value === '3'")
            ui.click("#ground")
            ui.wait("return document.getElementById('position-y').value === '0.5'")
            self.assertEqual(app.execute("return document.getElementById('position-x').value"), "2.5")

            # A failure text is shown as the command returned it.
            app.type_code("#components", "[1, 2]")
            ui.click("#apply-components")
            ui.wait("return document.getElementById('message').textContent === "
                    "'コンポーネントはJSONのオブジェクトで入力してください。'")
            app.type_code("#components", json.dumps({"geometry": {"primitive": "box"}, "material": {"preset": "nope"}}))
            ui.click("#apply-components")
            ui.wait("return document.getElementById('message').dataset.kind === 'error' && "
                    "document.getElementById('message').textContent.includes('未対応material: nope')")

            # The upload control speaks the page's language: the web view's
            # own file field (its button and note are the system's) is not
            # shown, the page's button opens it.
            self.assertEqual(app.execute("return document.getElementById('upload-file').getClientRects().length"), 0)
            self.assertEqual(app.execute("return document.getElementById('upload-choose').textContent"), "ファイルを選ぶ…")
            app.execute("""
                document.getElementById('upload-file').addEventListener('click', (e) => {
                    window.fileFieldOpened = true; e.preventDefault(); }, {once: true});
                document.getElementById('upload-choose').click();""")
            self.assertTrue(app.execute("return window.fileFieldOpened === true"))

            # Upload a glTF model, place it and see it drawn.
            glb = make_glb()
            green_before, _ = ui.viewport_pixels(is_green)
            upload(app, glb, "木.glb")
            ui.settle()
            ui.wait("return !!document.querySelector('#asset-list button.place-model')")
            self.assertEqual(ui.message(), "素材を追加しました。")
            self.assertEqual(app.execute("return document.querySelector('#asset-list li .name').textContent"), "木")
            before_place = ui.tree_ids()
            ui.click("#asset-list button.place-model")
            ui.wait(f"return document.querySelectorAll('#tree li').length === {len(before_place) + 1}")
            ui.viewport_ready()
            green, _ = ui.wait_viewport_pixels(is_green, green_before + 60)
            self.assertGreater(green, green_before + 60, "the model is not drawn")

            # An image asset as the box's colour map: drawn through the asset scheme.
            upload(app, make_png(8, 8, (255, 0, 255)), "石.png")
            ui.settle()
            ui.wait("return [...document.querySelectorAll('#asset-list li .name')].some(n => n.textContent === '石')")
            stone = app.execute("return [...document.querySelectorAll('#asset-list li')]"
                                ".find(li => li.querySelector('.name').textContent === '石').dataset.id")
            app.execute("document.querySelector(`#tree li[data-id='${arguments[0]}']`).click()", box)
            app.type_code("#components", json.dumps({
                "geometry": {"primitive": "box", "size": [1, 1, 1]},
                "material": {"preset": "pbr", "parameters": {"base_color": "#ffffff", "base_color_asset_id": stone}}}))
            ui.click("#apply-components")
            # The stored components, shown as the draft keeps them.
            ui.wait("return [...document.querySelectorAll('#components .cm-line')]"
                    ".some(l => l.textContent === '      \"base_color_asset_id\": ' + JSON.stringify(arguments[0]))".replace(
                        "arguments[0]", json.dumps(stone)))
            ui.viewport_ready()
            magenta, _ = ui.wait_viewport_pixels(lambda px: px[0] > 150 and px[2] > 150 and px[1] < 100, 60)
            self.assertGreater(magenta, 60, "the texture is not drawn")

            # A version of the draft, and a new draft made from it.
            ui.click("#create-version")
            ui.wait("return document.querySelectorAll('#versions li').length === 1")
            self.assertEqual(ui.message(), "バージョンを作成しました。")
            objects = set(ui.tree_ids())
            first_draft = app.execute("return document.querySelector('#drafts li.current').dataset.id")
            ui.click("#versions li button.draft-from-version")
            ui.wait("return document.querySelectorAll('#drafts li').length === 2")
            ui.wait(f"return document.querySelector('#drafts li.current').dataset.id !== {json.dumps(first_draft)}")
            self.assertEqual(set(ui.tree_ids()), objects)

            # Export the draft as a world ZIP, then import it as a new project.
            ui.click("#export-zip")
            ui.wait("return document.getElementById('message').textContent.startsWith('ワールドZIPを書き出しました: ')")
            self.assertEqual(ui.message(), "ワールドZIPを書き出しました: " + exported)
            with open(exported, "rb") as f:
                self.assertEqual(f.read(4), b"PK\x03\x04")
            first_project = app.invoke("desktop_status")["project"]["path"]
            ui.click("#import-zip")
            ui.wait("return document.getElementById('message').textContent === 'ワールドZIPを取り込みました。'")
            status = app.invoke("desktop_status")
            self.assertNotEqual(status["project"]["path"], first_project)
            self.assertTrue(status["project"]["path"].startswith(os.path.realpath(imports) + "/"))
            ui.wait("return document.querySelectorAll('#tree li').length > 0")
            self.assertEqual(set(ui.tree_ids()), objects)
            ui.viewport_ready()
            green, _ = ui.wait_viewport_pixels(is_green, 60)
            self.assertGreater(green, 60, "the imported model is not drawn")
            self.assertEqual(len(app.execute("return [...document.querySelectorAll('#recent-projects li')]")), 2)
            # Both are called 村: each row says which folder it is, by the
            # folder's own name, which differs here.
            places = app.execute("return [...document.querySelectorAll('#recent-projects li')]"
                                 ".map(li => [li.dataset.path, li.querySelector('.place')?.textContent ?? null])")
            self.assertEqual(sorted(places), sorted([p, p.rstrip("/").split("/")[-1]] for p, _ in places))
            self.assertEqual(len({place for _, place in places}), 2)
            self.assertFalse(app.execute("return !!window.hacked"))
            self.assertEqual([d["kind"] for d in app.dialog_log()], ["folder", "save", "save", "open", "folder"])


    def test_projects_list_opens_forgets_and_marks_missing_folders(self):
        worlds = os.path.join(self.tmp, "worlds")
        os.makedirs(worlds)
        opened = "return document.querySelector('#world h2')?.textContent === arguments[0]"

        def create(ui, name):
            ui.type_into("#new-project-name", name)
            ui.click("#new-project")
            ui.app.wait_for(opened, 30, "ワールド: " + name)
            return ui.app.invoke("desktop_status")["project"]["path"]

        def row_button(app, path, kind):
            app.execute("document.querySelector(`#recent-projects li[data-path='${arguments[0]}'] button.${arguments[1]}`).click()",
                        path, kind)

        with DesktopSession(DISPLAY, BINARY, dialogs=[worlds], home=self.home) as app:
            ui = Editor(app)
            ui.wait("return !!document.getElementById('new-project')")
            first = create(ui, "一")
        # The list outlives the window; the open dialog will pick the first project.
        with DesktopSession(DISPLAY, BINARY, dialogs=[worlds, worlds, first], home=self.home) as app:
            ui = Editor(app)
            ui.wait("return document.querySelectorAll('#recent-projects li').length === 1")
            second, third = create(ui, "二"), create(ui, "三")
            listed = "return [...document.querySelectorAll('#recent-projects li')].map(li => li.dataset.path)"
            self.assertEqual(app.execute(listed), [third, second, first])

            # Open the first from the list, then forget it: the window shows no project.
            row_button(app, first, "open")
            app.wait_for(opened, 30, "ワールド: 一")
            self.assertEqual(ui.message(), "プロジェクトを開きました。")
            row_button(app, first, "forget")
            ui.wait("return document.querySelectorAll('#recent-projects li').length === 2")
            self.assertEqual(ui.message(), "プロジェクトを一覧から外し、閉じました。")
            self.assertEqual(app.execute("return document.querySelector('#world .hint').textContent"),
                             "プロジェクトを作成するか開いてください。")
            self.assertEqual(ui.tree_ids(), [])

            # A listed folder that is gone is marked and has no open button.
            shutil.rmtree(second)
            row_button(app, third, "open")
            app.wait_for(opened, 30, "ワールド: 三")
            gone = f"#recent-projects li[data-path='{second}']"
            self.assertEqual(app.execute("return document.querySelector(arguments[0] + ' .unavailable')?.textContent", gone),
                             "（見つかりません）")
            self.assertFalse(app.execute("return !!document.querySelector(arguments[0] + ' button.open')", gone))

            # Open a folder through the dialog: it is listed again.
            ui.click("#open-project")
            app.wait_for(opened, 30, "ワールド: 一")
            self.assertEqual(app.dialog_log()[-1]["title"], "ワールドの制作フォルダを開く")
            self.assertEqual(app.execute(listed)[0], first)


    def test_reopened_project_opens_the_draft_last_open(self):
        worlds = os.path.join(self.tmp, "worlds")
        os.makedirs(worlds)
        current = "return document.querySelector('#drafts li.current button')?.textContent ?? null"
        with DesktopSession(DISPLAY, BINARY, dialogs=[worlds], home=self.home) as app:
            ui = self.start_project(app, "はじめての世界")
            self.assertEqual(app.execute(current), "はじめての世界")
            self.choose(ui, "#new-draft-source", "template")
            ui.type_into("#new-draft-name", "試作の下書き")
            ui.click("#create-draft")
            ui.wait("return document.querySelectorAll('#drafts li').length === 2")
            self.assertEqual(app.execute(current), "試作の下書き")
        # Left unedited, it is not the world's active draft: the window
        # remembers it.
        with DesktopSession(DISPLAY, BINARY, home=self.home) as app:
            ui = Editor(app)
            ui.wait("return document.querySelectorAll('#recent-projects li').length === 1")
            app.execute("document.querySelector('#recent-projects li button.open').click()")
            ui.wait("return document.querySelectorAll('#drafts li').length === 2")
            ui.settle()
            self.assertEqual(app.execute(current), "試作の下書き")
            world = app.invoke("desktop_status")["project"]["id"]
            view = app.invoke("desktop_request", {"method": "GET", "path": f"/api/worlds/{world}"})
            opened = app.execute("return document.querySelector('#drafts li.current').dataset.id")
            self.assertNotEqual(view["active_draft_id"], opened)

    def test_deeply_nested_components_are_refused_in_japanese(self):
        worlds = os.path.join(self.tmp, "worlds")
        os.makedirs(worlds)
        with DesktopSession(DISPLAY, BINARY, dialogs=[worlds], home=self.home) as app:
            ui = self.start_project(app, "入れ子")
            ui.click("#add-box")
            ui.wait("return !!document.querySelector('#tree li.selected')")
            deep = {"geometry": {"primitive": "box"}, "note": json.loads("[" * 200 + "]" * 200)}
            app.type_code("#components", json.dumps(deep))
            ui.click("#apply-components")
            ui.wait("return document.getElementById('message').dataset.kind === 'error'")
            self.assertRegex(ui.message(), r"^JSONの入れ子が深すぎます（1行\d+列）。$")

    def test_a_components_json_fault_is_marked_at_its_line(self):
        """A components text that is no JSON is marked at the line of its
        fault in Japanese (the web view's own JSON reader names no place),
        and the editor is the same one after a move or an applied edit."""
        worlds = os.path.join(self.tmp, "worlds")
        os.makedirs(worlds)
        with DesktopSession(DISPLAY, BINARY, dialogs=[worlds], home=self.home) as app:
            ui = self.start_project(app, "印")
            ui.click("#add-box")
            box = app.execute("return document.querySelector('#tree li.selected')?.dataset.id")
            _, draft = ui.draft()
            stored = draft["document"]["objects"][box]["components"]
            app.execute("window.shownEditor = document.querySelector('#components .code-editor')")
            same_editor = "return document.querySelector('#components .code-editor') === window.shownEditor"

            # A comma left out at the end of the first line.
            app.type_code("#components", '{"geometry": {"primitive": "box"}')
            app.press_keys([ENTER] + list('"material": {"preset": "pbr"}}'))
            ui.wait("return document.querySelectorAll('#components .cm-line').length === 2 && "
                    "document.querySelectorAll('#components .cm-line')[1].textContent.trim() === "
                    "'\"material\": {\"preset\": \"pbr\"}}'")
            # The lint marks the fault as it is typed...
            ui.wait("return !!document.querySelector('#components .cm-lint-marker-error')")
            ui.click("#apply-components")
            self.assertEqual(ui.message(), "コンポーネントはJSONのオブジェクトで入力してください。")
            # ...and applying marks it under its line.
            self.assertEqual(app.code_errors("#components"), [(2, "JSONの構文エラー（2行目）: 「,」か「}」が必要です")])
            _, draft = ui.draft()
            self.assertEqual(draft["document"]["objects"][box]["components"], stored)

            # A move the inspector shows in place leaves the editor, the
            # author's text and its mark as they were.
            ui.type_keys("#position-x", "2")
            ui.wait("return document.getElementById('position-x').value === '2'")
            self.assertTrue(app.execute(same_editor))
            self.assertEqual(app.code_errors("#components"), [(2, "JSONの構文エラー（2行目）: 「,」か「}」が必要です")])

            # Fixed and applied: the editor shows the components as stored.
            fixed = dict(stored, material={"preset": "pbr", "parameters": {"base_color": "#204080"}})
            app.type_code("#components", json.dumps(fixed))
            ui.click("#apply-components")
            # (typed on one line, shown again as the draft gives it back)
            ui.wait("return document.querySelectorAll('#components .cm-line').length > 1")
            self.assertEqual(json.loads(app.code_text("#components")), fixed)
            self.assertEqual(app.code_errors("#components"), [])
            self.assertTrue(app.execute(same_editor))
            _, draft = ui.draft()
            self.assertEqual(draft["document"]["objects"][box]["components"], fixed)

    def test_an_unacceptable_world_name_is_refused_before_the_folder_dialog(self):
        worlds = os.path.join(self.tmp, "worlds")
        os.makedirs(worlds)
        with DesktopSession(DISPLAY, BINARY, dialogs=[worlds], home=self.home) as app:
            ui = Editor(app)
            ui.wait("return !!document.getElementById('new-project')")
            for name in ["", "　 ", "あ" * 121]:
                ui.type_into("#new-project-name", name)
                ui.click("#new-project")
                self.assertEqual(ui.message(), "nameは1〜120文字で指定してください。", name)
                self.assertEqual(app.dialog_log(), [], name)
            ui.type_into("#new-project-name", "村")
            ui.click("#new-project")
            self.assertEqual(ui.message(), "プロジェクトを作成しました。")
            self.assertEqual([d["title"] for d in app.dialog_log()], ["ワールドの保存先フォルダを選択"])

    def test_fog_and_rain_volumes_are_drawn(self):
        worlds = os.path.join(self.tmp, "worlds")
        os.makedirs(worlds)
        with DesktopSession(DISPLAY, BINARY, dialogs=[worlds], home=self.home) as app:
            ui = self.start_project(app, "霧")
            pale = lambda px: min(px[0], px[1], px[2]) > 150  # noqa: E731
            before, _ = ui.viewport_pixels(pale)
            world, draft = ui.draft()
            identity = {"rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}
            app.invoke("desktop_request", {
                "method": "POST", "path": f"/api/worlds/{world}/drafts/{draft['id']}/commands",
                "body": {"operation_id": "weather.1", "type": "edit.batch", "payload": {"operations": [
                    {"type": "object.create", "object": {
                        "id": "mist", "kind": "volume", "transform": {"position": [0, 1, 0], **identity},
                        "components": {"volumetric_fog": {"enabled": True, "size": [3, 2, 3], "color": "#ffffff",
                                                          "density": 1.5, "anisotropy": 0}}}},
                    {"type": "object.create", "object": {
                        "id": "storm", "kind": "volume", "transform": {"position": [-3, 2, 0], **identity},
                        "components": {"rain": {"intensity": 1, "size": [3, 4, 3]}}}}]}}})
            ui.click("#reload")
            ui.wait("return document.querySelectorAll('#tree li').length === 6")
            ui.viewport_ready()
            after, _ = ui.viewport_pixels(pale)
            self.assertGreater(after, before + 1000, "the fog is not drawn")
            self.assertEqual(app.execute("return document.getElementById('viewport-errors').textContent"), "")

    def test_the_page_says_what_happened_and_offers_what_the_rules_allow(self):
        worlds = os.path.join(self.tmp, "worlds")
        os.makedirs(worlds)
        log = os.path.join(self.tmp, "diagnostics.log")
        kind = "return document.getElementById('message').dataset.kind ?? null"

        with DesktopSession(DISPLAY, BINARY, dialogs=[worlds, log], home=self.home) as app:
            ui = Editor(app)
            ui.wait("return document.readyState === 'complete' && !!document.getElementById('new-project')")
            # Enter in the name field makes the project, as the button does.
            ui.type_keys("#new-project-name", "言葉")
            ui.wait("return document.querySelector('#world h2')?.textContent === 'ワールド: 言葉'")
            self.assertEqual(ui.message(), "プロジェクトを作成しました。")
            template = ui.tree_ids()

            # The root group can be neither copied nor deleted: the buttons
            # say so, and the Delete key does nothing.
            app.execute("document.querySelector('#tree li[data-id=\"object.root\"]').click()")
            offered = "return ['duplicate', 'delete'].map(id => document.getElementById(id).disabled)"
            self.assertEqual(app.execute(offered), [True, True])
            app.execute("document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'Delete', bubbles: true}))")
            ui.settle()
            self.assertEqual((ui.tree_ids(), ui.message(), app.execute(kind)), (template, "プロジェクトを作成しました。", "info"))
            app.execute("document.querySelector('#tree li[data-id=\"object.floor\"]').click()")
            self.assertEqual(app.execute(offered), [False, False])

            # A refused scale: the message alone, in Japanese; the field shows
            # the stored scale; the log keeps the code. Typing the stored
            # value back takes the refusal off the bar.
            ui.click("#add-box")
            box = next(i for i in ui.tree_ids() if i not in template)
            ui.type_keys("#scale-x", "0")
            ui.wait("return document.getElementById('message').dataset.kind === 'error'")
            self.assertEqual(ui.message(), "不正なtransform.scale")
            self.assertEqual(app.execute("return document.getElementById('scale-x').value"), "1")
            entry = app.execute("const li = document.querySelector('#diagnostics-entries li');"
                                "return [li.dataset.operation, li.dataset.code ?? null, li.querySelector('.name').textContent]")
            self.assertEqual(entry, ["editor", "invalid_transform", "編集: 不正なtransform.scale"])
            ui.click("#diagnostics-export")
            self.assertEqual(ui.text("#diagnostics-result"), "診断ログを書き出しました。")
            with open(log) as f:
                lines = [json.loads(line) for line in f.read().splitlines()]
            self.assertEqual([line["entry"] for line in lines], [{"level": "ERROR", "operation": "editor", "kind": "invalid_data"}])
            ui.type_keys("#scale-x", "1")
            self.assertEqual((ui.message(), app.execute(kind)), ("", None))

            # What is no number: the stored value comes back with the reason.
            for typed in ("abc", "1e400"):
                ui.type_keys("#position-x", typed)
                self.assertEqual((ui.message(), app.execute(kind)), ("位置・回転・拡大率には数値を入力してください。", "error"))
                self.assertEqual(app.execute("return document.getElementById('position-x').value"), "0")
            ui.type_keys("#position-x", "2")
            self.assertEqual((ui.message(), app.execute(kind)), ("位置・回転・拡大縮小を変更しました。", "info"))

            # A version, then a new draft: it starts from the open draft (the
            # box comes along) and the bar says what was made, not the version.
            ui.click("#create-version")
            self.assertEqual(ui.message(), "バージョンを作成しました。")
            self.assertEqual(app.execute("return [...document.getElementById('new-draft-source').options]"
                                         ".map(o => [o.value, o.textContent, o.selected])"),
                             [["draft", "開いている下書きから", True], ["template", "ひな形から", False]])
            with_box = ui.tree_ids()
            ui.type_keys("#new-draft-name", "続き")
            ui.wait("return document.querySelectorAll('#drafts li').length === 2")
            self.assertEqual(ui.message(), "開いている下書きを複製して、新しい下書きを作りました。")
            self.assertEqual(ui.text("#drafts li.current button"), "続き")
            self.assertEqual(ui.tree_ids(), with_box)
            world = app.invoke("desktop_status")["project"]["id"]
            current = app.execute("return document.querySelector('#drafts li.current').dataset.id")
            copy = app.invoke("desktop_request", {"method": "GET", "path": f"/api/worlds/{world}/drafts/{current}"})
            self.assertEqual(copy["name"], "続き")
            self.assertEqual(copy["document"]["objects"][box]["transform"]["position"], [2, 0.5, 0])

            # From the template, when the author picks it.
            app.execute("const s = document.getElementById('new-draft-source'); s.value = 'template';"
                        "s.dispatchEvent(new Event('change', {bubbles: true}))")
            ui.click("#create-draft")
            ui.wait("return document.querySelectorAll('#drafts li').length === 3")
            self.assertEqual(ui.message(), "ひな形から新しい下書きを作りました。")
            self.assertEqual(ui.text("#drafts li.current button"), "下書き")
            self.assertEqual(ui.tree_ids(), template)


    # --- placing, copying and moving objects; assets that failed ---------

    def start_project(self, app, name):
        ui = Editor(app)
        ui.wait("return !!document.getElementById('new-project')")
        ui.type_into("#new-project-name", name)
        ui.click("#new-project")
        ui.wait("return document.querySelectorAll('#tree li').length > 0")
        ui.viewport_ready()
        return ui

    def select_row(self, ui, object_id):
        ui.app.execute("document.querySelector(`#tree li[data-id='${arguments[0]}']`).click()", object_id)
        ui.wait(f"return document.querySelector('#tree li.selected')?.dataset.id === {json.dumps(object_id)}")

    def choose(self, ui, selector, value):
        ui.wait(f"return !!document.querySelector({json.dumps(selector)})")
        ui.app.execute("""
            const select = document.querySelector(arguments[0]);
            // As a press opens it: the parent chooser lists its objects then.
            select.dispatchEvent(new Event('mousedown'));
            select.value = arguments[1];
            select.dispatchEvent(new Event('change', {bubbles: true}));""", selector, value)
        ui.settle()

    def drag_row(self, ui, dragged, onto):
        """A row dragged onto another, as the web view delivers it."""
        ui.app.execute("""
            const row = (id) => document.querySelector(`#tree li[data-id='${id}']`);
            const data = new DataTransfer();
            const fire = (node, type) => node.dispatchEvent(new DragEvent(type, {bubbles: true, cancelable: true, dataTransfer: data}));
            fire(row(arguments[0]), 'dragstart');
            fire(row(arguments[1]), 'dragover');
            fire(row(arguments[1]), 'drop');
            fire(row(arguments[0]), 'dragend');""", dragged, onto)
        ui.settle()

    def test_placed_model_rests_on_the_ground_at_the_view_centre(self):
        worlds = os.path.join(self.tmp, "worlds")
        os.makedirs(worlds)
        with DesktopSession(DISPLAY, BINARY, dialogs=[worlds], home=self.home) as app:
            ui = self.start_project(app, "置き場")
            # A model whose base is its origin: resting on the ground is y = 0.
            upload(app, make_glb(lift=0.5), "台.glb")
            ui.settle()
            before = ui.tree_ids()
            ui.click("#asset-list button.place-model")
            ui.wait(f"return document.querySelectorAll('#tree li').length === {len(before) + 1}")
            placed = next(i for i in ui.tree_ids() if i not in before)
            ui.wait(f"return document.querySelector('#tree li.selected')?.dataset.id === {json.dumps(placed)}")
            _, draft = ui.draft()
            x, y, z = draft["document"]["objects"][placed]["transform"]["position"]
            self.assertAlmostEqual(y, 0.0, places=6)
            # The view looks from (5, 4.5, 7) at (0, 0.8, 0): its centre meets
            # the ground 4.5 / 3.7 of the way.
            t = 4.5 / 3.7
            self.assertAlmostEqual(x, 5 - 5 * t, places=4)
            self.assertAlmostEqual(z, 7 - 7 * t, places=4)
            self.assertEqual(app.execute("return document.getElementById('position-y').value"), "0")

    def test_inspector_edits_show_the_stored_values_and_give_the_keys_back(self):
        """A move or a rename the inspector sent shows in its fields as
        stored (not as typed), and the focus leaves the field, so the
        editor's keys act on the draft again."""
        worlds = os.path.join(self.tmp, "worlds")
        os.makedirs(worlds)
        focus_in_inspector = "return document.getElementById('inspector').contains(document.activeElement)"
        choices = ("const p = document.getElementById('inspector-parent'); " + OPEN_CHOOSER +
                   "return [...p.options].map(o => [o.value, o.textContent])")

        with DesktopSession(DISPLAY, BINARY, dialogs=[worlds], home=self.home) as app:
            ui = self.start_project(app, "机")
            ui.click("#add-box")
            box = app.execute("return document.querySelector('#tree li.selected')?.dataset.id")
            self.assertIsNotNone(box)
            parents = app.execute(choices)

            ui.type_keys("#position-x", "2.50")
            ui.wait("return document.getElementById('position-x').value === '2.5'")
            _, draft = ui.draft()
            self.assertEqual(draft["document"]["objects"][box]["transform"]["position"][0], 2.5)
            self.assertFalse(app.execute(focus_in_inspector))
            # Ctrl+Z where the focus is: the editor undoes the move.
            app.execute("(document.activeElement ?? document.body).dispatchEvent("
                        "new KeyboardEvent('keydown', {key: 'z', ctrlKey: true, bubbles: true}))")
            ui.settle()
            ui.wait("return document.getElementById('position-x').value === '0'")

            ui.type_keys("#inspector-name", "机の箱")
            ui.wait(f"return document.querySelector('#tree li[data-id={json.dumps(box)}] .name')?.textContent === '机の箱'")
            self.assertEqual(app.execute("return document.getElementById('inspector-name').value"), "机の箱")
            self.assertFalse(app.execute(focus_in_inspector))
            self.assertEqual(app.execute(choices), parents)

    def test_a_copy_is_listed_and_selected_after_its_original(self):
        worlds = os.path.join(self.tmp, "worlds")
        os.makedirs(worlds)
        with DesktopSession(DISPLAY, BINARY, dialogs=[worlds], home=self.home) as app:
            ui = self.start_project(app, "写し")
            template = ui.tree_ids()
            ui.click("#add-box")
            ui.click("#add-box")
            rows = ui.tree_ids()
            # The box listed first: the other one comes after it.
            original = next(i for i in rows if i not in template)
            self.select_row(ui, original)
            _, draft = ui.draft()
            revision = draft["draft_revision"]
            ui.click("#duplicate")
            ui.wait(f"return document.querySelectorAll('#tree li').length === {len(rows) + 1}")
            after = ui.tree_ids()
            copy = next(i for i in after if i not in rows)
            self.assertEqual(after.index(copy), after.index(original) + 1, after)
            self.assertEqual(app.execute("return document.querySelector('#tree li.selected')?.dataset.id"), copy)
            _, draft = ui.draft()
            self.assertEqual(draft["draft_revision"], revision + 1, "one edit batch")
            # Deleting what is selected now takes the copy away, not the original.
            ui.click("#delete")
            ui.wait(f"return document.querySelectorAll('#tree li').length === {len(rows)}")
            self.assertEqual(ui.tree_ids(), rows)

    def test_a_double_click_makes_one_version(self):
        worlds = os.path.join(self.tmp, "worlds")
        os.makedirs(worlds)
        with DesktopSession(DISPLAY, BINARY, dialogs=[worlds], home=self.home) as app:
            ui = self.start_project(app, "二度押し")

            def stored():
                world = app.invoke("desktop_status")["project"]["id"]
                return len(app.invoke("desktop_request", {"method": "GET", "path": f"/api/worlds/{world}"})["versions"])

            app.real_click("#create-version", clicks=2)
            ui.wait("return document.querySelectorAll('#versions li').length > 0")
            ui.settle()
            self.assertEqual(stored(), 1)
            self.assertEqual(app.execute("return document.querySelectorAll('#versions li').length"), 1)
            # While its request runs the button says so and takes no click.
            shown = app.execute("""
                const b = document.getElementById('create-version');
                b.click();
                const busy = [b.disabled, b.getAttribute('aria-busy')];
                b.click();
                return busy;""")
            self.assertEqual(shown, [True, "true"])
            ui.settle()
            self.assertEqual(stored(), 2)
            self.assertEqual(app.execute("const b = document.getElementById('create-version'); "
                                         "return [b.disabled, b.getAttribute('aria-busy')]"), [False, None])

    def test_the_view_is_drawn_sharp_again_once_it_rests(self):
        """The editor draws only on change: after slow frames stepped its
        quality down, the view at rest is drawn once more at full resolution."""
        worlds = os.path.join(self.tmp, "worlds")
        os.makedirs(worlds)
        with DesktopSession(DISPLAY, BINARY, dialogs=[worlds], home=self.home) as app:
            ui = self.start_project(app, "鮮明")
            ui.settle()
            sharp = ("const c = document.querySelector('.viewport canvas'); "
                     "return c.clientWidth > 0 && c.width === c.clientWidth && c.height === c.clientHeight")
            ui.wait(sharp)
            # A wheel zoom per frame, each frame held up 120 ms: slow motion.
            during = app.execute_async("""
                const done = arguments[arguments.length - 1];
                const v = document.querySelector('.viewport');
                const c = v.querySelector('canvas');
                let left = arguments[0];
                function step() {
                  if (left-- === 0) return done([Number(v.dataset.quality), c.width, c.clientWidth]);
                  const r = c.getBoundingClientRect();
                  c.dispatchEvent(new WheelEvent('wheel', {deltaY: left % 2 ? 40 : -40, clientX: r.x + r.width / 2,
                                                           clientY: r.y + r.height / 2, bubbles: true, cancelable: true}));
                  requestAnimationFrame(() => {
                    const end = performance.now() + 120;
                    while (performance.now() < end) {}
                    requestAnimationFrame(step);
                  });
                }
                step();""", 16, timeout=60)
            self.assertGreaterEqual(during[0], 2, during)
            self.assertLess(during[1], during[2], during)
            ui.wait(sharp, timeout=15)
            # Motion still draws at the level its frame times gave.
            self.assertGreaterEqual(int(app.execute("return document.querySelector('.viewport').dataset.quality")), 1)

    def test_names_with_emoji_are_drawn_in_colour(self):
        with DesktopSession(DISPLAY, BINARY, home=self.home) as app:
            ui = Editor(app)
            ui.wait("return document.readyState === 'complete' && !!document.getElementById('new-project')")
            # An emoji in the page's own font stack, drawn on white: a colour
            # glyph has saturated pixels, an empty box or a black outline none.
            coloured = app.execute("""
                const c = document.createElement('canvas');
                c.width = c.height = 64;
                const g = c.getContext('2d');
                g.fillStyle = '#fff';
                g.fillRect(0, 0, 64, 64);
                g.font = '40px ' + getComputedStyle(document.body).fontFamily;
                g.fillStyle = '#000';
                g.textBaseline = 'top';
                g.fillText(String.fromCodePoint(0x1F600), 4, 4);
                const d = g.getImageData(0, 0, 64, 64).data;
                let n = 0;
                for (let i = 0; i < d.length; i += 4)
                  if (Math.max(d[i], d[i + 1], d[i + 2]) - Math.min(d[i], d[i + 1], d[i + 2]) > 80) n++;
                return n;""")
            self.assertGreater(coloured, 100)

    def test_a_hidden_object_when_selected_shows_its_outline_and_handles_dimmed(self):
        worlds = os.path.join(self.tmp, "worlds")
        os.makedirs(worlds)
        with DesktopSession(DISPLAY, BINARY, dialogs=[worlds], home=self.home) as app:
            ui = self.start_project(app, "隠れた箱")
            template = ui.tree_ids()
            ui.click("#add-box")
            box = next(i for i in ui.tree_ids() if i not in template)
            ui.viewport_ready()
            self.assertGreater(len(ui.viewport_points(is_gizmo_red)), 30)
            _, draft = ui.draft()
            components = draft["document"]["objects"][box]["components"]
            components["visibility"] = {"audience": {"scope": "all"}, "render_enabled": False}
            app.type_code("#components", json.dumps(components))
            ui.click("#apply-components")
            ui.viewport_ready()
            selection = "return document.querySelector('.viewport').dataset.selection"
            self.select_row(ui, box)
            ui.wait(selection + " === 'hidden'")

            def dim_red(px):
                return 120 < px[0] < 200 and px[1] < 80 and px[2] < 80
            self.assertGreater(len(ui.viewport_points(dim_red)), 30, "no dimmed handles")
            self.assertEqual(len(ui.viewport_points(is_gizmo_red)), 0)
            # A shown object selected next has its handles in their own colours.
            self.select_row(ui, template[-1])
            ui.wait(selection + " === 'shown'")
            self.assertGreater(len(ui.viewport_points(is_gizmo_red)), 30)

    def test_an_object_moves_under_another_parent_and_into_another_scene(self):
        worlds = os.path.join(self.tmp, "worlds")
        os.makedirs(worlds)
        with DesktopSession(DISPLAY, BINARY, dialogs=[worlds], home=self.home) as app:
            ui = self.start_project(app, "親子")
            template = ui.tree_ids()
            ui.click("#add-box")
            shelf = next(i for i in ui.tree_ids() if i not in template)
            ui.type_into("#position-x", "2")
            ui.wait("return document.getElementById('position-x').value === '2'")
            ui.click("#add-box")
            cup = next(i for i in ui.tree_ids() if i not in template and i != shelf)
            ui.type_into("#inspector-name", "杯")
            ui.wait(f"return document.querySelector('#tree li[data-id={json.dumps(cup)}] .name').textContent === '杯'")

            # The parent field: the cup goes under the shelf in one edit and
            # stays where it stood in the world.
            options = app.execute("const p = document.getElementById('inspector-parent'); " + OPEN_CHOOSER +
                                  "return [...p.options].map(o => o.value)")
            self.assertNotIn(cup, options)
            self.assertIn(shelf, options)
            world, draft = ui.draft()
            revision = draft["draft_revision"]
            self.choose(ui, "#inspector-parent", shelf)
            ui.wait(f"return document.getElementById('inspector-parent').value === {json.dumps(shelf)}")
            world, draft = ui.draft()
            self.assertEqual(draft["draft_revision"], revision + 1)
            stored = draft["document"]["objects"][cup]
            self.assertEqual(stored["parent_id"], shelf)
            self.assertEqual(stored["transform"]["position"], [-2, 0, 0])
            rows = ui.tree_ids()
            self.assertEqual(rows.index(cup), rows.index(shelf) + 1)
            # The shelf cannot be put under its own cup: the field does not
            # offer it, and a drag says why the draft refused it.
            self.select_row(ui, shelf)
            self.assertNotIn(cup, app.execute(
                "const p = document.getElementById('inspector-parent'); " + OPEN_CHOOSER +
                "return [...p.options].map(o => o.value)"))
            self.drag_row(ui, shelf, cup)
            ui.wait("return document.getElementById('message').dataset.kind === 'error'")
            self.assertTrue(ui.message().endswith("階層が循環しています"), ui.message())
            _, draft = ui.draft()
            self.assertEqual(draft["draft_revision"], revision + 1)
            self.drag_row(ui, "object.root", cup)
            ui.wait("return document.getElementById('message').textContent.endsWith('rootは移動できません')")
            # A drag onto the root takes the cup out again, one edit.
            self.drag_row(ui, cup, "object.root")
            ui.wait(f"return document.querySelector('#tree li[data-id={json.dumps(cup)}]').style.paddingLeft === "
                    f"document.querySelector('#tree li[data-id={json.dumps(shelf)}]').style.paddingLeft")
            _, draft = ui.draft()
            self.assertEqual(draft["document"]["objects"][cup]["parent_id"], "object.root")
            self.assertEqual(draft["document"]["objects"][cup]["transform"]["position"], [0, 0.5, 0])
            self.assertEqual(draft["draft_revision"], revision + 2)

            # The scene field: a second scene, the cup moved there (it leaves
            # the view of the first), then shared by every scene.
            app.invoke("desktop_request", {
                "method": "POST", "path": f"/api/worlds/{world}/drafts/{draft['id']}/commands",
                "body": {"operation_id": "scene.hall", "type": "edit.batch", "payload": {"operations": [
                    {"type": "scene.upsert", "scene_id": "scene.hall",
                     "value": {"id": "scene.hall", "title": "広間", "order": 5}}]}}})
            ui.click("#reload")
            self.select_row(ui, cup)
            titles = app.execute("return [...document.querySelectorAll('#inspector-scene option')].map(o => [o.value, o.textContent])")
            self.assertEqual(titles[0], ["", "すべてのシーン"])
            self.assertIn(["scene.hall", "広間"], titles)
            self.assertEqual(app.execute("return document.getElementById('inspector-scene').value"), "scene.start")
            nodes = int(app.execute("return document.querySelector('.viewport').dataset.nodes"))
            self.choose(ui, "#inspector-scene", "scene.hall")
            ui.viewport_ready(nodes - 1)
            _, draft = ui.draft()
            self.assertEqual(draft["document"]["objects"][cup]["scene_id"], "scene.hall")
            self.choose(ui, "#inspector-scene", "")
            ui.viewport_ready(nodes)
            _, draft = ui.draft()
            self.assertIsNone(draft["document"]["objects"][cup].get("scene_id"))

    def test_a_large_or_long_number_stays_as_stored_when_another_field_is_edited(self):
        """1e308 in 位置 Y shows readably and does not lock the object; a Y
        shown rounded keeps its stored digits when X is edited; a scale the
        draft would refuse is refused before anything is sent."""
        worlds = os.path.join(self.tmp, "worlds")
        os.makedirs(worlds)
        with DesktopSession(DISPLAY, BINARY, dialogs=[worlds], home=self.home) as app:
            ui = self.start_project(app, "大きな数")
            ui.click("#add-box")
            box = app.execute("return document.querySelector('#tree li.selected')?.dataset.id")
            position = lambda: ui.draft()[1]["document"]["objects"][box]["transform"]["position"]  # noqa: E731
            z = position()[2]

            ui.type_keys("#position-y", "1e308")
            ui.wait("return document.getElementById('position-y').value === '1e308'")
            self.assertEqual(position()[1], 1e308)
            ui.type_keys("#position-x", "3")
            ui.wait("return document.getElementById('position-x').value === '3'")
            self.assertEqual(position(), [3, 1e308, z])
            self.assertEqual(ui.message(), "位置・回転・拡大縮小を変更しました。")

            ui.type_keys("#position-y", "1.23456789")
            ui.wait("return document.getElementById('position-y').value === '1.2346'")
            ui.type_keys("#position-x", "4")
            ui.wait("return document.getElementById('position-x').value === '4'")
            self.assertEqual(position(), [4, 1.23456789, z])

            _, draft = ui.draft()
            revision = draft["draft_revision"]
            ui.type_keys("#scale-y", "0")
            ui.wait("return document.getElementById('message').textContent === '不正なtransform.scale'")
            ui.wait("return document.getElementById('scale-y').value === '1'")
            _, draft = ui.draft()
            self.assertEqual(draft["draft_revision"], revision, "nothing was sent")

    def test_a_box_goes_under_a_rotated_unevenly_scaled_box(self):
        """The re-parent goes through with a unit rotation, and the box
        keeps its position in the world."""
        worlds = os.path.join(self.tmp, "worlds")
        os.makedirs(worlds)

        def turned(q, v):
            # v rotated by the unit quaternion q (x, y, z, w).
            x, y, z, w = q
            tx, ty, tz = 2 * (y * v[2] - z * v[1]), 2 * (z * v[0] - x * v[2]), 2 * (x * v[1] - y * v[0])
            return [v[0] + w * tx + (y * tz - z * ty), v[1] + w * ty + (z * tx - x * tz),
                    v[2] + w * tz + (x * ty - y * tx)]

        with DesktopSession(DISPLAY, BINARY, dialogs=[worlds], home=self.home) as app:
            ui = self.start_project(app, "傾いた棚")
            template = ui.tree_ids()
            ui.click("#add-box")
            shelf = next(i for i in ui.tree_ids() if i not in template)
            for field, value in [("#position-x", "1"), ("#rotation-x", "25"), ("#rotation-z", "40"),
                                 ("#scale-x", "2"), ("#scale-y", "1.7")]:
                ui.type_keys(field, value)
                ui.wait(f"return document.querySelector({json.dumps(field)}).value === {json.dumps(value)}")
            ui.click("#add-box")
            cup = next(i for i in ui.tree_ids() if i not in template and i != shelf)
            world, draft = ui.draft()
            revision = draft["draft_revision"]
            before = draft["document"]["objects"][cup]["transform"]["position"]

            self.choose(ui, "#inspector-parent", shelf)
            ui.wait(f"return document.getElementById('inspector-parent').value === {json.dumps(shelf)}")
            self.assertEqual(ui.message(), "親を変更しました。")
            world, draft = ui.draft()
            self.assertEqual(draft["draft_revision"], revision + 1)
            objects = draft["document"]["objects"]
            self.assertEqual(objects[cup]["parent_id"], shelf)
            local = objects[cup]["transform"]
            self.assertAlmostEqual(sum(v * v for v in local["rotation"]), 1.0, places=9)
            parent = objects[shelf]["transform"]
            scaled = [s * p for s, p in zip(parent["scale"], local["position"])]
            after = [a + b for a, b in zip(parent["position"], turned(parent["rotation"], scaled))]
            for a, b in zip(after, before):
                self.assertAlmostEqual(a, b, places=9)

    def test_a_material_takes_an_image_from_the_inspector(self):
        worlds = os.path.join(self.tmp, "worlds")
        os.makedirs(worlds)
        with DesktopSession(DISPLAY, BINARY, dialogs=[worlds], home=self.home) as app:
            ui = self.start_project(app, "画像")
            template = ui.tree_ids()
            ui.click("#add-box")
            box = next(i for i in ui.tree_ids() if i not in template)
            upload(app, make_png(8, 8, (255, 0, 255)), "石.png")
            ui.settle()
            ui.wait("return [...document.querySelectorAll('#asset-list li .name')].some(n => n.textContent === '石')")
            stone = app.execute("return [...document.querySelectorAll('#asset-list li')]"
                                ".find(li => li.querySelector('.name').textContent === '石').dataset.id")
            upload(app, make_glb(), "木.glb")
            ui.settle()
            self.select_row(ui, box)
            base = "#inspector-textures select[data-slot='base_color_asset_id']"
            # The project's images, by name; a model is no image.
            self.assertEqual(app.execute(f"return [...document.querySelectorAll({json.dumps(base)} + ' option')]"
                                         ".map(o => [o.value, o.textContent])"), [["", "なし"], [stone, "石"]])
            labels = app.execute("return [...document.querySelectorAll('#inspector-textures .label')].map(l => l.textContent)")
            self.assertEqual(labels, ["ベースカラー", "法線", "高さマップ", "粗さ", "金属度", "環境遮蔽", "発光色", "環境反射"])
            self.choose(ui, base, stone)
            ui.wait(f"return document.querySelector({json.dumps(base)}).value === {json.dumps(stone)}")
            _, draft = ui.draft()
            self.assertEqual(draft["document"]["objects"][box]["components"]["material"],
                             {"preset": "pbr", "parameters": {"base_color": "#d9823b", "base_color_asset_id": stone}})
            ui.viewport_ready()
            self.assertEqual(app.execute("return document.getElementById('viewport-errors').textContent"), "")
            self.choose(ui, base, "")
            ui.wait(f"return document.querySelector({json.dumps(base)}).value === ''")
            _, draft = ui.draft()
            self.assertEqual(draft["document"]["objects"][box]["components"]["material"],
                             {"preset": "pbr", "parameters": {"base_color": "#d9823b"}})

    def test_refused_uploads_say_why_and_can_be_hidden(self):
        worlds = os.path.join(self.tmp, "worlds")
        os.makedirs(worlds)
        hint = "モデルはGLB（.glb）か、バッファを埋め込んだglTF（.gltf）で追加してください。外部の.binファイルを使うglTFは追加できません。"
        gltf = json.dumps({
            "asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}], "nodes": [{"mesh": 0}],
            "meshes": [{"primitives": [{"attributes": {"POSITION": 0}}]}],
            "buffers": [{"uri": "木.bin", "byteLength": 36}],
            "bufferViews": [{"buffer": 0, "byteLength": 36}],
            "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                           "min": [0, 0, 0], "max": [1, 1, 0]}]}).encode()
        state = "return [...document.querySelectorAll('#asset-list li')].map(li => " \
                "[li.querySelector('.name').textContent, li.querySelector('.kind').textContent, " \
                "li.querySelector('.note')?.textContent ?? null])"
        with DesktopSession(DISPLAY, BINARY, dialogs=[worlds], home=self.home) as app:
            ui = self.start_project(app, "素材")
            project = app.invoke("desktop_status")["project"]["path"]
            self.assertEqual(app.execute("return document.getElementById('upload-hint').textContent"), hint)
            # The buffer beside the model is no asset of its own.
            upload(app, b"\0" * 36, "木.bin")
            ui.settle()
            self.assertEqual(ui.message(), "この種類のファイルは素材にできません。 " + hint)
            # A glTF whose buffer is a file of its own: refused, with the hint.
            upload(app, gltf, "木.gltf")
            ui.settle()
            ui.wait("return document.getElementById('message').dataset.kind === 'error'")
            self.assertTrue(ui.message().endswith("data URIが不正です。 " + hint), ui.message())
            listed = app.execute(state)
            self.assertEqual([row[:2] for row in listed], [["木", "モデル · 失敗"]])
            self.assertTrue(listed[0][2].endswith("data URIが不正です。"), listed)
        # Reopened, the entry it left is checked again and says why, not
        # that its upload did not finish.
        with DesktopSession(DISPLAY, BINARY, home=self.home) as app:
            ui = Editor(app)
            ui.wait("return document.querySelectorAll('#recent-projects li').length === 1")
            app.execute("document.querySelector('#recent-projects li button.open').click()")
            ui.wait("return !!document.querySelector('#asset-list li')")
            ui.settle()
            self.assertEqual(app.invoke("desktop_status")["project"]["path"], project)
            listed = app.execute(state)
            self.assertEqual([row[:2] for row in listed], [["木", "モデル · 失敗"]])
            self.assertTrue(listed[0][2].endswith("data URIが不正です。"), listed)
            self.assertFalse(app.execute("return !!document.querySelector('#asset-list button.check-asset')"))
            # Hidden, it stays out of the list, also in the next window.
            ui.click("#asset-list button.hide-asset")
            self.assertEqual(app.execute("return document.querySelectorAll('#asset-list li').length"), 0)
            self.assertEqual(app.execute("return document.getElementById('show-hidden-assets').textContent"),
                             "隠した素材を表示（1件）")
        with DesktopSession(DISPLAY, BINARY, home=self.home) as app:
            ui = Editor(app)
            ui.wait("return document.querySelectorAll('#recent-projects li').length === 1")
            app.execute("document.querySelector('#recent-projects li button.open').click()")
            ui.wait("return !!document.getElementById('show-hidden-assets')")
            self.assertEqual(app.execute("return document.querySelectorAll('#asset-list li').length"), 0)
            ui.click("#show-hidden-assets")
            self.assertEqual([row[:2] for row in app.execute(state)], [["木", "モデル · 失敗"]])

    def test_reopened_refused_upload_says_what_the_check_said(self):
        worlds = os.path.join(self.tmp, "worlds")
        os.makedirs(worlds)
        hint = "モデルはGLB（.glb）か、バッファを埋め込んだglTF（.gltf）で追加してください。外部の.binファイルを使うglTFは追加できません。"
        # A GLB of version 1: its bytes arrive, the check refuses them.
        bad_glb = struct.pack("<4sII", b"glTF", 1, 20) + b"\0" * 8
        unfinished = "アップロードが終わっていません。もう一度ファイルから追加してください。"
        state = "return [...document.querySelectorAll('#asset-list li')].map(li => " \
                "[li.querySelector('.name').textContent, li.querySelector('.kind').textContent, " \
                "li.querySelector('.note')?.textContent ?? null]).sort()"
        with DesktopSession(DISPLAY, BINARY, dialogs=[worlds], home=self.home) as app:
            ui = self.start_project(app, "素材")
            upload(app, bad_glb, "壊れた.glb")
            ui.settle()
            self.assertEqual(ui.message(), "GLBの構造が不正です。 " + hint)
            self.assertEqual(app.execute(state), [["壊れた", "モデル · 失敗", "GLBの構造が不正です。"]])
            # An upload whose bytes never came.
            app.invoke("desktop_request", {"method": "POST", "path": "/api/assets/upload-intents", "body": {
                "name": "途中", "kind": "image", "mime_type": "image/png", "size": 10}})
        with DesktopSession(DISPLAY, BINARY, home=self.home) as app:
            ui = Editor(app)
            ui.wait("return document.querySelectorAll('#recent-projects li').length === 1")
            app.execute("document.querySelector('#recent-projects li button.open').click()")
            ui.wait("return document.querySelectorAll('#asset-list li').length === 2")
            ui.settle()
            # Checked again in the background, without a word in the bar.
            self.assertEqual(app.execute(state), [["壊れた", "モデル · 失敗", "GLBの構造が不正です。"],
                                                  ["途中", "画像 · 未完了", unfinished]])
            self.assertEqual(ui.message(), "プロジェクトを開きました。")
            # The one whose bytes are missing can still be checked by hand.
            ui.click("#asset-list button.check-asset")
            ui.wait("return document.getElementById('message').dataset.kind === 'error'")
            self.assertEqual(ui.message(), "素材のアップロードが終わっていません。")
            self.assertEqual(app.execute(state)[1], ["途中", "画像 · 未完了", unfinished])
    def test_new_world_floor_stands_out_from_the_background(self):
        """A new world's dark floor must not melt into the view's background:
        the median colour of a patch of floor and of a patch of background
        differ by a luminance contrast of at least 2 (the same colour is 1)."""
        worlds = os.path.join(self.tmp, "worlds")
        os.makedirs(worlds)
        with DesktopSession(DISPLAY, BINARY, dialogs=[worlds], home=self.home) as app:
            ui = self.start_project(app, "床")
            ui.settle()
            # The default camera looks down on the floor's centre: above the
            # horizon is background, the band near the bottom is floor (left
            # of the start point's marker).
            ratio, sky, floor = patch_contrast(app, ".viewport canvas", (20, 2, 80, 6), (10, 80, 40, 92))
            self.assertGreaterEqual(ratio, 2.0, f"background {sky}, floor {floor}")


def configure(binary, display):
    global BINARY, DISPLAY
    BINARY, DISPLAY = binary, display


if __name__ == "__main__":
    sys.exit(run_gui_tests(configure))
