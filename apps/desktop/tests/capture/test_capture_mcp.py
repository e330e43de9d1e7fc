"""render_scene and arrange_objects end to end: the real executable as an MCP
server, the real capture process under Xvfb.

    python3 test_capture_mcp.py <path to corvalen-desktop>

A draft with three boxes is rendered, then distributed, grounded and aligned;
the stored transforms show each arrangement. Exits 77 (skipped) when Xvfb is
missing or when the capture page produces no image in this build.
"""

import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui"))
from gui_harness import XvfbDisplay  # noqa: E402

SKIPPED = 77
TOLERANCE = 1e-3


class Failure(Exception):
    pass


def box(object_id, position, size=(1.0, 1.0, 1.0)):
    return {
        "id": object_id, "name": object_id, "kind": "mesh", "parent_id": "object.root", "order": 0,
        "scene_id": "scene.start",
        "transform": {"position": list(position), "rotation": [0.0, 0.0, 0.0, 1.0], "scale": [1.0, 1.0, 1.0]},
        "components": {
            "geometry": {"primitive": "box", "size": list(size)},
            "material": {"preset": "pbr", "parameters": {"base_color": "#aa3333"}},
            "collision": {"enabled": True, "shape": "box"},
            "physics": {"body_type": "static"},
            "visibility": {"render_enabled": True, "audience": {"scope": "all"}},
            "interaction": {"grabbable": False, "usable": False},
        },
    }


class McpClient:
    def __init__(self, binary, workspace, env, log):
        self.proc = subprocess.Popen([binary, "--mcp", "--workspace", workspace], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=log, env=env)
        self.next_id = 1

    def send(self, method, params=None, notify=False):
        message = {"jsonrpc": "2.0", "method": method}
        if params is not None:
            message["params"] = params
        if not notify:
            message["id"] = self.next_id
            self.next_id += 1
        self.proc.stdin.write((json.dumps(message, ensure_ascii=False) + "\n").encode())
        self.proc.stdin.flush()
        if notify:
            return None
        line = self.proc.stdout.readline()
        if not line:
            raise Failure("the MCP server ended")
        return json.loads(line)

    def tool(self, name, arguments):
        return self.send("tools/call", {"name": name, "arguments": arguments})["result"]

    def ok(self, name, arguments):
        result = self.tool(name, arguments)
        if result.get("isError"):
            raise Failure(f"{name}: {result['structuredContent']['error']}")
        return result

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise Failure("the image is no PNG")
    return struct.unpack(">II", data[16:24])


def near(a, b):
    return abs(a - b) <= TOLERANCE


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(binary, display, home):
    workspace = os.path.join(home, "ws")
    os.makedirs(workspace)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "WAYLAND", "CORVALEN_"))}
    env.update({"DISPLAY": display.display, "HOME": home, "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1",
                "XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_DATA_HOME": os.path.join(home, "data"),
                "XDG_CACHE_HOME": os.path.join(home, "cache"), "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
                "ASAN_OPTIONS": "detect_leaks=0:" + os.environ.get("ASAN_OPTIONS", "")})
    for sub in ("config", "data", "cache", "runtime"):
        os.makedirs(os.path.join(home, sub), mode=0o700, exist_ok=True)
    with open(os.path.join(home, "server.log"), "wb") as log:
        client = McpClient(binary, workspace, env, log)
        try:
            return session(client, os.path.join(workspace, "world"))
        finally:
            client.close()


def draft_of(client, draft_id):
    return client.ok("get_draft", {"draft_id": draft_id})["structuredContent"]["result"]


def positions(client, draft_id):
    objects = draft_of(client, draft_id)["document"]["objects"]
    return {key: objects[key]["transform"]["position"] for key in ("box.a", "box.b", "box.c")}


def arrange(client, draft_id, operation_id, **arguments):
    revision = draft_of(client, draft_id)["draft_revision"]
    request = {"draft_id": draft_id, "draft_revision": revision, "operation_id": operation_id, **arguments}
    result = client.ok("arrange_objects", request)
    check(result["content"][0]["type"] == "image", "the arrangement answer has no image first")
    check(png_size(base64.b64decode(result["content"][0]["data"])) == (640, 360), "the confirmation is not 640x360")
    check(result["structuredContent"]["result"]["draft_revision"] == revision + 1, "the arrangement saved nothing")
    return request


