"""Drawing a town lit by many lamps in the real window under Xvfb: the
editor's frame while its camera orbits, and the trial play's frame while
the author's look turns,
on the harbour town of the authored-world fixtures with its 150 street lamps
against the same town without them, and the page's resident memory after
ten edits of the lit town against right after opening it, all in one run
and one window.

    python3 lit_town_window_bench.py <corvalen-desktop> [--json-out <file>]

The town is `harbour_town` of apps/desktop/tests/gui/authored_worlds.py
(house groups of boxes in a few colours, crates, lamps along the streets,
areas). Each frame figure is the mean interval between animation frames
while the view moves (the editor's camera orbiting, the play's look
turning), once its quality has had time to settle to the machine, with
the floor selected in both towns. The two towns are measured in turns,
three rounds of each, each shown afresh from a save of the draft, and
each side's figure is the median of its rounds: the load of a shared
machine changes over a run, and a spike then moves one round of a side,
not the side.
The edits are made in the window as an author makes them: five renames of
the floor in the inspector, each taken back with 元に戻す (which shows the
draft afresh). The page's memory is the resident set (VmRSS) of the
application's WebKit web processes. Targets: each lit frame at most 1.5
times the unlit one, the memory after the edits at most 1.3 times that
after opening.

With --json-out, the figures are also written to <file> in Google
Benchmark's JSON form for the ratio table of `make bench` (the memory in
megabytes, under the unit's name of milliseconds).

Exits non-zero when a measurement fails (not when a target is missed: the
figures are reported either way).
"""

import copy
import json
import statistics
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
from window_bench import command_line, run, web_process_rss_mb, window_with_draft, write_figures  # noqa: E402
from authored_worlds import harbour_town  # noqa: E402
from large_world_window_bench import editor_orbiting, play_turning, viewport_ready  # noqa: E402

LAMPS = 150
EDITS = 10
# Rounds of each town, in turns; each side's figure is its median.
ROUNDS = 3
# The page's memory is read once it has settled after a change (the
# script engine frees what is no longer used some seconds after the page
# goes idle, and the allocator gives it back later still).
MEMORY_SETTLE_SECONDS = 15


def settle(app, timeout=300):
    app.wait_for("return !document.getElementById('root').dataset.busy && "
                 "document.querySelector('.viewport')?.dataset.state === 'ready'", timeout)


def edit_floor(app, times):
    """`times` edits: renames of the floor in the inspector, each but the
    last taken back by 元に戻す (a rename, an undo, ...)."""
    app.execute("document.querySelector('#tree li[data-id=\"object.floor\"]').click()")
    app.wait_for("return document.getElementById('inspector-name')?.value === '床'", 120)
    for i in range(times):
        if i % 2 == 0:
            app.execute("const i = document.getElementById('inspector-name'); i.value = arguments[0];"
                        "i.dispatchEvent(new Event('change', {bubbles: true}))", f"床{i}")
            app.wait_for(f"return document.getElementById('inspector-name').value === {json.dumps(f'床{i}')} && "
                         "!document.getElementById('root').dataset.busy", 300)
        else:
            app.execute("document.getElementById('undo').click()")
            app.wait_for("return document.getElementById('inspector-name')?.value === '床' && "
                         "!document.getElementById('root').dataset.busy", 300)
        settle(app)


def select_floor(app):
    """The floor selected, as the edits leave it: both towns are measured
    with the same selection (its handles drawn)."""
    app.execute("document.querySelector('#tree li[data-id=\"object.floor\"]').click()")
    app.wait_for("return document.getElementById('inspector-name')?.value === '床'", 120)


def town_figures(app, objects):
    """The editor orbiting and the play turning on the town shown."""
    select_floor(app)
    editor, _ = editor_orbiting(app)
    play, _ = play_turning(app, objects)
    return editor, play


