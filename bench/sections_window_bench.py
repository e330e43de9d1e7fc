"""The document's sections in the real window under Xvfb, on one draft
holding 1,000 automations, 200 Lua scripts, 500 handouts, 100 cut-ins and
100 character templates. For each entry section (Lua scripts, handouts,
cut-ins, character templates):

- an edit through the section (a rename in its name field) from the change
  until a frame is drawn with the section's list showing it, against the
  same upsert of another entry sent by the page to the local API, nothing
  read back, followed by the frames the edit's measure waits for after its
  answer (the next one and the one after it) with nothing changed in the
  page (target: at most 2 times); the upsert alone is printed beside it;
- printed beside them: opening one entry, from the click until the next
  frame is drawn with its editor shown (target: under 100 ms of page time),
  with the part of it that is the page's script, style and layout (the
  click and one forced layout), and the floor of any change: a frame after
  one heading's text changes;
- the longest gap between two frames of the page while an entry is opened
  (until what it reads for its editor has come in) and while one of its
  fields is typed into, a key at a time (target: no frame over 100 ms).

The gimmicks section on the same draft is printed too: opening a gimmick
and its rename until the list shows it (its pair against the local API is
gimmicks_window's, on automations alone). So is 読み直す, the whole draft
read again and drawn, until the page is idle again, with its longest frame
gap.

    python3 sections_window_bench.py <corvalen-desktop> [--json-out <file>]

With --json-out, the medians are also written to <file> in Google
Benchmark's JSON form for the ratio table of `make bench`.

Exits non-zero when a measurement fails (not when a target is missed).
"""

import statistics
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
from window_bench import command_line, run, window_with_draft, write_figures  # noqa: E402

ROUNDS = 10
OPENINGS = 6
AUTOMATIONS = 1000


def lua_script(i):
    return {"id": f"script_{i:04d}", "name": f"スクリプト {i}", "order": i,
            "source": f"-- スクリプト {i}\nlocal n = {i}\nreturn n + 1\n"}


def handout(i):
    return {"id": f"handout_{i:04d}", "title": f"ハンドアウト {i}", "order": i, "asset_ids": [],
            "audience": {"scope": "all"}, "body": f"# ハンドアウト {i}\n\n本文の段落 {i}。\n"}


def cutin(i):
    return {"id": f"cutin_{i:04d}", "title": f"カットイン {i}", "order": i}


def template(i):
    return {"id": f"template_{i:04d}", "name": f"キャラクター {i}", "order": i, "statuses": [], "parameters": [],
            "palette": [], "expressions": []}


def automation(i):
    return {
        "id": f"automation_{i:04d}", "title": f"ギミック {i}", "enabled": True,
        "trigger": {"type": "area.entered", "object_id": "object.floor"},
        "actions": [{"type": "object.set_visible", "target_object_id": "object.floor", "visible": True}],
        "capabilities": {"actions": ["object.set_visible"], "objects": ["object.floor"]},
    }


# suite figure name, section element, collection, upsert, id member, name
# member, entry maker, entry count, the field typed into.
SECTIONS = [
    ("Lua", "lua-scripts", "lua_scripts", "lua.upsert", "script_id", "name", lua_script, 200, 'input[data-field="name"]'),
    ("Handouts", "handouts", "handouts", "handout.upsert", "handout_id", "title", handout, 500,
     'textarea[data-field="body"]'),
    ("Cutins", "cutins", "cutins", "cutin.upsert", "cutin_id", "title", cutin, 100, 'input[data-field="title"]'),
    ("Templates", "character-templates", "character_templates", "character_template.upsert", "character_id", "name",
     template, 100, 'input[data-field="name"]'),
]
# Keys typed into the field, one frame each.
KEYS = 12
# What an opened editor reads for itself (images, the trial play's
# participants, a handout's preview) comes in after its first frame; the
# frames are watched this long after the opening.
SETTLE_MS = 600
RELOADS = 3
# No frame of the page longer than this while an entry opens, is typed into
# or the draft is read again.
LONGEST_FRAME_MS = 100

