"""The author's everyday edits in the real window under Xvfb, on worlds as
authors build them, each timed in the page from the key (or the click) to
the change shown:

- a rename typed in the inspector, a move typed in a position field and an
  undo (Ctrl+Z) of each, on the lit harbour town (9,497 objects) against
  the small town of the same form (324 objects): each at most 3 times;
- a copy (複製) of a ship of 298 objects and its undo on the fleet (14
  ships, 4,525 objects) against the same on the harbour with one ship (651
  objects): each at most 2 times.

    python3 editor_acts_window_bench.py <corvalen-desktop> [--json-out <file>]

The worlds are `harbour_town`, `small_town`, `fleet` and `one_ship` of
apps/desktop/tests/gui/authored_worlds.py, shown in turns in one window
(three rounds of each pair, each world saved as the draft and read again
before its round), so that a spike of the machine's load falls on one round
of a side, not on the side; each figure is the median of every edit of its
kind. An edit counts as shown once the page is idle with the viewport
ready, the tree and the inspector showing it (a rename: the tree row's
text and the name field; a move: the field and the object's node; a copy:
its rows and nodes, the copy selected), and one more frame has been drawn.

Beside each figure the script prints the time the page waited on the
native side for that edit (the local API's commands and reads through
desktop_request, their medians), so what the host costs and what the page
costs can be told apart.

With --json-out, the figures are also written to <file> in Google
Benchmark's JSON form for the ratio table of `make bench`.

Exits non-zero when a measurement fails (not when a target is missed: the
figures are reported either way).
"""

import copy
import json
import statistics
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
from window_bench import command_line, run, window_with_draft, write_figures  # noqa: E402
from authored_worlds import (FLEET_SHIPS, SHIP, SHIP_OBJECTS, fleet, harbour_objects, harbour_town,  # noqa: E402
                             harbour_town_objects, one_ship, small_town, SMALL_TOWN_OBJECTS)

ROUNDS = 3
# Each round of a town: this many renames and as many moves, each followed
# by its undo.
EDITS = 4
# Each round of a harbour with ships: this many copies, each undone.
COPIES = 2
# The object the town rounds edit: in both towns, ahead of the author.
EDITED = "object.bell"
ENTER = "\ue007"
CONTROL = "\ue009"
TIMEOUT = 300

TOWN_OBJECTS = harbour_town_objects(150)
FLEET_OBJECTS = harbour_objects(FLEET_SHIPS)
ONE_SHIP_OBJECTS = harbour_objects(1)

# Installed once: notes the time of the key (Enter, Ctrl+Z) that starts
# the armed edit, and the spans of the page's calls of the local API while
# it is armed (the shell's bridge fetches its scheme through the page's
# fetch).
PAGE_HOOKS = """
if (!window.__bench) {
  const bench = window.__bench = {start: null, armed: false, calls: []};
  document.addEventListener('keydown', (e) => {
    if (bench.armed && bench.start === null && (e.key === 'Enter' || (e.ctrlKey && e.key.toLowerCase() === 'z'))) {
      bench.start = performance.now();
    }
  }, true);
  const fetched = window.fetch.bind(window);
  window.fetch = async (url, init) => {
    const t = performance.now();
    try {
      return await fetched(url, init);
    } finally {
      if (bench.armed && String(url).startsWith('ipc://localhost/desktop_request')) bench.calls.push([t, performance.now()]);
    }
  };
}
"""

ARM = "window.__bench.start = null; window.__bench.armed = true; window.__bench.calls = [];"

# Waits (each animation frame) until the armed edit shows: the page idle,
# the viewport ready and `check` true; then one more frame. Gives
# [milliseconds from the key to the frame, milliseconds in desktop_request].
SHOWN = """
const done = arguments[arguments.length - 1];
const check = () => { CHECK };
const bench = window.__bench;
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
const root = document.getElementById('root');
const view = document.querySelector('.viewport');
(async () => {
  const deadline = performance.now() + 240000;
  for (;;) {
    await frame();
    if (bench.start !== null && !root.dataset.busy && view.dataset.state === 'ready' && check()) break;
    if (performance.now() > deadline) throw new Error('the edit never showed');
  }
  await frame();
  bench.armed = false;
  // The local API's time: its calls since the key, as the page waited on
  // them (overlapping calls counted once).
  let host = 0, reached = bench.start;
  for (const [from, to] of bench.calls) {
    const start = Math.max(from, reached);
    if (to > start) host += to - start;
    reached = Math.max(reached, to);
  }
  const message = document.getElementById('message');
  if (message.dataset.kind === 'error') throw new Error(message.textContent);
  return [performance.now() - bench.start, host];
})().then(done, (e) => done({error: String(e)}));
"""


