"""The trial play's frame time on a large scene in the real window under
Xvfb, set against the editor's frame time on the same scene in the same run.

    python3 play_crowd_window_bench.py <corvalen-desktop> [--json-out <file>]

The scene is a new world's template with 2,000 small boxes on its floor,
100 of them dynamic bodies dropped from above, so the play simulates them
and sends their moves. The editor is measured while its camera orbits (it
draws on demand, so an orbit step every 16 ms makes it draw each frame), the
play once every box is in its view, while the author's look turns a
little every 16 ms (held still it draws one sharp frame and then nothing
new); each figure is the mean interval
between animation frames over ten seconds, beside the requests the play
sent a second. Target: the editor orbiting at most 1.2 times the play's
frame (the pair editor-orbit-2000 of `make bench`); the figures also show
how the play holds up on a scene far larger than play_window_bench.py's
eight objects.

With --json-out, the figures are also written to <file> in Google
Benchmark's JSON form.

Exits non-zero when a measurement fails (not when the target is missed).
"""

import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
from window_bench import command_line, run, start_turning, stop_turning, window_with_draft, write_figures  # noqa: E402

MEASURE_MS = 10_000
BOXES = 2000
BODIES = 100


def crowd(document):
    for i in range(BOXES):
        x, z = (i % 50) * 1.5 - 37, (i // 50) * 1.5 - 60
        box = {
            "id": f"object.b{i:04d}", "name": f"object.b{i:04d}", "kind": "mesh", "parent_id": "object.root",
            "scene_id": "scene.start",
            "transform": {"position": [x, 3 if i < BODIES else 0.25, z], "rotation": [0, 0, 0, 1],
                          "scale": [1, 1, 1]},
            "components": {"geometry": {"primitive": "box", "size": [0.5, 0.5, 0.5]},
                           "material": {"preset": "pbr", "parameters": {"base_color": "#d9823b"}}},
        }
        if i < BODIES:
            box["components"]["physics"] = {"body_type": "dynamic"}
        document["objects"][box["id"]] = box


def figures(binary):
    ready = "document.querySelector('.viewport')?.dataset.state === 'ready'"
    with window_with_draft(binary, "corvalen-play-crowd-bench-", crowd, ready, timeout=120) as (app, _):
        app.start_orbit()
        editor_ms, _ = app.mean_frame_interval(MEASURE_MS)
        app.stop_orbit()
        app.execute("document.getElementById('play-start').click()")
        app.wait_for("return document.getElementById('play')?.dataset.state === 'playing'", 120)
        app.wait_for(f"return Number(document.querySelector('.play-viewport')?.dataset.nodes) >= {BOXES}", 120)
        before = int(app.execute("return +document.getElementById('play').dataset.requests"))
        # Held still the play draws nothing new: it is measured while the
        # author's look turns.
        start_turning(app)
        play_ms, _ = app.mean_frame_interval(MEASURE_MS)
        stop_turning(app)
        after = int(app.execute("return +document.getElementById('play').dataset.requests"))
        bodies = app.execute("return document.querySelector('.play-viewport').dataset.bodies")
        app.execute("document.getElementById('play-stop').click()")
        app.wait_for("return !document.getElementById('play')", 60)
    return editor_ms, play_ms, (after - before) / (MEASURE_MS / 1000), bodies


def main():
    parsed = command_line(__doc__, 1)
    if parsed is None:
        return 2
    (binary,), json_out = parsed
    editor_ms, play_ms, sent, bodies = figures(binary)
    print(f"trial play window benchmark, {BOXES} boxes, {BODIES} bodies (mean frame interval over "
          f"{MEASURE_MS // 1000} s)")
    print(f"  editor, orbiting:   {editor_ms:8.1f} ms ({1000 / editor_ms:5.1f} frames/s)")
    print(f"  play:               {play_ms:8.1f} ms ({1000 / play_ms:5.1f} frames/s), {sent:.1f} requests/s, "
          f"{bodies} bodies simulated")
    print(f"  ratio editor / play {editor_ms / play_ms:8.2f} (target <= 1.2)")
    if json_out:
        write_figures(json_out, {"BM_PlayFrameCrowd2000": play_ms, "BM_EditorFrameCrowd2000": editor_ms})
    return 0


if __name__ == "__main__":
    run(main, "trial play window benchmark, large scene")
