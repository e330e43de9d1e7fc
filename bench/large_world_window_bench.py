"""Drawing a large world in the real window under Xvfb: the trial play's
frame while the author's look turns on a world of 9,900 boxes against its
frame on the eight-object scene of play_window_bench.py, and the editor's
frame while its camera orbits the large world against the play's frame
there, all in one run and one window.

    python3 large_world_window_bench.py <corvalen-desktop> [--json-out <file>]

The large world is a new world's template with 9,900 small boxes (four
colours, two sizes) in a grid of 99 by 100 reaching 150 m ahead of where
the author starts. Both views draw a frame only when it shows something
new (the play held still draws one sharp frame and then none), so each is
measured in motion: the play while its look turns a little every 16 ms,
the editor while its camera orbits, each after its quality has had time to
settle to the machine. Each figure
is the mean interval between animation frames. Targets: the play on the
large world at most 1.5 times its frame on the eight objects, the editor
orbiting it at most 1.2 times the play there.

With --json-out, the figures are also written to <file> in Google
Benchmark's JSON form for the ratio table of `make bench`.

Exits non-zero when a measurement fails (not when a target is missed: the
figures are reported either way).
"""

import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
from play_window_bench import boxes  # noqa: E402
from window_bench import command_line, run, start_turning, stop_turning, window_with_draft, write_figures  # noqa: E402

MEASURE_MS = 8_000
SETTLE_SECONDS = 8
COLUMNS, ROWS = 99, 100
BOXES = COLUMNS * ROWS
COLOURS = ["#d9823b", "#3bd982", "#3b82d9", "#c8c8c8"]


def large_world(document):
    for i in range(BOXES):
        x, z = (i % COLUMNS) * 1.5 - 73.5, -(i // COLUMNS) * 1.5 - 3
        size = 0.5 if i % 3 else 0.8
        box = {
            "id": f"object.w{i:04d}", "name": f"object.w{i:04d}", "kind": "mesh", "parent_id": "object.root",
            "scene_id": "scene.start",
            "transform": {"position": [x, size / 2, z], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
            "components": {"geometry": {"primitive": "box", "size": [size, size, size]},
                           "material": {"preset": "pbr", "parameters": {"base_color": COLOURS[i % len(COLOURS)]}}},
        }
        document["objects"][box["id"]] = box


def viewport_ready(nodes):
    return (f"document.querySelector('.viewport')?.dataset.state === 'ready' && "
            f"Number(document.querySelector('.viewport').dataset.nodes) >= {nodes}")


def all_drawn(app, view, moving=False, timeout=300):
    """Waits until the view has drawn every material it shows: a view
    spreads the first draws of its materials (their shaders' compiles)
    over frames of their own, which under load can outlast the settling,
    and the figure is of the frames that follow, not of those compiles. A
    view in motion asks for its next frame at once, so there the last frame
    drawn must have left none waiting."""
    state = "!== 'pending'" if moving else "=== 'done'"
    app.wait_for(f"return document.querySelector({view!r})?.drawing {state}", timeout)


def play_turning(app, nodes):
    """The play's mean frame interval while its look turns, once settled,
    and its batches."""
    app.execute("document.getElementById('play-start').click()")
    app.wait_for("return document.getElementById('play')?.dataset.state === 'playing'", 300)
    app.wait_for(f"return Number(document.querySelector('.play-viewport')?.dataset.nodes) >= {nodes}", 300)
    all_drawn(app, ".play-viewport")
    start_turning(app)
    time.sleep(SETTLE_SECONDS)
    all_drawn(app, ".play-viewport", moving=True)
    ms, _ = app.mean_frame_interval(MEASURE_MS)
    stop_turning(app)
    batches = app.execute("return document.querySelector('.play-viewport').dataset.batches")
    app.execute("document.getElementById('play-stop').click()")
    app.wait_for("return !document.getElementById('play')", 120)
    return ms, batches


def editor_orbiting(app):
    all_drawn(app, ".viewport")
    app.start_orbit()
    time.sleep(SETTLE_SECONDS)
    all_drawn(app, ".viewport", moving=True)
    ms, _ = app.mean_frame_interval(MEASURE_MS)
    app.stop_orbit()
    return ms, app.execute("return document.querySelector('.viewport').dataset.batches")


def figures(binary):
    with window_with_draft(binary, "corvalen-large-world-bench-", boxes, viewport_ready(8)) as (app, base):
        eight, _ = play_turning(app, 8)

        # A draft of 9,900 objects takes the window a while to take in.
        def request(method, path, body=None):
            return app.invoke("desktop_request",
                              {"method": method, "path": path, **({"body": body} if body is not None else {})},
                              timeout=300)

        draft = request("GET", base)
        document = draft["document"]
        large_world(document)
        request("POST", base + "/save", {"mode": "update", "operation_id": "bench-save-large",
                                         "expected_draft_revision": draft["draft_revision"], "document": document})
        app.execute("document.getElementById('reload').click()")
        app.wait_for("return !document.getElementById('root').dataset.busy && " + viewport_ready(BOXES), 300)
        editor, editor_batches = editor_orbiting(app)
        play, play_batches = play_turning(app, BOXES)
    return eight, play, editor, editor_batches, play_batches


def main():
    parsed = command_line(__doc__, 1)
    if parsed is None:
        return 2
    (binary,), json_out = parsed
    eight, play, editor, editor_batches, play_batches = figures(binary)

    def line(label, ms, note=""):
        return f"  {label:<32}{ms:8.1f} ms ({1000 / ms:5.1f} frames/s){note}"

    print(f"large world window benchmark, {BOXES} boxes (mean frame interval over {MEASURE_MS // 1000} s)")
    print(line("play, eight objects:", eight))
    print(line(f"play, {BOXES} boxes:", play, f", {play_batches} instanced draws"))
    print(line(f"editor orbiting, {BOXES} boxes:", editor, f", {editor_batches} instanced draws"))
    print(f"  ratio play large / eight        {play / eight:8.2f} (target <= 1.5)")
    print(f"  ratio editor / play, large      {editor / play:8.2f} (target <= 1.2)")
    if json_out:
        write_figures(json_out, {"BM_PlayFrameEightObjects": eight, "BM_PlayFrame10kWorld": play,
                                 "BM_EditorFrameOrbiting10kWorld": editor})
    return 0


if __name__ == "__main__":
    run(main, "large world window benchmark")