def shown(app, check):
    result = app.execute_async(SHOWN.replace("CHECK", check), timeout=TIMEOUT)
    if isinstance(result, dict) and "error" in result:
        raise RuntimeError(result["error"])
    return result


def keys(app, actions):
    app._value("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
    app._value("DELETE", "/actions")


def press(*values):
    out = []
    for v in values:
        out += [{"type": "keyDown", "value": v}, {"type": "keyUp", "value": v}]
    return out


def chord(key):
    return [{"type": "keyDown", "value": CONTROL}, {"type": "keyDown", "value": key},
            {"type": "keyUp", "value": key}, {"type": "keyUp", "value": CONTROL}]


def settle(app):
    app.wait_for("return !document.getElementById('root').dataset.busy && "
                 "document.querySelector('.viewport')?.dataset.state === 'ready'", TIMEOUT)


def select(app, object_id):
    app.execute("document.querySelector(`#tree li[data-id=\"${arguments[0]}\"]`).click()", object_id)
    app.wait_for("return document.querySelector('.object-id')?.title === arguments[0] && "
                 "document.querySelector('.viewport').dataset.selection !== 'none'", TIMEOUT, object_id)


def typed_edit(app, field, text):
    """`text` typed into the inspector's field `field` over what it shows,
    then Enter: the time from Enter until the edit shows."""
    app.execute("const f = document.getElementById(arguments[0]); f.focus(); f.select();", field)
    keys(app, press(*text))
    app.execute(ARM)
    keys(app, press(ENTER))


def undo(app):
    app.execute("document.activeElement?.blur()")
    app.execute(ARM)
    keys(app, chord("z"))


def town_round(app, times):
    """EDITS renames and moves of EDITED, each undone; their times and the
    host's."""
    select(app, EDITED)
    original_name = app.execute("return document.getElementById('inspector-name').value")
    original_x = app.execute("return document.getElementById('position-x').value")
    row = f"document.querySelector('#tree li[data-id=\"{EDITED}\"] .name')?.textContent"
    for i in range(EDITS):
        name = f"鐘{i}"
        typed_edit(app, "inspector-name", name)
        times["rename"].append(shown(app, f"return {row} === {json.dumps(name)} && "
                                          f"document.getElementById('inspector-name').value === {json.dumps(name)}"))
        undo(app)
        times["undo"].append(shown(app, f"return {row} === {json.dumps(original_name)} && "
                                        f"document.getElementById('inspector-name').value === "
                                        f"{json.dumps(original_name)}"))
        x = f"{i + 1}.25"
        typed_edit(app, "position-x", x)
        times["move"].append(shown(app, f"return document.getElementById('position-x').value === '{x}' && "
                                        "!document.getElementById('undo').disabled"))
        undo(app)
        times["undo"].append(shown(app, "return document.getElementById('position-x').value === "
                                        f"{json.dumps(original_x)}"))


def ship_round(app, objects, times):
    """COPIES copies of the first ship, each undone; their times and the
    host's."""
    rows = "document.querySelectorAll('#tree li').length"
    nodes = "Number(document.querySelector('.viewport').dataset.nodes)"
    before_rows = app.execute(f"return {rows}")
    before_nodes = app.execute(f"return {nodes}")
    for _ in range(COPIES):
        select(app, SHIP)
        app.execute(ARM + "window.__bench.start = performance.now(); document.getElementById('duplicate').click()")
        times["duplicate"].append(shown(app, f"return {rows} === {before_rows + SHIP_OBJECTS} && "
                                             f"{nodes} === {before_nodes + SHIP_OBJECTS} && "
                                             "document.querySelector('#tree li.selected')?.dataset.id !== "
                                             f"{json.dumps(SHIP)} && document.querySelector('#tree li.selected')"))
        undo(app)
        times["undo"].append(shown(app, f"return {rows} === {before_rows} && {nodes} === {before_nodes}"))
    objects_now = app.execute("return Object.keys(window.__CORVALEN_TEST_HOOKS__.shownDraft().document.objects).length")
    if objects_now != objects:
        raise RuntimeError(f"the draft holds {objects_now} objects after the copies were undone, not {objects}")


def figures(binary):
    template = {}

    def first(document):
        template.update(copy.deepcopy(document))
        small_town(document)

    worlds = {"small_town": (small_town, SMALL_TOWN_OBJECTS), "harbour_town": (harbour_town, TOWN_OBJECTS),
              "one_ship": (one_ship, ONE_SHIP_OBJECTS), "fleet": (fleet, FLEET_OBJECTS)}
    times = {name: {"rename": [], "move": [], "undo": [], "duplicate": []} for name in worlds}
    ready = f"document.querySelector('.viewport')?.dataset.state === 'ready' && " \
            f"Number(document.querySelector('.viewport').dataset.nodes) >= {SMALL_TOWN_OBJECTS - 1}"
    with window_with_draft(binary, "corvalen-editor-acts-bench-", first, ready, timeout=TIMEOUT) as (app, base):
        app.execute(PAGE_HOOKS)
        saves = [0]

        def show(name):
            fill, objects = worlds[name]
            draft = app.invoke("desktop_request", {"method": "GET", "path": base}, timeout=TIMEOUT)
            document = copy.deepcopy(template)
            fill(document)
            saves[0] += 1
            app.invoke("desktop_request", {"method": "POST", "path": base + "/save", "body": {
                "mode": "update", "operation_id": f"bench-save-{saves[0]}",
                "expected_draft_revision": draft["draft_revision"], "document": document}}, timeout=TIMEOUT)
            app.execute("document.getElementById('reload').click()")
            app.wait_for("return !document.getElementById('root').dataset.busy && "
                         "document.querySelector('.viewport')?.dataset.state === 'ready' && "
                         "Object.keys(window.__CORVALEN_TEST_HOOKS__.shownDraft().document.objects).length === "
                         f"{objects}", TIMEOUT)
            settle(app)

        for _ in range(ROUNDS):
            for name in ("small_town", "harbour_town"):
                show(name)
                town_round(app, times[name])
            for name in ("one_ship", "fleet"):
                show(name)
                ship_round(app, worlds[name][1], times[name])
    return times


def median(samples, part=0):
    return statistics.median(s[part] for s in samples)


def main():
    parsed = command_line(__doc__, 1)
    if parsed is None:
        return 2
    (binary,), json_out = parsed
    times = figures(binary)
    out = {}
    print(f"editor acts window benchmark (medians; {ROUNDS} rounds of each world, in turns)")
    rows = [("rename", "BM_RenameToScreen", "small_town", "harbour_town", SMALL_TOWN_OBJECTS, TOWN_OBJECTS, 3),
            ("move", "BM_MoveToScreen", "small_town", "harbour_town", SMALL_TOWN_OBJECTS, TOWN_OBJECTS, 3),
            ("undo", "BM_UndoToScreen", "small_town", "harbour_town", SMALL_TOWN_OBJECTS, TOWN_OBJECTS, 3),
            ("duplicate", "BM_DuplicateToScreen", "one_ship", "fleet", ONE_SHIP_OBJECTS, FLEET_OBJECTS, 2),
            ("undo", "BM_UndoDuplicateToScreen", "one_ship", "fleet", ONE_SHIP_OBJECTS, FLEET_OBJECTS, 2)]
    for kind, name, small, large, small_n, large_n, target in rows:
        a, b = times[large][kind], times[small][kind]
        out[f"{name}/{large_n}"] = median(a)
        out[f"{name}/{small_n}"] = median(b)
        out[f"BM_HostShare{name[2:]}/{large_n}"] = median(a, 1)
        out[f"BM_HostShare{name[2:]}/{small_n}"] = median(b, 1)
        print(f"  {kind:<10}{large_n:>6} objects {median(a):8.1f} ms (host {median(a, 1):7.1f} ms) against "
              f"{small_n:>5} objects {median(b):8.1f} ms (host {median(b, 1):7.1f} ms), ratio "
              f"{median(a) / median(b):5.2f} (target <= {target})")
    print("  every sample (ms, host ms):")
    for world, kinds in times.items():
        for kind, samples in kinds.items():
            if samples:
                print(f"    {world} {kind}: " + ", ".join(f"{t:.0f} ({h:.0f})" for t, h in samples))
    if json_out:
        write_figures(json_out, out)
    return 0


if __name__ == "__main__":
    run(main, "editor acts window benchmark")
