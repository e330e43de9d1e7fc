"""The gimmicks section in the real window under Xvfb, on a draft of 1,000
automations:

- an edit through the section (a rename, then the enabled switch, in turns)
  from the click until a frame is drawn with the section showing it,
  against the same "automation.upsert" of another gimmick sent by the page
  to the local API, nothing read back, followed by the frames the edit's
  measure waits for after its answer (the next one and the one after it)
  with nothing changed in the page (target: at most 2 times); the upsert
  alone is printed beside it;
- printed beside them: opening one gimmick, from the click until the next
  frame is drawn with its editor shown: the section drawn again with its
  1,000 rows (target: under 100 ms of page time).

    python3 gimmicks_window_bench.py <corvalen-desktop> [--json-out <file>]

With --json-out, the medians are also written to <file> in Google
Benchmark's JSON form for the ratio table of `make bench`.

Exits non-zero when a measurement fails (not when a target is missed).
"""

import statistics
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
from window_bench import command_line, run, window_with_draft, write_figures  # noqa: E402

ROUNDS = 12
OPENINGS = 6
COUNT = 1000
# The gimmick the section edits, and the one the local API edits alone.
EDITED = "automation_0500"
SENT = "automation_0501"


def automation(i):
    return {
        "id": f"automation_{i:04d}", "title": f"ギミック {i}", "enabled": True,
        "trigger": {"type": "area.entered", "object_id": "object.floor"},
        "actions": [{"type": "object.set_visible", "target_object_id": "object.floor", "visible": True}],
        "capabilities": {"actions": ["object.set_visible"], "objects": ["object.floor"]},
    }


# The page's own rounds: the section's edits, then the local API's alone.
EDIT_SCRIPT = """
    const done = arguments[arguments.length - 1];
    const [rounds, edited, sent, commands, value, OPENINGS] = arguments;
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const root = document.getElementById("root");
    const row = () => document.querySelector(`#gimmick-list li[data-id="${edited}"]`);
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
      // Opening and closing the gimmick in turns; the last opening stays.
      const open = [];
      let t;
      for (let i = 0; i < 2 * OPENINGS - 1; i++) {
        t = performance.now();
        row().querySelector("button.open").click();
        await frame();
        if (i % 2 === 0) open.push(performance.now() - t);
      }
      if (!document.getElementById("gimmick-editor")) throw new Error("the gimmick did not open");
      const section = [], api = [];
      for (let i = 0; i < rounds; i++) {
        const rename = i % 2 === 0;
        const title = `名前 ${i}`;
        const enabled = row().querySelector("input.enabled");
        const wanted = !enabled.checked;
        if (rename) {
          // The title typed is on the screen before 名前を変更 is clicked, as
          // when an author types it: drawing it is no part of the edit.
          document.getElementById("gimmick-title").value = title;
          await frame();
          await frame();
        }
        t = performance.now();
        if (rename) {
          document.getElementById("gimmick-rename").click();
        } else {
          enabled.checked = wanted;
          enabled.dispatchEvent(new Event("change"));
        }
        await shown(rename ? () => row()?.querySelector(".title").textContent === title
                           : () => row()?.querySelector("input.enabled").checked === wanted);
        section.push(performance.now() - t);
        if (document.getElementById("message").dataset.kind === "error") {
          throw new Error(document.getElementById("message").textContent);
        }
      }
      // After the section's rounds: an edit the page did not send is one it
      // must read back, so the two cannot take turns. Each upsert is
      // followed by the frames an edit's measure waits for after its answer
      // (the one showing the change and the one after it), with nothing
      // changed in the page; the upsert alone is kept beside it.
      const framed = [];
      for (let i = 0; i < rounds; i++) {
        const body = { operation_id: `bench-api-${i}`, type: "edit.batch", payload: { operations: [
          { type: "automation.upsert", automation_id: sent, value: { ...value, title: `API ${i}` } }] } };
        t = performance.now();
        await window.__CORVALEN_IPC__.invoke("desktop_request", { method: "POST", path: commands, body });
        api.push(performance.now() - t);
        await frame();
        await frame();
        framed.push(performance.now() - t);
      }
      return { open, section, api, framed };
    })().then(done, e => done({ error: String(e) }));
"""


def fill(document):
    document["automations"] = {f"automation_{i:04d}": automation(i) for i in range(COUNT)}
    features = document.setdefault("feature_declarations", [])
    if "object.visibility" not in features:
        features.append("object.visibility")
        features.sort()


def figures(binary):
    ready = f"document.querySelectorAll('#gimmick-list li').length === {COUNT}"
    with window_with_draft(binary, "corvalen-gimmicks-bench-", fill, ready, 120) as (app, base):
        measured = app.execute_async(EDIT_SCRIPT, ROUNDS, EDITED, SENT, base + "/commands", automation(501), OPENINGS,
                                     timeout=900)
    if isinstance(measured, dict) and "error" in measured:
        raise RuntimeError(measured["error"])
    return measured


def main():
    parsed = command_line(__doc__, 1)
    if parsed is None:
        return 2
    (binary,), json_out = parsed
    measured = figures(binary)
    section, framed, api = (statistics.median(measured[k]) for k in ("section", "framed", "api"))
    opening = statistics.median(measured["open"])
    print("gimmicks section window benchmark (medians of %d edits, %d gimmicks)" % (ROUNDS, COUNT))
    print(f"  edit to screen, section:   {section:8.1f} ms against the local API and two frames {framed:8.1f} ms, "
          f"ratio {section / framed:5.2f} (target <= 2)")
    print(f"  {'':26s} the local API alone {api:8.1f} ms, ratio {section / api:5.2f}")
    print(f"  opening a gimmick:         {opening:8.1f} ms of page time, median of {OPENINGS} (target < 100)")
    if json_out:
        write_figures(json_out, {"BM_GimmickEditToScreen1k": section, "BM_LocalApiGimmickEditFrames1k": framed,
                                 "BM_LocalApiGimmickEdit1k": api,
                                 "BM_GimmickSectionOpen1k": opening})
    return 0


if __name__ == "__main__":
    run(main, "gimmicks section window benchmark")
