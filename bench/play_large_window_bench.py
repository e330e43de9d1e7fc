"""The trial play in the real window under Xvfb on a small world and on a
large one, in the same run: what the author waits for when the world is
large, and what its content costs beside its size.

    python3 play_large_window_bench.py <corvalen-desktop> [--json-out <file>]

Four worlds, each with a crate just ahead of where the author starts that
can be used (its gimmick adds 1 to a session variable) and grabbed:

  - the grid: a new world's template with the crate and boxes behind the
    author, 11 on the small world and 9,911 on the large one (16 and 9,916
    objects), the baseline of a world's size;
  - the mixed world of authored_worlds.py (9,554 objects of every kind: groups
    three deep, models with a farther level, areas with gimmicks, a gate's
    timeline that keeps running, 500 dynamic bodies that fall and settle)
    and its small world of one of each kind (16 objects), measured once the
    bodies have settled (the page has sent no physics update for a while):
    a body that lies still must cost an answer nothing.

On each, measured from inside the page, the page's own fetch timed:

  - a use: from E at the crate until its line is in the gimmick log
    (median of USES), with the size of the use's answer and the time from
    its request leaving until its answer was read (the host's part and the
    transport's, the page's own work after it);
  - a grab: from G at the crate until the prompt says it is held (median of
    GRABS, the crate put down again between them);
  - carrying: the crate carried from side to side for CARRY_MS, the grab
    moves whose answer reached the page, a second, and the size of their
    answers;
  - presence: the presence samples' answers while standing and while
    carrying (median and worst), so that a sample queued behind the moves
    shows.

With --json-out, the figures are also written to <file> in Google
Benchmark's JSON form for the ratio table of `make bench`: the grid's as
BM_<figure>/<objects>, the mixed worlds' as BM_Mixed<figure>/<objects>.

Exits non-zero when a measurement fails (not when a target is missed: the
figures are reported either way).
"""

import statistics
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
from window_bench import UNTIL, WHEN_HOLDS, command_line, run, window_with_draft, write_figures  # noqa: E402
import authored_worlds  # noqa: E402  (beside the window test harness, on the path window_bench sets)

USES = 7
GRABS = 9
CARRY_MS = 5000
STAND_MS = 3000
SMALL_BOXES = 11
LARGE_BOXES = 9911

CRATE = authored_worlds.CRATE
# The bodies have settled when the page has sent no physics update for this
# long; they fall for a few seconds.
SETTLED_MS = 3000
SETTLE_WITHIN_S = 120