def figures(binary):
    template = {}

    def unlit(document):
        template.update(copy.deepcopy(document))
        harbour_town(document, lights=0)

    with window_with_draft(binary, "corvalen-lit-town-bench-", unlit, viewport_ready(9000), timeout=300) as (app, base):
        def request(method, path, body=None):
            return app.invoke("desktop_request",
                              {"method": method, "path": path, **({"body": body} if body is not None else {})},
                              timeout=300)

        saves = [0]

        def show(lamps):
            """The town with `lamps` lamps saved as the draft and shown
            afresh; its nodes."""
            draft = request("GET", base)
            document = copy.deepcopy(template)
            harbour_town(document, lights=lamps)
            saves[0] += 1
            request("POST", base + "/save", {"mode": "update", "operation_id": f"bench-save-{saves[0]}",
                                             "expected_draft_revision": draft["draft_revision"],
                                             "document": document})
            app.execute("document.getElementById('reload').click()")
            app.wait_for("return !document.getElementById('root').dataset.busy && " + viewport_ready(9000), 300)
            return int(app.execute("return document.querySelector('.viewport').dataset.nodes"))

        objects = int(app.execute("return document.querySelector('.viewport').dataset.nodes"))
        unlit_rounds = [town_figures(app, objects)]
        lit_objects = show(LAMPS)
        time.sleep(MEMORY_SETTLE_SECONDS)
        opened = web_process_rss_mb(app)
        edit_floor(app, EDITS)
        time.sleep(MEMORY_SETTLE_SECONDS)
        edited = web_process_rss_mb(app)
        lit_rounds = [town_figures(app, lit_objects)]
        # The two towns in turns: a spike of the machine's load then falls
        # on one round of either side, not on the whole of one side.
        for _ in range(ROUNDS - 1):
            unlit_rounds.append(town_figures(app, show(0)))
            lit_rounds.append(town_figures(app, show(LAMPS)))

    def median(rounds, view):
        return statistics.median(r[view] for r in rounds)

    return {"editor_unlit": median(unlit_rounds, 0), "play_unlit": median(unlit_rounds, 1),
            "editor_lit": median(lit_rounds, 0), "play_lit": median(lit_rounds, 1),
            "unlit_rounds": unlit_rounds, "lit_rounds": lit_rounds,
            "opened": opened, "edited": edited, "objects": objects, "lit_objects": lit_objects}


def main():
    parsed = command_line(__doc__, 1)
    if parsed is None:
        return 2
    (binary,), json_out = parsed
    f = figures(binary)

    def line(label, ms):
        return f"  {label:<36}{ms:8.1f} ms ({1000 / ms:5.1f} frames/s)"

    print(f"lit town window benchmark, {f['objects']} objects without lamps, {f['lit_objects']} with {LAMPS} "
          f"(mean frame interval)")
    print(line("editor orbiting, no lamps:", f["editor_unlit"]))
    print(line(f"editor orbiting, {LAMPS} lamps:", f["editor_lit"]))
    print(line("play turning, no lamps:", f["play_unlit"]))
    print(line(f"play turning, {LAMPS} lamps:", f["play_lit"]))
    for i, (unlit, lit) in enumerate(zip(f["unlit_rounds"], f["lit_rounds"])):
        print(f"  round {i + 1}: editor {unlit[0]:.1f} / {lit[0]:.1f} ms, play {unlit[1]:.1f} / {lit[1]:.1f} ms "
              "(no lamps / lamps)")
    print(f"  page memory, lit town opened          {f['opened']:8.1f} MB")
    print(f"  page memory, after {EDITS} edits            {f['edited']:8.1f} MB")
    print(f"  ratio editor lit / unlit              {f['editor_lit'] / f['editor_unlit']:8.2f} (target <= 1.5)")
    print(f"  ratio play lit / unlit                {f['play_lit'] / f['play_unlit']:8.2f} (target <= 1.5)")
    print(f"  ratio memory edited / opened          {f['edited'] / f['opened']:8.2f} (target <= 1.3)")
    if json_out:
        write_figures(json_out, {
            "BM_EditorFrameOrbitingTown": f["editor_unlit"], "BM_EditorFrameOrbitingLitTown": f["editor_lit"],
            "BM_PlayFrameTown": f["play_unlit"], "BM_PlayFrameLitTown": f["play_lit"],
            "BM_PageMemoryLitTownOpened": f["opened"], "BM_PageMemoryLitTownEdited": f["edited"],
        })
    return 0


if __name__ == "__main__":
    run(main, "lit town window benchmark")
