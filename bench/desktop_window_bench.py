"""The page's side of the desktop's hot paths, in the real window under
Xvfb, set against the baselines of corvalen_bench_desktop_shell_bench in the same
run:

- an inspector edit of a 10,000-object draft (a move, then a rename, in
  turns) until the viewport and the tree show it, against the same
  one-object edit through handle_api_request, the two measured in turns
  (target: at most 2 times);
- a 64 MiB asset fetched through corvalen-asset by the asset loaders' own
  fetch against a minimal handler serving the same bytes from memory in the
  same window, the platform's floor (target: at most 1.2 times).

Printed beside them for reference: the selection of an object by a click
on its row in the tree until the tree, the view and the inspector show it;
desktop_request GET .../drafts/{d} of the draft from the page against
handle_api_request called directly, one
plain fetch() of the asset, reading its file once and the asset handler
in-process.

    python3 desktop_window_bench.py <corvalen-desktop with test seams> <corvalen_bench_desktop_shell_bench>
        [--json-out <file>]

With --json-out, the figures (the page's medians and the baselines) are also
written to <file> in Google Benchmark's JSON form for the ratio table of
`make bench`.

Exits non-zero when a measurement fails (not when a target is missed: the
figures are reported either way).
"""

import json
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
from window_bench import DesktopSession, XvfbDisplay, command_line, run, write_figures  # noqa: E402

ROUNDS = 10
EDIT_ROUNDS = 20
# The edits are measured in turns with their baseline: a block of the
# page's edits, then a run of the in-process edit, and again. Measured
# one after the other, a minute apart, the two met different loads of the
# shared machine, and the in-process edit's CPU time alone went from 0.25
# to 0.5 s from one minute to the next (the shared caches).
EDIT_BLOCKS = 4
EDIT_BASELINE = "BM_HandleApiRequestEdit10k"
# The object the inspector edits, one of the fixture's 10,000.
EDITED = "object.bench_1"
# The floor handler's host (a test seam of the shell, set by
# CORVALEN_SCHEME_FLOOR_FILE).
FLOOR_URL = "corvalen-asset://scheme-floor/bytes"

BASELINES = ["BM_HandleApiRequestDraft10k", "BM_ReadAssetFileOnce64MiB", "BM_ServeAssetProtocol64MiB"]


# A baseline that takes longer than the minimal time runs once per
# repetition; the median of several holds up better on a busy machine
# (the edit's write and sync wait on everyone's disk traffic).
REPETITIONS = 5


def baseline_runs(bench_binary, names, repetitions):
    """{benchmark name: [milliseconds of each repetition]}."""
    out = subprocess.run([bench_binary, "--benchmark_format=json",
                          "--benchmark_filter=^(" + "|".join(names) + ")$",
                          "--benchmark_min_time=0.5", f"--benchmark_repetitions={repetitions}"],
                         check=True, capture_output=True, text=True, timeout=900).stdout
    runs = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("error_occurred"):
            raise RuntimeError(f"{b['name']}: {b.get('error_message')}")
        if b.get("run_type", "iteration") != "iteration":
            continue
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        runs.setdefault(b.get("run_name", b["name"]), []).append(b["real_time"] * scale)
    return runs


def baselines(bench_binary):
    return {name: statistics.median(times) for name, times in baseline_runs(bench_binary, BASELINES, REPETITIONS).items()}


DRAFT_SCRIPT = """
    const done = arguments[arguments.length - 1];
    const [rounds, path] = [arguments[0], arguments[1]];
    (async () => {
      const times = [];
      for (let i = 0; i < rounds; i++) {
        const t = performance.now();
        const draft = await window.__CORVALEN_IPC__.invoke("desktop_request", { method: "GET", path });
        times.push(performance.now() - t);
        if (Object.keys(draft.document.objects).length < 10000) throw new Error("draft too small");
      }
      return times;
    })().then(done, e => done({ error: String(e) }));
"""