def world(boxes):
    def fill(document):
        for i in range(boxes):
            x, z = (i % 100) * 1.5 - 74, 12 + (i // 100) * 1.5
            document["objects"][f"object.b{i:04d}"] = {
                "id": f"object.b{i:04d}", "name": f"箱{i}", "kind": "mesh", "parent_id": "object.root",
                "scene_id": "scene.start",
                "transform": {"position": [x, 0.25, z], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
                "components": {"geometry": {"primitive": "box", "size": [0.5, 0.5, 0.5]},
                               "material": {"preset": "pbr", "parameters": {"base_color": "#d9823b"}}},
            }
        # Just ahead of where the author starts, (0, 0, 2) facing -z: a crate
        # that is the button too, so that E and G both find it.
        document["objects"][CRATE] = {
            "id": CRATE, "name": "木箱", "kind": "mesh", "parent_id": "object.root", "scene_id": "scene.start",
            "transform": {"position": [0, 0.3, 1], "rotation": [0, 0, 0, 1], "scale": [0.6, 0.6, 0.6]},
            "components": {"geometry": {"primitive": "box", "size": [1, 1, 1]},
                           "material": {"preset": "pbr", "parameters": {"base_color": "#a07030"}},
                           "interaction": {"usable": True, "grabbable": True}},
        }
        document.setdefault("automations", {})["gimmick.count"] = {
            "id": "gimmick.count", "title": "ボタンで数える", "enabled": True,
            "trigger": {"type": "interaction.used", "object_id": CRATE},
            "actions": [{"type": "state.increment", "scope": "session", "key": "回数", "value": 1}],
            "capabilities": {"actions": ["state.increment"], "objects": [CRATE]},
        }
        features = document.setdefault("feature_declarations", [])
        for feature in ("state.session", "material.preset"):
            if feature not in features:
                features.append(feature)
        features.sort()
    return fill


# The page's fetch, timed: every call of the bridge with the local API path
# it names, the type of the command it sends, when it left and when its
# answer was read.
TIME_FETCH = """
if (!window.__benchCalls) {
  window.__benchCalls = [];
  const sent = window.fetch;
  window.fetch = function (url, init) {
    let call = {};
    try { call = JSON.parse(init.body); } catch (e) { /* not a bridge call */ }
    const record = { path: String(call.path || ""), type: call.body && call.body.type, left: performance.now(),
                     read: null, bytes: 0 };
    window.__benchCalls.push(record);
    return sent.call(this, url, init).then((response) => {
      const text = response.text.bind(response);
      response.text = async () => {
        const t = await text();
        record.read = performance.now();
        record.bytes = t.length;
        return t;
      };
      return response;
    });
  };
}
"""

# Each step from inside the page, so that the driver's round trips do not
# count: uses, grabs, standing, then carrying from side to side.
MEASURE = """
const done = arguments[arguments.length - 1];
const [uses, grabs, standMs, carryMs, crate] = arguments;
const key = (type, code) => window.dispatchEvent(new KeyboardEvent(type, { code, bubbles: true }));
const press = (code) => { key("keydown", code); key("keyup", code); };
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
""" + UNTIL + """const prompt = () => document.getElementById("play-object-prompt");
const log = () => document.getElementById("play-automation-log");
""" + WHEN_HOLDS + """const calls = (from, to, test) => window.__benchCalls.filter((c) => c.left >= from && c.left < to && test(c));
const presence = (c) => c.path.endsWith("/preview/presence") && c.read !== null;
const answered = (list) => list.map((c) => c.read - c.left);
(async () => {
  await until(() => prompt()?.dataset.target === crate, "the crate ahead");
  const use = [];
  const useBytes = [];
  const useAnswer = [];
  for (let i = 0; i < uses; i++) {
    // Each run's line names its time, so the log's text changes with each.
    const before = log().textContent;
    const t = performance.now();
    press("KeyE");
    const shown = await whenHolds(() => log().textContent !== before, "the use's line");
    use.push(shown - t);
    const sentUse = calls(t, shown, (c) => c.type === "interaction.use" && c.read !== null);
    if (sentUse.length > 0) {
      useBytes.push(sentUse[0].bytes);
      useAnswer.push(sentUse[0].read - sentUse[0].left);
    }
    await sleep(150);
  }
  const standFrom = performance.now();
  await sleep(standMs);
  const standing = answered(calls(standFrom, performance.now(), presence));
  const grab = [];
  for (let i = 0; i < grabs; i++) {
    const t = performance.now();
    press("KeyG");
    grab.push((await whenHolds(() => !!document.getElementById("play-object-place"), "the crate held")) - t);
    if (i + 1 < grabs) {
      press("KeyG");
      await until(() => !document.getElementById("play-object-place"), "the crate put down");
      await sleep(300);
    }
  }
  // Carried to one side and back, the author strafing.
  const carryFrom = performance.now();
  key("keydown", "KeyA");
  await sleep(carryMs / 2);
  key("keyup", "KeyA");
  key("keydown", "KeyD");
  await sleep(carryMs / 2);
  key("keyup", "KeyD");
  const carryTo = performance.now();
  const moves = calls(carryFrom, carryTo, (c) => c.type === "object.grab_move" && c.read !== null && c.read <= carryTo);
  const carrying = answered(calls(carryFrom, carryTo, presence));
  const moveAnswers = answered(moves);
  const carried = calls(carryFrom, carryTo, presence);
  return { use, useBytes, useAnswer, grab, moves: moves.length / ((carryTo - carryFrom) / 1000), moveAnswers,
           moveBytes: moves.map((c) => c.bytes), presenceBytes: carried.map((c) => c.bytes), standing, carrying };
})().then(done, (e) => done({ error: String(e) }));
"""


def median(values):
    return statistics.median(values) if values else float("nan")


# Whether the page, having sent physics updates as its bodies fell, has
# sent none for `quiet` ms.
SETTLED = """
const quiet = arguments[0];
const updates = window.__benchCalls.filter((c) => c.path.endsWith("/preview/physics-update"));
return updates.length > 0 && performance.now() - updates[updates.length - 1].left >= quiet;
"""


def play(binary, objects, fill=None, prepare=None, settle=False):
    ready = "document.querySelector('.viewport')?.dataset.state === 'ready'"
    with window_with_draft(binary, "corvalen-play-large-bench-", fill, ready, timeout=240, prepare=prepare) as (app, _):
        app.execute(TIME_FETCH)
        app.execute("document.getElementById('play-start').click()")
        app.wait_for("return document.getElementById('play')?.dataset.state === 'playing'", 240)
        app.wait_for(f"return Number(document.querySelector('.play-viewport')?.dataset.nodes) >= {objects - 1}", 240)
        if settle:
            app.wait_for(f"return (function () {{ {SETTLED} }})({SETTLED_MS})", SETTLE_WITHIN_S)
        measured = app.execute_async(MEASURE, USES, GRABS, STAND_MS, CARRY_MS, CRATE, timeout=600)
        if isinstance(measured, dict) and "error" in measured:
            raise RuntimeError(measured["error"])
        app.execute("document.getElementById('play-stop').click()")
        app.wait_for("return !document.getElementById('play')", 120)
    return measured


def report(name, objects, m, figures):
    use, grab = median(m["use"]), median(m["grab"])
    standing, carrying = median(m["standing"]), median(m["carrying"])
    worst = max(m["carrying"], default=float("nan"))
    print(f"  {name} {objects:5d} objects: E to its log line {use:8.1f} ms (answer {median(m['useBytes']) / 1024:8.1f} KB, "
          f"read {median(m['useAnswer']):6.1f} ms after it left), G to held {grab:8.1f} ms, "
          f"{m['moves']:5.1f} grab moves a second (answered in {median(m['moveAnswers']):6.1f} ms, "
          f"{median(m['moveBytes']) / 1024:6.1f} KB)")
    print(f"                 presence answered in {standing:6.1f} ms standing, {carrying:6.1f} ms carrying "
          f"(worst {worst:6.1f} ms, {len(m['carrying'])} samples, {median(m['presenceBytes']) / 1024:6.1f} KB)")
    prefix = "BM_Mixed" if name == "mixed" else "BM_"
    figures[f"{prefix}UseToLogLine/{objects}"] = use
    figures[f"{prefix}GrabToHeld/{objects}"] = grab
    figures[f"{prefix}GrabMovesASecond/{objects}"] = m["moves"]
    figures[f"{prefix}PresenceStanding/{objects}"] = standing
    figures[f"{prefix}PresenceCarrying/{objects}"] = carrying


def main():
    parsed = command_line(__doc__, 1)
    if parsed is None:
        return 2
    (binary,), json_out = parsed
    worlds = [
        ("grid ", 5 + SMALL_BOXES, play(binary, 5 + SMALL_BOXES, fill=world(SMALL_BOXES))),
        ("grid ", 5 + LARGE_BOXES, play(binary, 5 + LARGE_BOXES, fill=world(LARGE_BOXES))),
        ("mixed", authored_worlds.SMALL_MIXED_WORLD_OBJECTS,
         play(binary, authored_worlds.SMALL_MIXED_WORLD_OBJECTS, prepare=authored_worlds.prepare_small_mixed_world,
              settle=True)),
        ("mixed", authored_worlds.MIXED_WORLD_OBJECTS,
         play(binary, authored_worlds.MIXED_WORLD_OBJECTS, prepare=authored_worlds.prepare_mixed_world, settle=True)),
    ]
    print("trial play window benchmark, small and large worlds in one run")
    figures = {}
    for name, objects, m in worlds:
        report(name.strip(), objects, m, figures)
    if json_out:
        write_figures(json_out, figures)
    return 0


if __name__ == "__main__":
    run(main, "trial play window benchmark, small and large worlds")
