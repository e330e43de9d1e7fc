"""The trial play in the real window under Xvfb on the worlds an author
builds, each against its small world of the same kinds, in one run: what a
game master's gimmick, a play whose timeline keeps running and a grab cost
when the world is large.

    python3 play_worlds_window_bench.py <corvalen-desktop> [--json-out <file>]

On the mixed world of authored_worlds.py (9,554 objects: areas with
gimmicks, 500 bodies that fall and settle, a gate whose timeline runs for as
long as the play does, a banner the game master raises and lowers by hand)
and its small world (16 objects), once the bodies have settled and the play
has a chat and a gimmick log of some length (CHAT_LINES lines and USES uses
of the crate ahead, as a play some minutes old has):

  - the game master's 実行 of a manual gimmick, from the press until its
    line is in the gimmick log, the banner raised and lowered in turns so
    that every run shows or hides it, each pressed once the view has held
    still for a moment (median of RUNS), with the size of the run's answer;
  - presence while the gate's timeline runs: the author's look turning for
    TURN_MS, every presence sample's answer, its time from the request
    leaving until the answer was read and its size (medians).

On the harbour town of 150 lamps (9,497 objects) and the lit small world
(316 objects), whose grabbable crates are bodies: the author walks back to
a crate and grabs it once the view has held still for a moment, from G
until the prompt says it is held (median of GRABS, the crate put down and
come to rest between them).

With --json-out, the figures are also written to <file> in Google
Benchmark's JSON form for the ratio table of `make bench`, each under
BM_<figure>/<objects> (the sizes in bytes under the unit's name of
milliseconds).

Exits non-zero when a measurement fails (not when a target is missed: the
figures are reported either way).
"""

import statistics
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
from window_bench import UNTIL, WHEN_HOLDS, command_line, run, window_with_draft, write_figures  # noqa: E402
import authored_worlds  # noqa: E402  (beside the window test harness, on the path window_bench sets)
from play_large_window_bench import SETTLED, TIME_FETCH  # noqa: E402

RUNS = 9
GRABS = 7
TURN_MS = 8000
CHAT_LINES = 30
USES = 20
SETTLED_MS = 3000
SETTLE_WITHIN_S = 120

# The view held still for a while before a press, as a game master looks
# before pressing and an author before grabbing (the gate's wings stand
# still two seconds in four; a crate put down comes to rest): the sharp
# frame a view at rest draws is done with, and the press does not meet a
# large world's drawing of it on every core, which is the drawing's cost
# and not the press's. A line of the measuring scripts after UNTIL and
# `sleep`.
QUIET = """const resting = () => document.querySelector(".play-viewport")?.dataset.resting === "true";
const quiet = async () => {
  for (;;) {
    await until(resting, "the view at rest");
    await sleep(400);
    if (resting()) return;
  }
};
"""

# The play's state built up as some minutes of play leave it: chat lines
# sent from the chat box, the crate ahead used (each a line of the log).
FILL = """
const done = arguments[arguments.length - 1];
const [lines, uses, crate] = arguments;
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
""" + UNTIL + """const key = (type, code) => window.dispatchEvent(new KeyboardEvent(type, { code, bubbles: true }));
const chat = () => document.querySelectorAll("#play-chat-log li").length;
const log = () => document.getElementById("play-automation-log").textContent;
(async () => {
  for (let i = 0; i < lines; i++) {
    const before = chat();
    const input = document.getElementById("play-chat-input");
    input.value = "行" + (i + 1) + "：港の祭りはまだですか";
    document.getElementById("play-chat-send").click();
    await until(() => chat() > before || chat() >= 100, "the chat line");
  }
  await until(() => document.getElementById("play-object-prompt")?.dataset.target === crate, "the crate ahead");
  for (let i = 0; i < uses; i++) {
    const before = log();
    key("keydown", "KeyE");
    key("keyup", "KeyE");
    await until(() => log() !== before, "the use's line");
    await sleep(100);
  }
  return true;
})().then(done, (e) => done({ error: String(e) }));
"""

