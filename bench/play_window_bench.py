"""The trial play's frame time in the real window under Xvfb, set against the
editor's frame time on the same scene in the same run.

    python3 play_window_bench.py <corvalen-desktop> [--json-out <file>]

The scene is a new world's template with three boxes on its floor and a
crate that can be grabbed (eight objects). The editor is measured while its
camera orbits (it draws on demand, so an orbit step every 16 ms makes it
draw each frame); the play is measured while the author stands still, after
its quality has had time to settle to the machine (it then draws one sharp
frame and nothing new until something changes), while the author walks
from side to side, and then while the author carries the crate the same
way (a grab move as often as every frame): carrying against walking is what
carrying costs. Each figure is the mean interval between animation frames
over ten seconds. Target: the play at 30 frames a second or more, standing,
walking and carrying.

With --json-out, the figures are also written to <file> in Google
Benchmark's JSON form for the ratio table of `make bench`.

Exits non-zero when a measurement fails (not when a target is missed: the
figures are reported either way).
"""

import os
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
from window_bench import command_line, run, window_with_draft, write_figures  # noqa: E402

MEASURE_MS = 10_000
# Time the play is given to settle its quality before it is measured.
SETTLE_SECONDS = 8
TARGET_FPS = 30

def cpu_seconds(pids):
    """User and system time the processes have used so far."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            continue
    return total / os.sysconf("SC_CLK_TCK")


def measure(app):
    """(mean frame interval, CPU of the application's processes per frame), in ms."""
    pids = app._app_pids()
    before = cpu_seconds(pids)
    interval, frames = app.mean_frame_interval(MEASURE_MS)
    return interval, (cpu_seconds(pids) - before) * 1000 / max(1, frames)


def boxes(document):
    for i, (x, colour) in enumerate([(-2, "#d9823b"), (0, "#3bd982"), (2, "#3b82d9")]):
        document["objects"][f"object.bench{i}"] = {
            "id": f"object.bench{i}", "name": f"箱{i}", "kind": "mesh", "parent_id": "object.root",
            "scene_id": "scene.start",
            "transform": {"position": [x, 0.5, -1], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
            "components": {"geometry": {"primitive": "box", "size": [1, 1, 1]},
                           "material": {"preset": "pbr", "parameters": {"base_color": colour}}},
        }
    # Just ahead of where the author starts, (0, 0, 2) facing -z.
    document["objects"]["object.benchcrate"] = {
        "id": "object.benchcrate", "name": "木箱", "kind": "mesh", "parent_id": "object.root",
        "scene_id": "scene.start",
        "transform": {"position": [0, 0.3, 1], "rotation": [0, 0, 0, 1], "scale": [0.6, 0.6, 0.6]},
        "components": {"geometry": {"primitive": "box", "size": [1, 1, 1]},
                       "material": {"preset": "pbr", "parameters": {"base_color": "#a07030"}},
                       "interaction": {"grabbable": True}},
    }


# Strafes left, then right, for half the measurement each, from inside the
# page so that the measurement is not held up.
SWAY = """
const key = (type, code) => window.dispatchEvent(new KeyboardEvent(type, {code, bubbles: true}));
const half = arguments[0] / 2;
key('keydown', 'KeyA');
setTimeout(() => { key('keyup', 'KeyA'); key('keydown', 'KeyD'); }, half);
setTimeout(() => key('keyup', 'KeyD'), 2 * half);
"""


def figures(binary):
    ready = ("document.querySelectorAll('#tree li').length === 8 && "
             "document.querySelector('.viewport')?.dataset.state === 'ready'")
    with window_with_draft(binary, "corvalen-play-bench-", boxes, ready) as (app, _):
        app.start_orbit()
        editor = measure(app)
        app.stop_orbit()
        app.execute("document.getElementById('play-start').click()")
        app.wait_for("return document.getElementById('play')?.dataset.state === 'playing'", 120)
        time.sleep(SETTLE_SECONDS)
        play = measure(app)
        # Held still, the play draws one sharp frame and then nothing new:
        # what carrying adds is measured against walking the same way.
        app.execute(SWAY, MEASURE_MS)
        walking = measure(app)
        app.wait_for("return !!document.getElementById('play-object-grab')", 60)
        app.execute("window.dispatchEvent(new KeyboardEvent('keydown', {code: 'KeyG', bubbles: true}))")
        app.wait_for("return !!document.getElementById('play-object-place')", 60)
        requests = int(app.execute("return document.getElementById('play').dataset.requests"))
        app.execute(SWAY, MEASURE_MS)
        carrying = measure(app)
        sent = (int(app.execute("return document.getElementById('play').dataset.requests")) - requests) / (MEASURE_MS / 1000)
        size = app.execute("const c = document.querySelector('.play-viewport canvas');"
                           "return [c.clientWidth, c.clientHeight, c.width, c.height]")
        app.execute("document.getElementById('play-stop').click()")
        app.wait_for("return !document.getElementById('play')", 60)
    return editor, play, walking, carrying, sent, size


def main():
    parsed = command_line(__doc__, 1)
    if parsed is None:
        return 2
    (binary,), json_out = parsed
    (editor_ms, editor_cpu), (play_ms, play_cpu), (walk_ms, walk_cpu), (carry_ms, carry_cpu), sent, size = figures(binary)
    fps = 1000 / play_ms
    print("trial play window benchmark (mean frame interval over %d s; CPU of the application per frame)"
          % (MEASURE_MS // 1000))
    print(f"  editor, orbiting:   {editor_ms:8.1f} ms ({1000 / editor_ms:5.1f} frames/s), CPU {editor_cpu:6.1f} ms")
    print(f"  play, standing:     {play_ms:8.1f} ms ({fps:5.1f} frames/s, target >= {TARGET_FPS}), CPU {play_cpu:6.1f} ms; "
          f"canvas {size[0]}x{size[1]}, drawing buffer {size[2]}x{size[3]}")
    print(f"  play, walking:      {walk_ms:8.1f} ms ({1000 / walk_ms:5.1f} frames/s, target >= {TARGET_FPS}), "
          f"CPU {walk_cpu:6.1f} ms")
    print(f"  play, carrying:     {carry_ms:8.1f} ms ({1000 / carry_ms:5.1f} frames/s, target >= {TARGET_FPS}), "
          f"CPU {carry_cpu:6.1f} ms; {sent:.1f} requests/s")
    print(f"  ratio play / editor {play_ms / editor_ms:8.2f}")
    print(f"  ratio carrying / walking {carry_ms / walk_ms:8.2f}")
    if json_out:
        write_figures(json_out, {"BM_PlayFrameStanding": play_ms, "BM_EditorFrameOrbiting": editor_ms,
                                 "BM_PlayFrameCpu": play_cpu, "BM_EditorFrameCpu": editor_cpu,
                                 "BM_PlayFrameWalking": walk_ms, "BM_PlayFrameWalkingCpu": walk_cpu,
                                 "BM_PlayFrameCarrying": carry_ms, "BM_PlayFrameCarryingCpu": carry_cpu})
    return 0


if __name__ == "__main__":
    run(main, "trial play window benchmark")