# From the change event of an inspector field (the value typed in it drawn
# before) until a frame has been drawn after the page went idle with the
# viewport ready and the change in the inspector (a move) or in the tree
# (a rename).
EDIT_SCRIPT = """
    const done = arguments[arguments.length - 1];
    const [rounds, id, first] = [arguments[0], arguments[1], arguments[2]];
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const root = document.getElementById("root");
    const view = document.querySelector(".viewport");
    const shown = async (check) => {
      const deadline = performance.now() + 120000;
      for (;;) {
        await frame();
        if (!root.dataset.busy && view.dataset.state === "ready" && check()) break;
        if (performance.now() > deadline) throw new Error("the edit never showed");
      }
      await frame();
    };
    (async () => {
      const row = () => document.querySelector(`#tree li[data-id="${id}"]`);
      row().click();
      await shown(() => document.getElementById("inspector-name") !== null);
      const times = [];
      for (let i = first; i < first + rounds; i++) {
        const move = i % 2 === 0;
        const field = document.getElementById(move ? "position-x" : "inspector-name");
        const value = move ? `${i + 1}.5` : `edited ${i}`;
        // Typed and drawn before the edit starts, as an author's typing is
        // drawn before Enter: the first frame after the change is the edit's.
        field.value = value;
        await frame();
        await frame();
        const t = performance.now();
        field.dispatchEvent(new Event("change"));
        await shown(move
          ? () => document.getElementById("position-x")?.value === value
          : () => row()?.querySelector(".name")?.textContent === value);
        times.push(performance.now() - t);
        if (document.getElementById("message").dataset.kind === "error") {
          throw new Error(document.getElementById("message").textContent);
        }
      }
      return times;
    })().then(done, e => done({ error: String(e) }));
"""

# From a click on an object's row in the tree until a frame has been drawn
# after the page went idle with the object selected in the tree, the view
# and the inspector; two objects in turns, so that each click selects.
SELECT_SCRIPT = """
    const done = arguments[arguments.length - 1];
    const [rounds, ids] = [arguments[0], arguments[1]];
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const root = document.getElementById("root");
    const view = document.querySelector(".viewport");
    (async () => {
      const times = [];
      for (let i = 0; i < rounds; i++) {
        const id = ids[i % ids.length];
        const row = document.querySelector(`#tree li[data-id="${id}"]`);
        const t = performance.now();
        row.click();
        const deadline = t + 120000;
        for (;;) {
          await frame();
          if (!root.dataset.busy && view.dataset.selection !== "none" && row.classList.contains("selected") &&
              document.querySelector(".object-id")?.title === id) break;
          if (performance.now() > deadline) throw new Error("the selection never showed");
        }
        await frame();
        times.push(performance.now() - t);
      }
      return times;
    })().then(done, e => done({ error: String(e) }));
"""
# The objects the selection goes between.
SELECTED = ["object.bench_2", "object.bench_3"]

# Each round fetches the asset three ways, in turns, so that a change of
# the machine's load meets all three alike: through the loaders' fetch,
# with one plain fetch(), and from the floor handler.
ASSET_SCRIPT = """
    const done = arguments[arguments.length - 1];
    const [rounds, url, floor, size] = [arguments[0], arguments[1], arguments[2], arguments[3]];
    const loaders = window.__CORVALEN_TEST_HOOKS__?.fetchAssetBytes;
    const plain = async (address) => {
      const r = await fetch(address);
      if (r.status !== 200) throw new Error(address + ": " + r.status);
      return r.arrayBuffer();
    };
    (async () => {
      if (typeof loaders !== "function") throw new Error("the page has no asset-loader hook");
      const times = { loaders: [], plain: [], floor: [] };
      for (let i = 0; i < rounds; i++) {
        for (const [key, fetchBytes, address] of [["loaders", loaders, url], ["plain", plain, url], ["floor", plain, floor]]) {
          const t = performance.now();
          const buf = await fetchBytes(address);
          times[key].push(performance.now() - t);
          if (buf.byteLength !== size) throw new Error(key + ": " + buf.byteLength + " bytes");
        }
      }
      return times;
    })().then(done, e => done({ error: String(e) }));
"""