# The game master's runs, the banner raised and lowered in turns; then
# presence while the look turns and the gate's timeline runs.
MEASURE_MIXED = """
const done = arguments[arguments.length - 1];
const [runs, turnMs, raise, lower] = arguments;
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const log = () => document.getElementById("play-automation-log");
""" + WHEN_HOLDS + """const calls = (from, to, test) => window.__benchCalls.filter((c) => c.left >= from && c.left < to && test(c));
""" + UNTIL + QUIET + """(async () => {
  const run = [];
  const runBytes = [];
  for (let i = 0; i < runs; i++) {
    await quiet();
    const id = i % 2 === 0 ? raise : lower;
    const button = document.querySelector(`#play-manual-controls li[data-id="${id}"] [data-action=run-manual]`);
    if (!button) throw new Error("no 実行 for " + id);
    // Each run's line names its time, so the log's text changes with each.
    const before = log().textContent;
    const t = performance.now();
    button.click();
    const shown = await whenHolds(() => log().textContent !== before, "the run's line");
    run.push(shown - t);
    const sent = calls(t, shown, (c) => c.type === "automation.run" && c.read !== null);
    if (sent.length > 0) runBytes.push(sent[0].bytes);
  }
  // The look turned from side to side, a drag of the view every 16 ms.
  const c = document.querySelector(".play-viewport canvas");
  const r = c.getBoundingClientRect();
  const start = r.x + r.width / 2, y = r.y + r.height / 2;
  let x = start, step = 3;
  c.dispatchEvent(new PointerEvent("pointerdown", { clientX: x, clientY: y, bubbles: true }));
  const from = performance.now();
  const turning = setInterval(() => {
    if (Math.abs(x + step - start) > 150) step = -step;
    x += step;
    c.dispatchEvent(new PointerEvent("pointermove", { clientX: x, clientY: y, bubbles: true }));
  }, 16);
  await sleep(turnMs);
  clearInterval(turning);
  c.dispatchEvent(new PointerEvent("pointerup", { clientX: start, clientY: y, bubbles: true }));
  const to = performance.now();
  const presence = calls(from, to, (c) => c.path.endsWith("/preview/presence") && c.read !== null);
  const timelines = document.getElementById("play-automation-log").textContent.includes("タイムライン");
  return { run, runBytes, presence: presence.map((c) => c.read - c.left), presenceBytes: presence.map((c) => c.bytes),
           timelines };
})().then(done, (e) => done({ error: String(e) }));
"""

# The author walks back until a crate is offered, then grabs it, puts it
# down and waits for it to come to rest between grabs.
MEASURE_GRABS = """
const done = arguments[arguments.length - 1];
const [grabs] = arguments;
const key = (type, code) => window.dispatchEvent(new KeyboardEvent(type, { code, bubbles: true }));
const press = (code) => { key("keydown", code); key("keyup", code); };
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
""" + UNTIL + QUIET + WHEN_HOLDS + """const crate = () => (document.getElementById("play-object-prompt")?.dataset.target ?? "").startsWith("object.carry");
(async () => {
  key("keydown", "KeyS");
  await until(crate, "a crate within reach");
  key("keyup", "KeyS");
  await until(resting, "the view at rest");
  const grab = [];
  for (let i = 0; i < grabs; i++) {
    await quiet();
    await until(crate, "the crate within reach");
    const t = performance.now();
    press("KeyG");
    grab.push((await whenHolds(() => !!document.getElementById("play-object-place"), "the crate held")) - t);
    await sleep(300);
    press("KeyG");
    await until(() => !document.getElementById("play-object-place"), "the crate put down");
    await sleep(1000);
    await until(resting, "the crate at rest");
  }
  return { grab };
})().then(done, (e) => done({ error: String(e) }));
"""


def median(values):
    return statistics.median(values) if values else float("nan")


def measured(app, script, *args):
    result = app.execute_async(script, *args, timeout=900)
    if isinstance(result, dict) and "error" in result:
        raise RuntimeError(result["error"])
    return result