# The longest gap between two animation frames while it runs: started, then
# stopped with the longest gap seen. Shared by the page scripts below.
FRAME_GAPS = """
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const watchFrames = async () => {
      let last = null, longest = 0, on = true;
      const tick = (t) => {
        if (last !== null) longest = Math.max(longest, t - last);
        last = t;
        if (on) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      await frame();
      await frame();
      return () => { on = false; return longest; };
    };
"""

# One section's rounds: openings, the section's renames, then the local
# API's upserts alone (an edit the page did not send is one it must read
# back, so the two cannot take turns).
SECTION_SCRIPT = FRAME_GAPS + """
    const done = arguments[arguments.length - 1];
    const [section, nameKey, opened, other, rounds, openings, commands, api, typed, keys, settle] = arguments;
    const root = document.getElementById("root");
    const place = document.getElementById(section);
    const row = (id) => place.querySelector(`ul.entries > li[data-id="${id}"]`);
    const shown = async (check) => {
      const deadline = performance.now() + 120000;
      for (;;) {
        await frame();
        if (!root.dataset.busy && check()) break;
        if (performance.now() > deadline) throw new Error("the edit never showed");
      }
      await frame();
    };
    (async () => {
      let t;
      // The floor of any change: a frame after one heading's text changed.
      const floor = [];
      const heading = place.querySelector("h2");
      const text = heading.textContent;
      for (let i = 0; i < openings; i++) {
        t = performance.now();
        heading.textContent = i % 2 === 0 ? text + " " : text;
        await frame();
        floor.push(performance.now() - t);
      }
      heading.textContent = text;
      // Opening two entries in turns; the last one opened is `opened`. The
      // page's own part (script, style and layout) is what the click and
      // one forced layout take before the frame.
      const open = [], own = [];
      for (let i = 0; i < 2 * openings; i++) {
        const id = i % 2 === 0 ? other : opened;
        t = performance.now();
        row(id).querySelector('button[data-action="open"]').click();
        document.body.offsetHeight;
        own.push(performance.now() - t);
        await frame();
        open.push(performance.now() - t);
        if (!row(id).classList.contains("current")) throw new Error("the entry did not open");
      }
      // The frames while an entry opens and its editor reads what it shows,
      // then while a field is typed into.
      const openGaps = [];
      for (let i = 0; i < 2; i++) {
        for (const id of [other, opened]) {
          const stop = await watchFrames();
          row(id).querySelector('button[data-action="open"]').click();
          await pause(settle);
          openGaps.push(stop());
        }
      }
      const typing = place.querySelector(`.entry-editor ${typed}`);
      if (!typing) throw new Error("the opened entry has no field " + typed);
      const before = typing.value;
      let stop = await watchFrames();
      for (let i = 0; i < keys; i++) {
        typing.value += i % 2 === 0 ? "あ" : "a";
        typing.dispatchEvent(new Event("input", { bubbles: true }));
        await frame();
      }
      await pause(settle);
      const typingGap = stop();
      typing.value = before;
      typing.dispatchEvent(new Event("input", { bubbles: true }));
      await pause(settle);
      const field = () => place.querySelector(`.entry-editor input[data-field="${nameKey}"]`);
      if (!field()) throw new Error("the opened entry has no name field");
      const edits = [], alone = [];
      for (let i = 0; i < rounds; i++) {
        const name = `名前 ${i}`;
        // The name typed is on the screen before the field is left, as when
        // an author types it: drawing it is no part of the edit.
        field().value = name;
        await frame();
        await frame();
        t = performance.now();
        field().dispatchEvent(new Event("change"));
        await shown(() => row(opened)?.querySelector('button[data-action="open"]').textContent === name);
        edits.push(performance.now() - t);
        if (document.getElementById("message").dataset.kind === "error") {
          throw new Error(document.getElementById("message").textContent);
        }
      }
      // The same upsert, then the frames an edit's measure waits for after
      // its answer (the one showing the change and the one after it), with
      // nothing changed in the page; the upsert alone is kept beside it.
      const framed = [];
      for (let i = 0; i < rounds; i++) {
        const body = { operation_id: `bench-${section}-${i}`, type: "edit.batch", payload: { operations: [
          { ...api, value: { ...api.value, [nameKey]: `API ${i}` } }] } };
        t = performance.now();
        await window.__CORVALEN_IPC__.invoke("desktop_request", { method: "POST", path: commands, body });
        alone.push(performance.now() - t);
        await frame();
        await frame();
        framed.push(performance.now() - t);
      }
      return { open, own, floor, edits, alone, framed, openGaps, typingGap: [typingGap] };
    })().then(done, e => done({ error: String(e) }));
"""

