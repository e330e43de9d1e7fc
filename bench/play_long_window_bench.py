"""The page's resident memory over a long trial play in the real window
under Xvfb: what the WebKit web process holds after fifteen minutes of
play against what it held after one.

    python3 play_long_window_bench.py <corvalen-desktop> [--json-out <file>]

The world is the mixed world of authored_worlds.py (9,554 objects of every
kind: groups three deep, models with a farther level, areas with gimmicks,
a gate's timeline that keeps running, 500 dynamic bodies that fall and
settle, the usable crate just ahead of the author). For PLAY_S seconds the
author plays as one does: every CYCLE_S seconds a walk to one side and
back, the crate used (E) when the prompt offers it and a chat line sent.
The resident memory (VmRSS, from /proc) of the window's WebKit web
processes is read before the play, ONE_MINUTE_S after it started and at
its end, and once more AFTER_STOP_S after the page has given back what
the play took (its view and session collected: the body's
data-play-released).

Targets: after fifteen minutes at most 1.3 times after one (the pair
page-memory-long-play of `make bench`); a page that keeps what each answer
brought (views, logs, geometries, listeners) grows with every answer of
the play, whatever the world holds. After the play has stopped at most
1.4 times before it started (page-memory-after-play): the page that went
back to the editor kept what the play had built until something else made
the collector run; what a first play leaves for good (the graphics
stack's and the physics engine's own, some 150 MB) is within the bound.

With --json-out, the figures (megabytes) are also written to <file> in
Google Benchmark's JSON form.

Exits non-zero when a measurement fails (not when the target is missed).
"""

import os
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
from window_bench import command_line, run, web_process_rss_mb, window_with_draft, write_figures  # noqa: E402
import authored_worlds  # noqa: E402  (beside the window test harness, on the path window_bench sets)

PLAY_S = 15 * 60
ONE_MINUTE_S = 60
CYCLE_S = 5
WALK_S = 1.0
# After the page has given the play back, the time the allocators are
# given to return the pages freed.
AFTER_STOP_S = 10


KEY = """
const [type, code] = arguments;
window.dispatchEvent(new KeyboardEvent(type, { code, bubbles: true }));
"""

# E when the prompt offers the crate; a chat line.
USE_AND_CHAT = """
const [crate, line] = arguments;
const key = (type) => window.dispatchEvent(new KeyboardEvent(type, { code: "KeyE", bubbles: true }));
const used = document.getElementById("play-object-prompt")?.dataset.target === crate;
if (used) { key("keydown"); key("keyup"); }
const input = document.getElementById("play-chat-input");
if (input) { input.value = line; document.getElementById("play-chat-send").click(); }
return used;
"""


def play_cycle(app, cycle):
    side = "KeyA" if cycle % 2 == 0 else "KeyD"
    back = "KeyD" if side == "KeyA" else "KeyA"
    for code in (side, back):
        app.execute(KEY, "keydown", code)
        time.sleep(WALK_S)
        app.execute(KEY, "keyup", code)
    return app.execute(USE_AND_CHAT, authored_worlds.CRATE, f"こんにちは {cycle}")


def figures(binary):
    ready = "document.querySelector('.viewport')?.dataset.state === 'ready'"
    objects = authored_worlds.MIXED_WORLD_OBJECTS
    with window_with_draft(binary, "corvalen-play-long-bench-", None, ready, timeout=240,
                           prepare=authored_worlds.prepare_mixed_world) as (app, _):
        before = web_process_rss_mb(app)
        app.execute("document.getElementById('play-start').click()")
        started = time.monotonic()
        app.wait_for("return document.getElementById('play')?.dataset.state === 'playing'", 240)
        app.wait_for(f"return Number(document.querySelector('.play-viewport')?.dataset.nodes) >= {objects - 1}", 240)
        one_minute = None
        cycles = uses = 0
        while time.monotonic() - started < PLAY_S:
            cycle_from = time.monotonic()
            uses += bool(play_cycle(app, cycles))
            cycles += 1
            if one_minute is None and time.monotonic() - started >= ONE_MINUTE_S:
                one_minute = web_process_rss_mb(app)
            time.sleep(max(0.0, CYCLE_S - (time.monotonic() - cycle_from)))
        fifteen = web_process_rss_mb(app)
        if app.execute("return document.getElementById('play')?.dataset.state") != "playing":
            raise RuntimeError("the play did not last: " + str(app.execute(
                "return document.getElementById('play')?.textContent.slice(0, 400)")))
        app.execute("document.getElementById('play-stop').click()")
        app.wait_for("return !document.getElementById('play')", 120)
        app.wait_for("return ['true', 'false'].includes(document.body.dataset.playReleased)", 120)
        released = app.execute("return document.body.dataset.playReleased") == "true"
        time.sleep(AFTER_STOP_S)
        stopped = web_process_rss_mb(app)
    return before, one_minute, fifteen, stopped, released, cycles, uses


def main():
    parsed = command_line(__doc__, 1)
    if parsed is None:
        return 2
    (binary,), json_out = parsed
    before, one_minute, fifteen, stopped, released, cycles, uses = figures(binary)
    print(f"trial play window benchmark, the page's memory over {PLAY_S // 60} minutes on the mixed world "
          f"({cycles} walks and chat lines, {uses} uses)")
    print(f"  web process resident: {before:8.1f} MB before the play, {one_minute:8.1f} MB after "
          f"{ONE_MINUTE_S} s, {fifteen:8.1f} MB after {PLAY_S // 60} minutes, {stopped:8.1f} MB after stopping")
    print(f"  ratio after {PLAY_S // 60} minutes / after one {fifteen / one_minute:8.2f} (target <= 1.3)")
    print(f"  ratio after stopping / before the play {stopped / before:8.2f} (target <= 1.4); the play's view and "
          f"session {'collected' if released else 'still held after stopping'}")
    if json_out:
        write_figures(json_out, {"BM_PageMemoryAfterOneMinute": one_minute,
                                 "BM_PageMemoryAfterFifteenMinutes": fifteen,
                                 "BM_PageMemoryBeforePlay": before,
                                 "BM_PageMemoryAfterStop": stopped})
    return 0


if __name__ == "__main__":
    run(main, "trial play window benchmark, the page's memory over a long play")