def start_play(app, objects):
    app.execute(TIME_FETCH)
    app.execute("document.getElementById('play-start').click()")
    app.wait_for("return document.getElementById('play')?.dataset.state === 'playing'", 240)
    app.wait_for(f"return Number(document.querySelector('.play-viewport')?.dataset.nodes) >= {objects - 1}", 240)


def stop_play(app):
    app.execute("document.getElementById('play-stop').click()")
    app.wait_for("return !document.getElementById('play')", 120)


def play_mixed(binary, objects, prepare):
    ready = "document.querySelector('.viewport')?.dataset.state === 'ready'"
    with window_with_draft(binary, "corvalen-play-worlds-bench-", None, ready, timeout=240, prepare=prepare) as (app, _):
        start_play(app, objects)
        app.wait_for(f"return (function () {{ {SETTLED} }})({SETTLED_MS})", SETTLE_WITHIN_S)
        measured(app, FILL, CHAT_LINES, USES, authored_worlds.CRATE)
        m = measured(app, MEASURE_MIXED, RUNS, TURN_MS, authored_worlds.MANUAL_GIMMICK,
                     authored_worlds.MANUAL_LOWER_GIMMICK)
        stop_play(app)
    if not m["timelines"]:
        raise RuntimeError("the gate's timeline did not run")
    return m


def play_lit(binary, objects, fill):
    ready = f"Number(document.querySelector('.viewport')?.dataset.nodes) >= {objects - 1}"
    with window_with_draft(binary, "corvalen-play-worlds-bench-", fill, ready, timeout=300) as (app, _):
        start_play(app, objects)
        m = measured(app, MEASURE_GRABS, GRABS)
        stop_play(app)
    return m


def main():
    parsed = command_line(__doc__, 1)
    if parsed is None:
        return 2
    (binary,), json_out = parsed
    small, mixed = authored_worlds.SMALL_MIXED_WORLD_OBJECTS, authored_worlds.MIXED_WORLD_OBJECTS
    lit_small, town = authored_worlds.LIT_SMALL_OBJECTS, authored_worlds.harbour_town_objects(150)
    worlds = {
        small: play_mixed(binary, small, authored_worlds.prepare_small_mixed_world),
        mixed: play_mixed(binary, mixed, authored_worlds.prepare_mixed_world),
    }
    grabs = {
        lit_small: play_lit(binary, lit_small, authored_worlds.lit_small),
        town: play_lit(binary, town, lambda document: authored_worlds.harbour_town(document, lights=150)),
    }
    print("trial play window benchmark on the authored worlds, each against its small world")
    figures = {}
    for objects, m in worlds.items():
        figures[f"BM_MixedManualRunToLogLine/{objects}"] = median(m["run"])
        figures[f"BM_MixedPresenceAnimating/{objects}"] = median(m["presence"])
        figures[f"BM_MixedPresenceAnimatingBytes/{objects}"] = median(m["presenceBytes"])
        print(f"  mixed {objects:5d} objects: 実行 to its log line {median(m['run']):7.1f} ms "
              f"(answer {median(m['runBytes']) / 1024:6.1f} KB; each {', '.join(f'{t:.0f}' for t in m['run'])}), "
              f"presence while the timeline runs {median(m['presence']):6.1f} ms, "
              f"{median(m['presenceBytes']) / 1024:6.2f} KB (worst {max(m['presence'], default=float('nan')):.0f} ms, "
              f"{max(m['presenceBytes'], default=0) / 1024:.1f} KB, {len(m['presence'])} samples)")
    for objects, m in grabs.items():
        figures[f"BM_LitGrabToHeld/{objects}"] = median(m["grab"])
        print(f"  lit   {objects:5d} objects: G to held {median(m['grab']):7.1f} ms "
              f"(each {', '.join(f'{t:.0f}' for t in m['grab'])})")
    if json_out:
        write_figures(json_out, figures)
    return 0


if __name__ == "__main__":
    run(main, "trial play window benchmark on the authored worlds")
