"""The page's side of the desktop's two hot paths, in the real window under
Xvfb, set against the baselines of corvalen_bench_desktop_shell_bench in the same
run:

- desktop_request GET .../drafts/{d} of a 10,000-object world from the page
  against handle_api_request called directly (target: at most 1.5 times);
- a 64 MiB asset fetched through corvalen-asset against reading its file
  once (target: at most 3 times).

    python3 desktop_window_bench.py <corvalen-desktop with test seams> <corvalen_bench_desktop_shell_bench>
        [--json-out <file>]

With --json-out, the figures (the page's medians and the baselines) are also
written to <file> in Google Benchmark's JSON form for the ratio table of
`make bench`.

Exits non-zero when a measurement fails (not when a target is missed: the
figures are reported either way).
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "apps", "desktop", "tests", "gui"))
from gui_harness import DesktopSession, XvfbDisplay  # noqa: E402

ROUNDS = 10


def baselines(bench_binary):
    out = subprocess.run([bench_binary, "--benchmark_format=json",
                          "--benchmark_filter=BM_HandleApiRequestDraft10k|BM_ReadAssetFileOnce64MiB|BM_ServeAssetProtocol64MiB",
                          "--benchmark_min_time=0.5"],
                         check=True, capture_output=True, text=True, timeout=600).stdout
    results = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("error_occurred"):
            raise RuntimeError(f"{b['name']}: {b.get('error_message')}")
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        results[b["name"]] = b["real_time"] * scale
    return results


def page_figures(binary, fixture):
    draft_script = """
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
    asset_script = """
        const done = arguments[arguments.length - 1];
        const [rounds, url, size] = [arguments[0], arguments[1], arguments[2]];
        (async () => {
          const times = [];
          for (let i = 0; i < rounds; i++) {
            const t = performance.now();
            const r = await fetch(url);
            const buf = await r.arrayBuffer();
            times.push(performance.now() - t);
            if (r.status !== 200 || buf.byteLength !== size) throw new Error("asset " + r.status + " " + buf.byteLength);
          }
          return times;
        })().then(done, e => done({ error: String(e) }));
    """
    path = f"/api/worlds/{fixture['world']}/drafts/{fixture['draft']}"
    url = "corvalen-asset://localhost/" + "id%3A" + fixture["asset"]
    with XvfbDisplay() as display:
        with DesktopSession(display, binary, args=["--project", fixture["project"]]) as app:
            app.wait_for("return document.readyState === 'complete'")
            draft = app.execute_async(draft_script, ROUNDS, path, timeout=600)
        with DesktopSession(display, binary, args=["--project", fixture["asset_project"]]) as app:
            app.wait_for("return document.readyState === 'complete'")
            asset = app.execute_async(asset_script, ROUNDS, url, fixture["asset_bytes"], timeout=600)
    for result in (draft, asset):
        if isinstance(result, dict):
            raise RuntimeError(result["error"])
    return statistics.median(draft), statistics.median(asset)


def write_figures(path, figures):
    benchmarks = [{"name": name, "run_name": name, "run_type": "iteration", "real_time": ms, "time_unit": "ms"}
                  for name, ms in figures.items()]
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"benchmarks": benchmarks}, f, indent=1)


def main():
    args = sys.argv[1:]
    json_out = None
    if len(args) == 4 and args[2] == "--json-out":
        json_out = args[3]
        args = args[:2]
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    binary, bench_binary = map(os.path.abspath, args)
    folder = tempfile.mkdtemp(prefix="corvalen-window-bench-")
    try:
        made = subprocess.run([bench_binary, "--make-fixture", folder],
                              check=True, capture_output=True, text=True, timeout=600)
        fixture = json.loads(made.stdout)
        ipc_ms, asset_ms = page_figures(binary, fixture)
        base = baselines(bench_binary)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    direct = base["BM_HandleApiRequestDraft10k"]
    read_once = base["BM_ReadAssetFileOnce64MiB"]
    served = base["BM_ServeAssetProtocol64MiB"]
    print("desktop window benchmarks (median of %d page rounds)" % ROUNDS)
    print(f"  draft of 10,000 objects: page desktop_request {ipc_ms:8.1f} ms, handle_api_request {direct:8.1f} ms,"
          f" ratio {ipc_ms / direct:5.2f} (target <= 1.5)")
    print(f"  64 MiB asset:            page corvalen-asset {asset_ms:8.1f} ms, read once          {read_once:8.1f} ms,"
          f" ratio {asset_ms / read_once:5.2f} (target <= 3)")
    print(f"                           handler in-process  {served:8.1f} ms")
    if json_out:
        write_figures(json_out, {"BM_PageDraftRequest10k": ipc_ms, "BM_PageAssetFetch64MiB": asset_ms,
                                 "BM_HandleApiRequestDraft10k": direct, "BM_ReadAssetFileOnce64MiB": read_once,
                                 "BM_ServeAssetProtocol64MiB": served})
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as e:  # a failed measurement fails `make bench`
        print(f"desktop window benchmark failed: {e}", file=sys.stderr)
        sys.exit(1)