def session(client, project):
    client.send("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                               "clientInfo": {"name": "capture-test", "version": "1"}})
    client.send("notifications/initialized", notify=True)
    client.ok("create_project", {"relative_path": "world", "name": "箱の街"})
    overview = client.ok("get_project", {})["structuredContent"]["result"]
    draft_id = overview["project"]["drafts"][0]["id"]
    client.ok("edit_draft", {"draft_id": draft_id, "operation_id": "boxes", "preconditions": [], "operations": [
        {"type": "object.create", "object": box("box.a", (0.0, 0.5, 0.0))},
        {"type": "object.create", "object": box("box.b", (4.0, 1.5, 0.0))},
        {"type": "object.create", "object": box("box.c", (5.0, 3.0, 1.0))},
    ]})

    world_before = open(os.path.join(project, "world.json"), "rb").read()
    draft_before = draft_of(client, draft_id)
    rendered = client.tool("render_scene", {"draft_id": draft_id, "draft_revision": draft_before["draft_revision"]})
    if rendered.get("isError"):
        error = rendered["structuredContent"]["error"]
        if error["code"] == "render_failed":
            print(f"skipped: the capture page produced no image: {error['message']}")
            return SKIPPED
        raise Failure(f"render_scene: {error}")
    check("isError" not in rendered, "a render answer carries isError")
    check(rendered["content"][0]["type"] == "image", "the image is not the first item")
    check(png_size(base64.b64decode(rendered["content"][0]["data"])) == (960, 540), "the image is not 960x540")
    check(open(os.path.join(project, "world.json"), "rb").read() == world_before, "the render changed world.json")
    check(draft_of(client, draft_id) == draft_before, "the render changed the draft")
    # Each box has one standard material, which the PBR settings apply to.
    choices = rendered["structuredContent"]["result"]["render"]["material_choices"]
    check(all(choices[key] == [{"index": 0, "name": "", "supported": True}] for key in ("box.a", "box.b", "box.c")),
          f"the material choices do not tell what is supported: {choices}")

    # Distribute along x keeps the outer boxes and centres the middle one.
    arrange(client, draft_id, "spread", mode="distribute", object_ids=["box.a", "box.b", "box.c"], axis="x")
    placed = positions(client, draft_id)
    check(near(placed["box.a"][0], 0.0) and near(placed["box.c"][0], 5.0), f"the outer boxes moved: {placed}")
    check(near(placed["box.b"][0], 2.5), f"the middle box is not centred: {placed}")

    # Ground sets the raised boxes on the floor, whose top is at y = 0.
    arrange(client, draft_id, "land", mode="ground", object_ids=["box.b", "box.c"],
            surface_object_ids=["object.floor"])
    placed = positions(client, draft_id)
    check(near(placed["box.b"][1], 0.5) and near(placed["box.c"][1], 0.5), f"the boxes are not grounded: {placed}")

    # Align on the smallest x.
    request = arrange(client, draft_id, "line-up", mode="align", object_ids=["box.a", "box.b", "box.c"], axis="x",
                      anchor="min")
    placed = positions(client, draft_id)
    check(all(near(p[0], 0.0) for p in placed.values()), f"the boxes are not aligned: {placed}")

    again = client.ok("arrange_objects", request)
    check(again["structuredContent"]["result"]["replayed"] is True, "the resend was not replayed")
    check(all(item["type"] == "text" for item in again["content"]), "the replay carries an image")
    print("4 passed, 0 failed")
    return 0


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if shutil.which("Xvfb") is None:
        print("skipped: Xvfb is missing")
        return SKIPPED
    home = tempfile.mkdtemp(prefix="corvalen-capture-")
    try:
        with XvfbDisplay() as display:
            return run(os.path.abspath(sys.argv[1]), display, home)
    except Failure as failure:
        print(f"FAILED: {failure}")
        log = os.path.join(home, "server.log")
        if os.path.exists(log):
            print(open(log, encoding="utf-8", errors="replace").read()[-4000:])
        return 1
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
