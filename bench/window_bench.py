"""What the window benchmarks share: the window test harness, their command
line, and their figures written in Google Benchmark's JSON form for the
ratio table of `make bench`."""

import contextlib
import json
import os
import shutil
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "apps", "desktop", "tests", "gui"))
from gui_harness import DesktopSession, DriverFailed, XvfbDisplay  # noqa: E402,F401

# The status of a window benchmark whose window driver failed (it did not
# start, or lost the browser in the middle of a command): run_benchmarks.py
# runs such a program once more, and says so.
DRIVER_FAILED = 75


def command_line(usage, count):
    """(the `count` program paths made absolute, the --json-out file or None)
    from sys.argv, or None after printing `usage` when it does not fit."""
    args = sys.argv[1:]
    json_out = None
    if len(args) == count + 2 and args[count] == "--json-out":
        json_out = args[count + 1]
        args = args[:count]
    if len(args) != count:
        print(usage, file=sys.stderr)
        return None
    return [os.path.abspath(a) for a in args], json_out


# Drags the play's view a little every 16 ms, as a mouse turning the
# author's look from side to side (up to some 20 degrees each way): a play
# held still draws nothing new, so its frame is measured in motion (as the
# editor's, orbiting). stop_turning ends the drag where it began, the look
# as it was.
_TURN = """
const c = document.querySelector('.play-viewport canvas');
const r = c.getBoundingClientRect();
const start = r.x + r.width / 2;
const y = r.y + r.height / 2;
let x = start, step = 3;
c.dispatchEvent(new PointerEvent('pointerdown', {clientX: x, clientY: y, bubbles: true}));
window.__turnBack = () => {
  clearInterval(window.__turn);
  c.dispatchEvent(new PointerEvent('pointermove', {clientX: start, clientY: y, bubbles: true}));
  c.dispatchEvent(new PointerEvent('pointerup', {clientX: start, clientY: y, bubbles: true}));
};
window.__turn = setInterval(() => {
  if (Math.abs(x + step - start) > 150) step = -step;
  x += step;
  c.dispatchEvent(new PointerEvent('pointermove', {clientX: x, clientY: y, bubbles: true}));
}, 16);"""


def start_turning(app):
    app.execute(_TURN)


def stop_turning(app):
    app.execute("window.__turnBack?.()")


# Waits, a frame at a time, until a condition on the page holds (two
# minutes at the most): a line of the play benchmarks' measuring scripts,
# which define `frame` before it and wait with `await until(check, what)`.
UNTIL = """\
const until = async (check, what) => {
  const deadline = performance.now() + 120000;
  while (!check()) {
    if (performance.now() > deadline) throw new Error("timed out waiting for " + what);
    await frame();
  }
};
"""


# The moment a condition on the play's page first holds, watched on every
# change of the play's layer rather than once a frame: a line of the play
# benchmarks' measuring scripts, which wait with `await whenHolds(check, what)`.
WHEN_HOLDS = """\
const whenHolds = (check, what) => new Promise((resolve, reject) => {
  if (check()) return resolve(performance.now());
  const watcher = new MutationObserver(() => {
    if (check()) { watcher.disconnect(); clearTimeout(timer); resolve(performance.now()); }
  });
  const timer = setTimeout(() => {
    watcher.disconnect();
    reject(new Error("timed out waiting for " + what + "; the play says: " + document.getElementById("play").textContent.slice(0, 400)));
  }, 60000);
  watcher.observe(document.getElementById("play"), { subtree: true, childList: true, attributes: true, characterData: true });
});
"""


def write_figures(path, figures):
    """figures: {benchmark name: milliseconds}."""
    benchmarks = [{"name": name, "run_name": name, "run_type": "iteration", "real_time": ms, "time_unit": "ms"}
                  for name, ms in figures.items()]
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"benchmarks": benchmarks}, f, indent=1)


def run(main, label):
    """Exits with main()'s status; a measurement that raises fails `make bench`
    (with DRIVER_FAILED when the window driver failed)."""
    try:
        sys.exit(main())
    except DriverFailed as e:
        print(f"{label} failed: the window driver failed: {e}", file=sys.stderr)
        sys.exit(DRIVER_FAILED)
    except Exception as e:
        print(f"{label} failed: {e}", file=sys.stderr)
        sys.exit(1)


@contextlib.contextmanager
def window_with_draft(binary, prefix, fill, ready, timeout=60, prepare=None):
    """The real window on a new project whose active draft `fill(document)`
    has changed: saved through the local API, then read again by the page
    until the script `ready` returns true (within `timeout` seconds, which
    the draft's read and save may take each too). Yields (the session, the draft's
    local API path); the folders go when it ends.

    For a world that needs assets of the project (the authored worlds with
    models), `prepare(request, upload)` runs first, with the local API's
    request and an asset upload through the window, and answers the fill
    (`fill` is then not used): authored_worlds.prepare_mixed_world."""
    folder = tempfile.mkdtemp(prefix=prefix)
    try:
        worlds = os.path.join(folder, "worlds")
        home = os.path.join(folder, "home")
        os.makedirs(worlds)
        os.makedirs(home)
        with XvfbDisplay() as display, DesktopSession(display, binary, dialogs=[worlds], home=home) as app:
            app.wait_for("return document.readyState === 'complete' && !!document.getElementById('new-project')", 60)
            app.execute("const i = document.getElementById('new-project-name'); i.value = '計測';"
                        "i.dispatchEvent(new Event('change', {bubbles: true}));"
                        "document.getElementById('new-project').click()")
            app.wait_for("return !document.getElementById('root').dataset.busy && "
                         "document.querySelectorAll('#tree li').length > 0", 60)
            world = app.invoke("desktop_status")["project"]["id"]

            # A large draft's save takes a while: as long as the page's own reading.
            def request(method, path, body=None):
                return app.invoke("desktop_request",
                                  {"method": method, "path": path, **({"body": body} if body is not None else {})},
                                  timeout=max(timeout, 30))

            if prepare is not None:
                def upload(path, data):
                    app.invoke("desktop_upload", {}, raw=(data, {"x-corvalen-upload-path": path}),
                               timeout=max(timeout, 30))
                fill = prepare(request, upload)
            draft_id = request("GET", f"/api/worlds/{world}")["active_draft_id"]
            base = f"/api/worlds/{world}/drafts/{draft_id}"
            draft = request("GET", base)
            document = draft["document"]
            fill(document)
            request("POST", base + "/save", {"mode": "update", "operation_id": "bench-save",
                                             "expected_draft_revision": draft["draft_revision"], "document": document})
            app.execute("document.getElementById('reload').click()")
            app.wait_for("return !document.getElementById('root').dataset.busy && " + ready, timeout)
            yield app, base
    finally:
        shutil.rmtree(folder, ignore_errors=True)


WEB_PROCESS = "WebKitWebProces"  # the kernel keeps 15 characters of a name


def web_process_rss_mb(app):
    """The resident memory of the window's WebKit web processes, in MB."""
    total = 0
    for pid in app._app_pids():
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
            if stat[stat.find("(") + 1:stat.rfind(")")] != WEB_PROCESS:
                continue
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except (OSError, ValueError, IndexError):
            continue
    if total == 0:
        raise RuntimeError("no WebKit web process found under the application")
    return total / 1024
