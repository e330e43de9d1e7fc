"""The capture process for real: corvalen-desktop --capture-job under Xvfb
with software GL, rendering a project's scene through the capture page.

    python3 test_capture_gui.py <path to corvalen-desktop>
"""

import copy
import json
import math
import os
import shutil
import subprocess
import sys
import struct
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_harness import DesktopSession, png_size_and_pixels, run_gui_tests  # noqa: E402
from test_editor_gui import make_glb  # noqa: E402
from authored_worlds import lamp_floor, lamp_floor_places  # noqa: E402

BINARY = None
DISPLAY = None
BACKGROUND_TOLERANCE = 12


def box(name, position, color, size=(1, 1, 1)):
    return {
        "name": name,
        "kind": "primitive",
        "transform": {"position": list(position), "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
        "components": {
            "geometry": {"primitive": "box", "size": list(size)},
            "material": {"parameters": {"base_color": color}},
        },
    }


def shining_along(direction):
    """The rotation (x, y, z, w) that turns a light's −y, the way it
    shines, to `direction`."""
    length = math.sqrt(sum(d * d for d in direction))
    dx, dy, dz = (d / length for d in direction)
    # The half-way rotation from (0, -1, 0): axis (0, -1, 0) × d, w 1 + (0, -1, 0) · d.
    x, y, z, w = -dz, 0.0, dx, 1.0 - dy
    norm = math.sqrt(x * x + y * y + z * z + w * w)
    return [x / norm, y / norm, z / norm, w / norm]


def box_scene():
    return {
        "objects": {
            "floor": box("床", (0, -0.05, 0), "#808890", (6, 0.1, 6)),
            "red": box("赤い箱", (0, 0.5, 0), "#d02020"),
            # Shining from where it stands towards the origin.
            "sun": {"name": "太陽", "kind": "light",
                    "transform": {"position": [3, 6, 2], "rotation": shining_along((-3, -6, -2)), "scale": [1, 1, 1]},
                    "components": {"light": {"type": "directional", "intensity": 2.5}}},
        },
        "scene_presets": {},
    }


def regions(mask, width, height):
    """The 4-connected regions of the true cells of `mask` (a list of rows),
    each as its list of (x, y)."""
    seen = [[False] * width for _ in range(height)]
    found = []
    for y0 in range(height):
        for x0 in range(width):
            if not mask[y0][x0] or seen[y0][x0]:
                continue
            seen[y0][x0] = True
            todo, cells = [(x0, y0)], []
            while todo:
                x, y = todo.pop()
                cells.append((x, y))
                for nx, ny in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
                    if 0 <= nx < width and 0 <= ny < height and mask[ny][nx] and not seen[ny][nx]:
                        seen[ny][nx] = True
                        todo.append((nx, ny))
            found.append(cells)
    return found


def solid_png(width, height, rgb):
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def upload_image(app, png, name, kind="image", mime_type="image/png"):
    """An asset of the open project (an image unless told), through the upload routes."""
    intent = app.invoke("desktop_request", {"method": "POST", "path": "/api/assets/upload-intents", "body": {
        "name": name, "kind": kind, "mime_type": mime_type, "size": len(png)}})
    asset = intent["id"]
    app.invoke("desktop_upload", {}, raw=(png, {"x-corvalen-upload-path": f"/api/assets/{asset}/upload"}))
    return app.invoke("desktop_request", {"method": "POST", "path": f"/api/assets/{asset}/complete"})


# A model's farther level, magenta where the near model is green.
MAGENTA_MATERIAL = {"name": "紫", "emissiveFactor": [0.45, 0.0, 0.45],
                    "pbrMetallicRoughness": {"baseColorFactor": [0.5, 0.02, 0.5, 1.0]}}


def corner(png):
    """The top-left pixel: the background behind the world."""
    _, _, channels, rows = png_size_and_pixels(png)
    return tuple(rows[2][2 * channels:2 * channels + 3])


def distinct_colours(rows, channels, step=8):
    seen = set()
    for row in rows[::step]:
        for i in range(0, len(row) - channels + 1, channels * step):
            seen.add(tuple(c // 16 for c in row[i:i + 3]))
    return seen


class CaptureTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="corvalen-capture-test-")
        cls.home = os.path.join(cls.tmp, "home")
        os.makedirs(cls.home)
        worlds = os.path.join(cls.tmp, "worlds")
        os.makedirs(worlds)
        with DesktopSession(DISPLAY, BINARY, dialogs=[worlds], home=cls.home) as app:
            cls.project = app.invoke("desktop_new_project", {"name": "撮影の村"})["path"]
            # The new world's template, which the authored worlds fill.
            world = app.invoke("desktop_status")["project"]["id"]
            draft = app.invoke("desktop_request", {"method": "GET", "path": f"/api/worlds/{world}"})["active_draft_id"]
            cls.template = app.invoke("desktop_request", {"method": "GET", "path": f"/api/worlds/{world}/drafts/{draft}"})["document"]
            # A green 360° sky.
            cls.sky = upload_image(app, solid_png(64, 32, (40, 200, 60)), "緑の空")
            # Larger than a panorama is drawn: it is drawn smaller.
            cls.big_sky = upload_image(app, solid_png(8192, 4096, (200, 60, 160)), "大きな空")
            cls.tower = upload_image(app, make_glb(), "塔.glb", "model", "model/gltf-binary")
            cls.far_tower = upload_image(app, make_glb(material=MAGENTA_MATERIAL), "塔・遠.glb", "model", "model/gltf-binary")
        session = DesktopSession(DISPLAY, BINARY, home=cls.home)
        session._prepare_home()
        cls.env = session.environment()
        for key in ("CORVALEN_AUTOMATION", "CORVALEN_TEST_DIALOG_LOG", "CORVALEN_TEST_DIALOGS"):
            cls.env.pop(key, None)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def capture(self, width, height, document, job_id="capture-77-1", camera=None, scene_id=None, extra_env=None,
                assets=None):
        folder = tempfile.mkdtemp(prefix="job-", dir=self.tmp)
        job = {"job_id": job_id, "project_path": self.project, "request": {
            "draft_id": "draft_test", "draft_revision": 4, "scene_id": scene_id, "camera": camera,
            "width": width, "height": height,
            "snapshot": {"draft_revision": 4, "document": document, "assets": assets or {}}}}
        path = os.path.join(folder, "job.json")
        with open(path, "w") as f:
            json.dump(job, f, ensure_ascii=False)
        env = dict(self.env, **(extra_env or {}))
        r = subprocess.run([BINARY, "--capture-job", path], env=env, capture_output=True, timeout=120)
        result = None
        if os.path.exists(os.path.join(folder, "result.json")):
            with open(os.path.join(folder, "result.json"), "rb") as f:
                result = json.loads(f.read())
        png = None
        if os.path.exists(os.path.join(folder, "scene.png")):
            with open(os.path.join(folder, "scene.png"), "rb") as f:
                png = f.read()
        return r, result, png

    def assert_drawn(self, png, width, height):
        w, h, channels, rows = png_size_and_pixels(png)
        self.assertEqual((w, h), (width, height))
        # Background, floor, the box's lit and shaded faces: a blank or
        # single-colour canvas would give one or two.
        self.assertGreaterEqual(len(distinct_colours(rows, channels)), 4)

    def test_box_scene_at_both_ends_of_the_size_range(self):
        for width, height in ((256, 256), (2048, 2048)):
            r, result, png = self.capture(width, height, box_scene())
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            self.assertIs(result["ok"], True, result)
            meta = result["metadata"]
            self.assertEqual(meta["renderer"], "corvalen-three-scene")
            self.assertEqual(meta["render_time_ms"], 1000)
            self.assertEqual((meta["width"], meta["height"], meta["mime_type"]), (width, height, "image/png"))
            self.assertEqual((meta["draft_id"], meta["draft_revision"]), ("draft_test", 4))
            self.assertEqual(meta["object_count"], 3)
            self.assertEqual(meta["camera"]["projection"], "perspective")
            self.assert_drawn(png, width, height)

    def test_each_scene_is_drawn_on_its_own_environment(self):
        sky = self.sky["id"]
        document = box_scene()
        document["scene_presets"] = {
            "day": {"id": "day", "order": 0, "environment": {"background": "#d08040"}},
            "night": {"id": "night", "order": 1, "environment": {"background": "#203090", "ambient_intensity": 0.2}},
            "sky": {"id": "sky", "order": 2, "environment": {
                "background": "#d08040", "panorama_asset_id": sky, "panorama_rotation_deg": 90}},
            "dark_sky": {"id": "dark_sky", "order": 3, "environment": {
                "panorama_asset_id": sky, "panorama_intensity": 0}},
            "plain": {"id": "plain", "order": 4},
            "big_sky": {"id": "big_sky", "order": 5, "environment": {"panorama_asset_id": self.big_sky["id"]}},
        }
        expected = {"day": (0xd0, 0x80, 0x40), "night": (0x20, 0x30, 0x90), "sky": (40, 200, 60),
                    "dark_sky": (0, 0, 0), "plain": (0x1d, 0x23, 0x30), "big_sky": (200, 60, 160)}
        shots = {}
        for scene, colour in expected.items():
            r, result, png = self.capture(256, 256, document, scene_id=scene,
                                          assets={sky: self.sky, self.big_sky["id"]: self.big_sky})
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            self.assertIs(result["ok"], True, (scene, result))
            self.assertEqual(result["metadata"]["scene_id"], scene)
            shots[scene] = png
            for got, want in zip(corner(png), colour):
                self.assertLessEqual(abs(got - want), BACKGROUND_TOLERANCE, (scene, corner(png), colour))
        # The same world in two environments: the box and floor differ too,
        # not only the background (the night's fill light is dimmer).
        _, _, channels, day_rows = png_size_and_pixels(shots["day"])
        _, _, _, night_rows = png_size_and_pixels(shots["night"])
        middle = 128 * channels
        self.assertNotEqual(day_rows[128][middle:middle + 3], night_rows[128][middle:middle + 3])
        # A panorama the snapshot's catalogue lacks cannot be drawn as stored.
        r, result, png = self.capture(256, 256, document, scene_id="sky")
        self.assertEqual(result, {"error": "撮影データに素材がありません。", "ok": False})

    def test_a_page_failure_is_stored_as_the_result(self):
        r, result, png = self.capture(320, 256, box_scene(), scene_id="cellar")
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertEqual(result, {"error": "撮影するシーンが見つかりません。", "ok": False})
        self.assertIsNone(png)

    def test_camera_of_the_job_is_used(self):
        camera = {"projection": "orthographic", "view": "top", "fov": 50.0, "fit": "selection", "object_ids": ["red"]}
        r, result, png = self.capture(256, 256, box_scene(), camera=camera)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertIs(result["ok"], True, result)
        self.assertEqual(result["metadata"]["camera"]["view"], "top")
        self.assertIn("orthographic_size", result["metadata"]["camera"])
        w, h, channels, rows = png_size_and_pixels(png)
        # Framed from above on the red box: its middle is red.
        middle = rows[h // 2]
        red, green, blue = middle[w // 2 * channels:w // 2 * channels + 3]
        self.assertGreater(red, green + 40, (red, green, blue))

    def test_shadows_fall_across_a_large_world_seen_from_above(self):
        """A 50 m floor with a post near each corner and one at the middle,
        seen from above: each post casts its shadow, the far ones as the one
        at the origin (the sun's map lay around the origin alone)."""
        document = {"objects": {"floor": box("床", (0, -0.05, 0), "#d0d0d0", (50, 0.1, 50)),
                                "sun": box_scene()["objects"]["sun"]}, "scene_presets": {}}
        posts = [(-20, -20), (20, -20), (-20, 20), (20, 20), (0, 0)]
        for i, (x, z) in enumerate(posts):
            document["objects"][f"post{i}"] = box(f"柱{i}", (x, 3, z), "#d0d0d0", (1, 6, 1))
        r, result, png = self.capture(256, 256, document, camera={"projection": "orthographic", "view": "top"})
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertIs(result["ok"], True, result)
        w, h, channels, rows = png_size_and_pixels(png)

        def brightness(x, y):
            return sum(rows[y][x * channels:x * channels + 3])
        # The lit floor is the brightest part of the view, the background
        # around it far darker than a shadow on it.
        floor = sorted(brightness(x, y) for y in range(0, h, 4) for x in range(0, w, 4))[-len(range(0, h, 4)) * len(range(0, w, 4)) // 10]

        def shadowed(x, y):
            return floor * 0.3 < brightness(x, y) < floor * 0.75
        # The shadowed pixels of each quarter of the view.
        quarters = {"top left": (0, 0), "top right": (1, 0), "bottom left": (0, 1), "bottom right": (1, 1)}
        for name, (qx, qy) in quarters.items():
            dark = sum(1 for y in range(qy * h // 2, (qy + 1) * h // 2) for x in range(qx * w // 2, (qx + 1) * w // 2)
                       if shadowed(x, y))
            self.assertGreater(dark, 20, f"{name}: {dark} shadowed pixels (the floor at {floor})")

    def top_view(self, document, width=800, height=600):
        """The capture from straight above and the pixel of a point of the
        floor (x, z): +x to the right, +z down the image."""
        r, result, png = self.capture(width, height, document, camera={"projection": "orthographic", "view": "top"})
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertIs(result["ok"], True, result)
        w, h, channels, rows = png_size_and_pixels(png)
        camera = result["metadata"]["camera"]
        scale = h / camera["orthographic_size"]
        cx, _, cz = camera["target"]

        def pixel(x, z):
            px, py = round(w / 2 + (x - cx) * scale), round(h / 2 + (z - cz) * scale)
            return tuple(rows[py][px * channels:px * channels + 3])
        return w, h, channels, rows, pixel

    def test_every_lamp_of_a_floor_of_150_lights_its_own_pool(self):
        """150 point lamps over a floor seen from above: 150 pools of light,
        one under each lamp, and the floor between them as dark as with no
        lamp at all (only four were lit, the rest dark)."""
        def floor(lamps):
            document = copy.deepcopy(self.template)
            lamp_floor(document, lamps)
            return document
        w, h, channels, lit_rows, lit = self.top_view(floor(True))
        _, _, _, dark_rows, dark = self.top_view(floor(False))
        places = lamp_floor_places()
        spacing = abs(places[1][0] - places[0][0])
        xs, zs = {x for x, _ in places}, {z for _, z in places}
        for x, z in places:
            under, unlit = lit(x, z), dark(x, z)
            self.assertGreater(sum(under), sum(unlit) + 90, f"the floor under the lamp at ({x}, {z}): {under} against {unlit}")
            # Half-way to the next lamp and between four: as without lamps.
            for between in ((x + spacing / 2, z), (x, z + spacing / 2), (x + spacing / 2, z + spacing / 2)):
                if min(xs) <= between[0] <= max(xs) and min(zs) <= between[1] <= max(zs):
                    self.assertLessEqual(max(abs(a - b) for a, b in zip(lit(*between), dark(*between))), 2,
                                         f"the floor at {between}")

        # The pools counted: the pixels that the lamps made brighter fall
        # into 150 regions, none much larger than another.
        def brightness(rows, x, y):
            return sum(rows[y][x * channels:x * channels + 3])
        mask = [[brightness(lit_rows, x, y) > brightness(dark_rows, x, y) + 30 for x in range(w)] for y in range(h)]
        pools = sorted(len(cells) for cells in regions(mask, w, h))
        self.assertEqual(len(pools), len(places), pools[:10])
        self.assertLess(pools[-1], 1.5 * pools[0], pools)

    def test_a_spot_light_shines_along_its_rotation(self):
        """A spot light 3 m over the origin turned a quarter about z shines
        along +x: it lights the floor to its side, not the floor under it
        (it shone at the origin whatever its rotation); with or without
        its shadow."""
        for cast_shadow in (True, False):
            spot = {"name": "スポット", "kind": "light",
                    "transform": {"position": [0, 3, 0], "rotation": [0, 0, math.sqrt(0.5), math.sqrt(0.5)], "scale": [1, 1, 1]},
                    "components": {"light": {"type": "spot", "intensity": 60, "distance": 20, "cast_shadow": cast_shadow}}}
            lit_document = {"objects": {"floor": box("床", (0, -0.1, 0), "#a0a0a0", (30, 0.2, 30)), "spot": spot},
                            "scene_presets": {}}
            _, _, _, _, lit = self.top_view(lit_document, 512, 512)
            _, _, _, _, dark = self.top_view({"objects": {"floor": lit_document["objects"]["floor"]}, "scene_presets": {}}, 512, 512)
            gain = {place: sum(lit(*place)) - sum(dark(*place)) for place in ((6, 0), (0, 0), (-6, 0), (0, 6))}
            self.assertGreater(gain[(6, 0)], 60, (cast_shadow, gain))
            for place in ((0, 0), (-6, 0), (0, 6)):
                self.assertLessEqual(gain[place], 3, (cast_shadow, place, gain))

    def test_a_model_is_captured_at_the_level_its_camera_sees_it_at(self):
        near, far = self.tower["id"], self.far_tower["id"]
        document = {
            "objects": {"tower": {"name": "塔", "kind": "mesh",
                                  "transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
                                  "components": {"model": {"asset_id": near}}}},
            "model_lod_sets": {near: [{"asset_id": far, "switch_below_screen_height": 0.2}]},
            "scene_presets": {},
        }
        # A 10° view: at 10 the cube covers about 0.57 of the height, at 40 about 0.14.
        for distance, want in ((10, "near"), (40, "far")):
            camera = {"projection": "perspective", "fov": 10, "position": [0, 0, distance], "target": [0, 0, 0]}
            r, result, png = self.capture(256, 256, document, camera=camera, assets={near: self.tower, far: self.far_tower})
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            self.assertIs(result["ok"], True, result)
            w, h, channels, rows = png_size_and_pixels(png)
            red, green, blue = rows[h // 2][w // 2 * channels:w // 2 * channels + 3]
            if want == "near":
                self.assertGreater(green, max(red, blue) + 40, (distance, red, green, blue))
            else:
                self.assertGreater(min(red, blue), green + 40, (distance, red, green, blue))

    def test_refused_job_and_the_watchdog(self):
        r, result, _ = self.capture(255, 256, box_scene())
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.decode(), "画像確認のサイズまたは下書きが一致しません。\n")
        self.assertIsNone(result)
        # The page's own check of the job id: the refusal is the job's result.
        r, result, _ = self.capture(256, 256, box_scene(), job_id="bad.id")
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertEqual(result, {"error": "撮影リクエストを確認できません。", "ok": False})
        # The watchdog ends a capture whose page has not completed in time.
        r, result, _ = self.capture(256, 256, box_scene(), extra_env={"CORVALEN_TEST_CAPTURE_WATCHDOG_MS": "1"})
        self.assertEqual(r.returncode, 1)
        self.assertIsNone(result)


def configure(binary, display):
    global BINARY, DISPLAY
    BINARY, DISPLAY = binary, display


if __name__ == "__main__":
    sys.exit(run_gui_tests(configure, size="2304x2304x24"))
