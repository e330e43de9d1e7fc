"""How the editor's view and the trial play draw a large world, in the real
window under Xvfb.

    python3 test_scene_drawing_gui.py <path to corvalen-desktop> [SceneDrawingCase.test_name ...]

A street of 40 lamps before a house front, at night: every lamp lights its
own pool of light on the wall, in the editor's view and in the play (only
the four lamps that weighed most were lit).

The harbour town of the authored-world fixtures, lit by 150 street lamps:
the editor's view and the play both draw its houses and floor (most of
each view is the town, not the empty backdrop behind it; with the lamps
each shading its own copy of every shader, nothing but the lamps' markers
was drawn). The play, once its view has held still, draws at the finest
level (its canvas at full resolution) whatever level its motion stepped
down to. Every shader the views build links on the window's GL (three.js
reports one that fails with console.error and draws nothing with it). Each
view is read once it has drawn every material it shows (materials drawn for
the first time are spread over several frames).

Skipped (exit 77) when Xvfb or WebKitWebDriver is missing.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_harness import DesktopSession, png_size_and_pixels, run_gui_tests  # noqa: E402
from authored_worlds import harbour_town  # noqa: E402
import test_play_gui as play_gui  # noqa: E402

BINARY = None
DISPLAY = None

# The views' own backdrop (scene/view-backdrop.ts), which an empty view shows.
BACKDROP = (0x5a, 0x67, 0x80)
# The share of a view that must be the town, not its backdrop.
DRAWN_SHARE = 0.4


# The lamps of the street: 10 along it, 4 storeys up, before the house
# front at z = -12 (each 1 m before it, reaching 1.8 m: a pool 3 m round on
# the wall, 3.5 m apart from the next); green light, so that the pools
# tell themselves from the editor's yellow lamp signs and the grey wall.
STREET_COLUMNS, STREET_STOREYS = 10, 4
STREET_LIGHT = "#30ff40"


def lamp_street(document):
    """The new world's template made a night street: its sun taken away,
    the house front and the 40 lamps before it, the start point 30 m back
    on a floor large enough to stand on."""
    objects = document["objects"]
    del objects["object.light"]
    floor = objects["object.floor"]
    floor["components"]["geometry"]["size"] = [60, 0.2, 60]
    objects["object.spawn"]["transform"]["position"] = [0, 0, 18]
    identity = {"rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}
    objects["street.front"] = {
        "id": "street.front", "name": "家並み", "kind": "mesh", "parent_id": "object.root", "scene_id": "scene.start",
        "transform": {"position": [0, 7, -12.2], **identity},
        "components": {"geometry": {"primitive": "box", "size": [44, 14, 0.4]},
                       "material": {"preset": "pbr", "parameters": {"base_color": "#b0b0b0"}}}}
    for column in range(STREET_COLUMNS):
        for storey in range(STREET_STOREYS):
            lamp_id = f"street.lamp{column}{storey}"
            objects[lamp_id] = {
                "id": lamp_id, "name": f"街灯{column + 1}-{storey + 1}", "kind": "light", "parent_id": "object.root",
                "scene_id": "scene.start",
                "transform": {"position": [-18 + 4 * column, 1.5 + 3.5 * storey, -11], **identity},
                "components": {"light": {"type": "point", "color": STREET_LIGHT, "intensity": 6, "distance": 1.8}}}


def lit_pools(app, canvas):
    """The pools of the lamps' green light the canvas shows: the regions of
    green pixels (every other pixel each way) of a few pixels or more."""
    left, top, w, h = app.canvas_rect(canvas)
    width, height, bpp, rows = png_size_and_pixels(app.screenshot())
    cols = range(left, min(left + w, width), 2)
    lines = range(top, min(top + h, height), 2)

    def green(px):
        return px[1] > px[0] + 40 and px[1] > px[2] + 40
    mask = [[green(rows[y][x * bpp:x * bpp + 3]) for x in cols] for y in lines]
    seen = [[False] * len(cols) for _ in lines]
    sizes = []
    for y0 in range(len(lines)):
        for x0 in range(len(cols)):
            if not mask[y0][x0] or seen[y0][x0]:
                continue
            seen[y0][x0] = True
            todo, size = [(x0, y0)], 0
            while todo:
                x, y = todo.pop()
                size += 1
                for nx, ny in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
                    if 0 <= ny < len(lines) and 0 <= nx < len(cols) and mask[ny][nx] and not seen[ny][nx]:
                        seen[ny][nx] = True
                        todo.append((nx, ny))
            sizes.append(size)
    return sorted(size for size in sizes if size >= 4)


def drawn_share(app, canvas):
    """The share of the canvas' pixels (every other one each way) that are
    not the backdrop's colour."""
    left, top, w, h = app.canvas_rect(canvas)
    width, height, bpp, rows = png_size_and_pixels(app.screenshot())
    pixels = [tuple(rows[y][x * bpp:x * bpp + 3]) for y in range(top, min(top + h, height), 2)
              for x in range(left, min(left + w, width), 2)]
    backdrop = sum(1 for px in pixels if max(abs(a - b) for a, b in zip(px, BACKDROP)) <= 12)
    return 1 - backdrop / max(1, len(pixels))


