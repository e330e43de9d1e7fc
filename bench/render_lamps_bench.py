"""render_scene of a floor lit by 150 point lamps against the same floor with
none: the real executable as an MCP server, the real capture process under
Xvfb (software GL), the render's whole round trip timed from the tool call
to its answer.

    python3 render_lamps_bench.py <corvalen-desktop> [--json-out <file>]

Both drafts are the lamp floor of the authored worlds (lamp_floor), with
and without its lamps, in one project; the two are rendered in turns,
ROUNDS times each, after one render of each that is not timed (the first
capture process of a run starts colder than the rest), and each side's
figure is the median of its rounds. Every round is printed.
"""

import copy
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
import window_bench  # noqa: E402
from window_bench import XvfbDisplay  # noqa: E402

sys.path.insert(0, os.path.join(window_bench.here, "..", "apps", "desktop", "tests", "capture"))
from test_capture_mcp import McpClient  # noqa: E402
from authored_worlds import lamp_floor  # noqa: E402

ROUNDS = 7


def environment(display, home):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "WAYLAND", "CORVALEN_"))}
    env.update({"DISPLAY": display.display, "HOME": home, "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1",
                "XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_DATA_HOME": os.path.join(home, "data"),
                "XDG_CACHE_HOME": os.path.join(home, "cache"), "XDG_RUNTIME_DIR": os.path.join(home, "runtime")})
    for sub in ("config", "data", "cache", "runtime"):
        os.makedirs(os.path.join(home, sub), mode=0o700, exist_ok=True)
    return env


def floor_draft(client, draft_id, lamps):
    """The draft made the lamp floor (with or without its lamps); answers its revision."""
    draft = client.ok("get_draft", {"draft_id": draft_id})["structuredContent"]["result"]
    document = copy.deepcopy(draft["document"])
    lamp_floor(document, lamps)
    saved = client.ok("save_draft", {"draft_id": draft_id, "operation_id": f"floor-{lamps}", "mode": "update",
                                     "expected_draft_revision": draft["draft_revision"], "document": document})
    return saved["structuredContent"]["result"]["draft_revision"]


def render(client, draft_id, revision):
    """Milliseconds of one render_scene of the draft."""
    start = time.perf_counter()
    result = client.tool("render_scene", {"draft_id": draft_id, "draft_revision": revision})
    took = (time.perf_counter() - start) * 1000
    if result.get("isError"):
        raise RuntimeError(f"render_scene: {result['structuredContent']['error']}")
    return took


def measure(binary, home):
    workspace = os.path.join(home, "ws")
    os.makedirs(workspace)
    with XvfbDisplay() as display, open(os.path.join(home, "server.log"), "wb") as log:
        client = McpClient(binary, workspace, environment(display, home), log)
        try:
            client.send("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                       "clientInfo": {"name": "render-lamps-bench", "version": "1"}})
            client.send("notifications/initialized", notify=True)
            client.ok("create_project", {"relative_path": "world", "name": "灯りの床"})
            lit_id = client.ok("get_project", {})["structuredContent"]["result"]["project"]["drafts"][0]["id"]
            dark_id = client.ok("create_draft", {"name": "灯りのない床", "operation_id": "dark-floor"})[
                "structuredContent"]["result"]["id"]
            sides = {"BM_RenderFloor150Lamps": (lit_id, floor_draft(client, lit_id, True)),
                     "BM_RenderFloorNoLamps": (dark_id, floor_draft(client, dark_id, False))}
            for draft_id, revision in sides.values():
                render(client, draft_id, revision)
            rounds = {name: [] for name in sides}
            for _ in range(ROUNDS):
                for name, (draft_id, revision) in sides.items():
                    rounds[name].append(render(client, draft_id, revision))
        finally:
            client.close()
    for name, times in rounds.items():
        print(f"{name}: " + ", ".join(f"{t:.0f}" for t in times) + " ms")
    return {name: statistics.median(times) for name, times in rounds.items()}


def main():
    parsed = window_bench.command_line(__doc__, 1)
    if parsed is None:
        return 2
    (binary,), json_out = parsed
    home = tempfile.mkdtemp(prefix="corvalen-render-lamps-")
    try:
        figures = measure(binary, home)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    for name, ms in figures.items():
        print(f"{name}: {ms:.1f} ms")
    if json_out:
        window_bench.write_figures(json_out, figures)
    return 0


if __name__ == "__main__":
    window_bench.run(main, "render_lamps_bench")