# The gimmicks section on the same draft: opening a gimmick in turns with
# closing it, then renames until its row shows them.
GIMMICK_SCRIPT = FRAME_GAPS + """
    const done = arguments[arguments.length - 1];
    const [edited, rounds, openings, settle] = arguments;
    const root = document.getElementById("root");
    const row = () => document.querySelector(`#gimmick-list li[data-id="${edited}"]`);
    (async () => {
      const open = [], edits = [];
      let t;
      for (let i = 0; i < 2 * openings - 1; i++) {
        t = performance.now();
        row().querySelector("button.open").click();
        await frame();
        if (i % 2 === 0) open.push(performance.now() - t);
      }
      if (!document.getElementById("gimmick-editor")) throw new Error("the gimmick did not open");
      // Closed and opened again, its frames watched.
      const openGaps = [];
      for (let i = 0; i < 2; i++) {
        const stop = await watchFrames();
        row().querySelector("button.open").click();
        await frame();
        row().querySelector("button.open").click();
        await pause(settle);
        openGaps.push(stop());
      }
      if (!document.getElementById("gimmick-editor")) throw new Error("the gimmick did not open again");
      for (let i = 0; i < rounds; i++) {
        const title = `名前 ${i}`;
        t = performance.now();
        document.getElementById("gimmick-title").value = title;
        document.getElementById("gimmick-rename").click();
        for (;;) {
          await frame();
          if (!root.dataset.busy && row()?.querySelector(".title").textContent === title) break;
        }
        await frame();
        edits.push(performance.now() - t);
      }
      return { open, edits, openGaps };
    })().then(done, e => done({ error: String(e) }));
"""

# 読み直す: the draft read again and drawn, from the click until the page is
# idle with every gimmick listed and a frame drawn after it; the longest
# frame gap meanwhile.
RELOAD_SCRIPT = FRAME_GAPS + """
    const done = arguments[arguments.length - 1];
    const [reloads, gimmicks] = arguments;
    const root = document.getElementById("root");
    (async () => {
      const times = [], gaps = [];
      for (let i = 0; i < reloads; i++) {
        const stop = await watchFrames();
        const t = performance.now();
        document.getElementById("reload").click();
        const deadline = t + 120000;
        for (;;) {
          await frame();
          if (!root.dataset.busy && document.querySelectorAll("#gimmick-list li").length === gimmicks) break;
          if (performance.now() > deadline) throw new Error("the draft was never drawn again");
        }
        await frame();
        times.push(performance.now() - t);
        gaps.push(stop());
      }
      return { times, gaps };
    })().then(done, e => done({ error: String(e) }));
"""


def fill(document):
    document["automations"] = {f"automation_{i:04d}": automation(i) for i in range(AUTOMATIONS)}
    for _, _, collection, _, _, _, make, count, _ in SECTIONS:
        document[collection] = {e["id"]: e for e in (make(i) for i in range(count))}
    features = document.setdefault("feature_declarations", [])
    for feature in ("object.visibility", "lua.execute"):
        if feature not in features:
            features.append(feature)
    features.sort()