# The page's console.error calls kept from here on (three.js reports a
# shader that fails to compile or link there).
KEEP_ERRORS = ("window.__errors = []; const error = console.error.bind(console);"
               "console.error = (...args) => { window.__errors.push(args.map(String).join(' ')); error(...args); };")


def shader_errors(app):
    return [e for e in app.execute("return window.__errors") if "Shader Error" in e or "WebGLProgram" in e]


class SceneDrawingCase(play_gui.PlaySteps, unittest.TestCase):
    def save_large(self, app, world, draft_id, fill):
        """The draft with `fill(document)` applied, saved and read again by
        the page: a large draft's save and read take a while."""
        def request(method, path, body=None):
            return app.invoke("desktop_request", {"method": method, "path": path,
                                                  **({"body": body} if body is not None else {})}, timeout=300)
        base = f"/api/worlds/{world}/drafts/{draft_id}"
        draft = request("GET", base)
        document = draft["document"]
        fill(document)
        request("POST", base + "/save", {"mode": "update", "operation_id": "save-large",
                                         "expected_draft_revision": draft["draft_revision"], "document": document})
        app.execute("document.getElementById('reload').click()")

    def test_every_lamp_of_a_street_of_40_is_lit_in_the_editor_and_the_play(self):
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            ui, world, draft_id = self.open_project(app, "夜の通り")
            self.skip_without_routes(ui, world, draft_id)
            app.execute(KEEP_ERRORS)
            self.save(ui, world, draft_id, lamp_street)
            ui.wait("return document.querySelector('.viewport')?.dataset.state === 'ready' && "
                    "Number(document.querySelector('.viewport').dataset.nodes) >= 44", timeout=60)
            app.execute("document.getElementById('frame-all').click()")
            # The view at rest draws at its finest level, every material of it.
            ui.wait("const v = document.querySelector('.viewport');"
                    "return v.dataset.quality === '0' && v.drawing === 'done'", timeout=60)
            pools = lit_pools(app, ".viewport canvas")
            self.assertEqual(len(pools), STREET_COLUMNS * STREET_STOREYS, f"the editor's view: pools of {pools} pixels")
            self.assertEqual(shader_errors(app), [])

            self.start_play(ui)
            ui.wait("const v = document.querySelector('.play-viewport'); const c = v?.querySelector('canvas');"
                    "return v && Number(v.dataset.nodes) >= 44 && v.dataset.resting === 'true' && "
                    "v.drawing === 'done' && c.width === c.clientWidth && c.clientWidth > 0", timeout=120)
            pools = lit_pools(app, ".play-viewport canvas")
            self.assertEqual(len(pools), STREET_COLUMNS * STREET_STOREYS, f"the play: pools of {pools} pixels; " + ui.describe_view([]))
            self.assertEqual(shader_errors(app), [])
            app.execute("document.getElementById('play-stop').click()")
            ui.wait("return !document.getElementById('play')", timeout=120)

    def test_a_town_lit_by_150_lamps_is_drawn_in_the_editor_and_the_play(self):
        with DesktopSession(DISPLAY, BINARY, dialogs=[self.worlds], home=self.home) as app:
            ui, world, draft_id = self.open_project(app, "港町")
            self.skip_without_routes(ui, world, draft_id)
            app.execute(KEEP_ERRORS)
            self.save_large(app, world, draft_id, lambda document: harbour_town(document, lights=150))
            ui.wait("return !document.getElementById('root').dataset.busy && "
                    "document.querySelector('.viewport')?.dataset.state === 'ready' && "
                    "Number(document.querySelector('.viewport').dataset.nodes) >= 9000 && "
                    "document.querySelector('.viewport').drawing === 'done'", timeout=240)
            share = drawn_share(app, ".viewport canvas")
            self.assertGreater(share, DRAWN_SHARE, f"the editor's view: {share:.2f} of it drawn")
            self.assertEqual(shader_errors(app), [])

            self.start_play(ui)
            ui.wait("return Number(document.querySelector('.play-viewport')?.dataset.nodes) >= 9000", timeout=240)
            # Held still, the play draws at the finest level: its canvas at
            # the full resolution of the element.
            ui.wait("const v = document.querySelector('.play-viewport'); const c = v.querySelector('canvas');"
                    "return v.dataset.resting === 'true' && v.drawing === 'done' && "
                    "c.width === c.clientWidth && c.clientWidth > 0", timeout=120)
            share = drawn_share(app, ".play-viewport canvas")
            self.assertGreater(share, DRAWN_SHARE, f"the play: {share:.2f} of it drawn; " + ui.describe_view([]))
            self.assertEqual(shader_errors(app), [])
            app.execute("document.getElementById('play-stop').click()")
            ui.wait("return !document.getElementById('play')", timeout=120)


def configure(binary, display):
    global BINARY, DISPLAY
    BINARY, DISPLAY = binary, display


if __name__ == "__main__":
    sys.exit(run_gui_tests(configure))