def page_figures(binary, bench_binary, fixture):
    path = f"/api/worlds/{fixture['world']}/drafts/{fixture['draft']}"
    url = "corvalen-asset://localhost/" + "id%3A" + fixture["asset"]
    with XvfbDisplay() as display:
        with DesktopSession(display, binary, args=["--project", fixture["project"]]) as app:
            app.wait_for("return document.readyState === 'complete'")
            app.wait_for("return document.querySelectorAll('#tree li').length >= 10000", timeout=300)
            draft = app.execute_async(DRAFT_SCRIPT, ROUNDS, path, timeout=600)
            select = app.execute_async(SELECT_SCRIPT, ROUNDS, SELECTED, timeout=600)
            edit, edit_alone = [], []
            block = EDIT_ROUNDS // EDIT_BLOCKS
            for b in range(EDIT_BLOCKS):
                times = app.execute_async(EDIT_SCRIPT, block, EDITED, b * block, timeout=900)
                if isinstance(times, dict) and "error" in times:
                    raise RuntimeError(times["error"])
                edit += times
                edit_alone += baseline_runs(bench_binary, [EDIT_BASELINE], REPETITIONS // 2 + 1)[EDIT_BASELINE]
        with DesktopSession(display, binary, args=["--project", fixture["asset_project"]],
                            env={"CORVALEN_SCHEME_FLOOR_FILE": fixture["asset_file"]}) as app:
            app.wait_for("return document.readyState === 'complete'")
            asset = app.execute_async(ASSET_SCRIPT, ROUNDS, url, FLOOR_URL, fixture["asset_bytes"], timeout=900)
    for result in (draft, select, edit, asset):
        if isinstance(result, dict) and "error" in result:
            raise RuntimeError(result["error"])
    return {"BM_PageDraftRequest10k": statistics.median(draft),
            "BM_PageEditToScreen10k": statistics.median(edit),
            "BM_PageSelectToScreen10k": statistics.median(select),
            EDIT_BASELINE: statistics.median(edit_alone),
            "BM_PageAssetFetch64MiB": statistics.median(asset["loaders"]),
            "BM_PagePlainAssetFetch64MiB": statistics.median(asset["plain"]),
            "BM_PageFloorFetch64MiB": statistics.median(asset["floor"])}


def main():
    parsed = command_line(__doc__, 2)
    if parsed is None:
        return 2
    (binary, bench_binary), json_out = parsed
    folder = tempfile.mkdtemp(prefix="corvalen-window-bench-")
    try:
        made = subprocess.run([bench_binary, "--make-fixture", folder],
                              check=True, capture_output=True, text=True, timeout=600)
        fixture = json.loads(made.stdout)
        page = page_figures(binary, bench_binary, fixture)
        base = baselines(bench_binary)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    figures = {**page, **base}

    def line(label, subject, baseline, target=None):
        a, b = figures[subject], figures[baseline]
        goal = f" (target <= {target})" if target else " (for reference)"
        return f"  {label:<34}{a:8.1f} ms against {b:8.1f} ms, ratio {a / b:5.2f}{goal}"

    print("desktop window benchmarks (medians of %d page rounds, %d edits in %d blocks, each followed by %d"
          " repetitions of the in-process edit, %d baseline repetitions)"
          % (ROUNDS, EDIT_ROUNDS, EDIT_BLOCKS, REPETITIONS // 2 + 1, REPETITIONS))
    print(line("edit to screen, 10,000 objects:", "BM_PageEditToScreen10k", "BM_HandleApiRequestEdit10k", 2))
    print(f"  selection from the click, 10,000: {figures['BM_PageSelectToScreen10k']:8.1f} ms")
    print(line("64 MiB asset, loaders / floor:", "BM_PageAssetFetch64MiB", "BM_PageFloorFetch64MiB", 1.2))
    print(line("draft read of 10,000 objects:", "BM_PageDraftRequest10k", "BM_HandleApiRequestDraft10k"))
    print(line("64 MiB asset, loaders / read once:", "BM_PageAssetFetch64MiB", "BM_ReadAssetFileOnce64MiB"))
    print(f"  64 MiB asset, one plain fetch:    {figures['BM_PagePlainAssetFetch64MiB']:8.1f} ms;"
          f" handler in-process {figures['BM_ServeAssetProtocol64MiB']:8.1f} ms")
    if json_out:
        write_figures(json_out, figures)
    return 0


if __name__ == "__main__":
    run(main, "desktop window benchmark")