def figures(binary):
    ready = (f"document.querySelectorAll('#gimmick-list li').length === {AUTOMATIONS} && "
             "document.querySelectorAll('#handouts ul.entries > li').length === 500")
    with window_with_draft(binary, "corvalen-sections-bench-", fill, ready, 120) as (app, base):
        measured = {}
        for label, section, _, upsert, id_member, name_key, make, count, typed in SECTIONS:
            opened, other, sent = make(count // 2), make(count // 2 + 1), make(count // 2 + 2)
            api = {"type": upsert, id_member: sent["id"], "value": sent}
            got = app.execute_async(SECTION_SCRIPT, section, name_key, opened["id"], other["id"], ROUNDS, OPENINGS,
                                    base + "/commands", api, typed, KEYS, SETTLE_MS, timeout=900)
            if isinstance(got, dict) and "error" in got:
                raise RuntimeError(f"{label}: {got['error']}")
            measured[label] = got
            # The local API's edits are news to the page: read the draft
            # again before the next section's edits.
            app.execute("document.getElementById('reload').click()")
            app.wait_for("return !document.getElementById('root').dataset.busy", 120)
        got = app.execute_async(GIMMICK_SCRIPT, "automation_0500", ROUNDS, OPENINGS, SETTLE_MS, timeout=900)
        if isinstance(got, dict) and "error" in got:
            raise RuntimeError(f"Gimmicks: {got['error']}")
        measured["Gimmicks"] = got
        got = app.execute_async(RELOAD_SCRIPT, RELOADS, AUTOMATIONS, timeout=900)
        if isinstance(got, dict) and "error" in got:
            raise RuntimeError(f"Reload: {got['error']}")
        measured["Reload"] = got
    return measured


def main():
    parsed = command_line(__doc__, 1)
    if parsed is None:
        return 2
    (binary,), json_out = parsed
    measured = figures(binary)
    counts = {label: count for label, *_, count, _ in SECTIONS}
    print(f"document sections window benchmark (one draft: {AUTOMATIONS} gimmicks, "
          + ", ".join(f"{counts[label]} {label.lower()}" for label in counts) + f"; medians of {ROUNDS} edits)")
    out = {}
    for label in counts:
        m = measured[label]
        edit, framed, alone, opening, own, floor = (statistics.median(m[k])
                                                    for k in ("edits", "framed", "alone", "open", "own", "floor"))
        print(f"  {label:10s} edit to screen {edit:7.1f} ms against the local API and two frames {framed:7.1f} ms, "
              f"ratio {edit / framed:5.2f} (target <= 2); the local API alone {alone:7.1f} ms, "
              f"ratio {edit / alone:5.2f}")
        print(f"  {'':10s} opening an entry {opening:6.1f} ms of page time until the next frame (target < 100), "
              f"{own:5.1f} ms of it script, style and layout; a frame after one text changes {floor:5.1f} ms")
        open_gap, typing_gap = max(m["openGaps"]), max(m["typingGap"])
        print(f"  {'':10s} longest frame gap opening an entry {open_gap:6.1f} ms, typing into it {typing_gap:6.1f} ms"
              f" (target <= {LONGEST_FRAME_MS})")
        out.update({f"BM_{label}EditToScreen": edit, f"BM_LocalApi{label}EditFrames": framed,
                    f"BM_LocalApi{label}Edit": alone, f"BM_{label}Open": opening,
                    f"BM_{label}OpenOwn": own, f"BM_{label}Frame": floor, f"BM_{label}OpenLongestFrame": open_gap,
                    f"BM_{label}TypingLongestFrame": typing_gap})
    g = measured["Gimmicks"]
    edit, opening, open_gap = statistics.median(g["edits"]), statistics.median(g["open"]), max(g["openGaps"])
    print(f"  {'Gimmicks':10s} edit to screen {edit:8.1f} ms; opening a gimmick {opening:6.1f} ms (target < 100),"
          f" longest frame gap opening it {open_gap:6.1f} ms (target <= {LONGEST_FRAME_MS})")
    r = measured["Reload"]
    reload, reload_gap = statistics.median(r["times"]), max(r["gaps"])
    print(f"  {'読み直す':8s} until drawn {reload:8.1f} ms, longest frame gap {reload_gap:6.1f} ms"
          f" (target <= {LONGEST_FRAME_MS}; {RELOADS} reloads)")
    out.update({"BM_GimmicksEditToScreen": edit, "BM_GimmicksOpen": opening, "BM_GimmicksOpenLongestFrame": open_gap,
                "BM_ReloadToScreen": reload, "BM_ReloadLongestFrame": reload_gap})
    if json_out:
        write_figures(json_out, out)
    return 0


if __name__ == "__main__":
    run(main, "document sections window benchmark")
