"""Drives the real corvalen-desktop window under Xvfb through WebKitWebDriver.

Python 3 standard library only. Typical use:

    with XvfbDisplay() as display:
        with DesktopSession(display, binary, args=["--project", folder]) as app:
            app.wait_for("return document.readyState === 'complete'")
            status = app.invoke("desktop_status")          # resolves or raises IpcRejected
            png = app.screenshot()                          # PNG bytes of the viewport

Each DesktopSession starts its own driver (so its environment, HOME and
XDG_* folders are its own), creates a WebDriver session whose browser is
corvalen-desktop with CORVALEN_AUTOMATION=1, and tears everything down on
exit, also on failure: the session is deleted, the driver and every process
it started are killed by pid. Every wait has a timeout; creating a session
never hangs (the driver does not notice an application that exits early).

Scripted native dialogs: pass `dialogs=["/path/answer", "cancel", ...]`;
each dialog takes the next answer ("cancel", "not-local", or a path) and
`dialog_log()` gives one dict per dialog shown (kind, title, proposed_name,
filters; a warning box has kind "message" and its text).
"""

import base64
import contextlib
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest
import time
import urllib.error
import urllib.request

# Bounds, not expectations: a sanitizer build on a machine busy with other
# suites starts the driver, the window and WebKit's processes many times
# slower than an idle desktop does, and a passing run never waits them out.
NEW_SESSION_TIMEOUT = 60.0
REQUEST_TIMEOUT = 30.0
DRIVER_START_TIMEOUT = 30.0


class HarnessError(Exception):
    pass


class DriverFailed(HarnessError):
    """The driver itself failed: it did not start, gave no session, or lost
    its connection to the browser in the middle of a command (it then says
    "unknown error" and nothing more). What the page did is not the cause.

    `ended_unexplained` is set when the application and every process of
    its own were gone and none of them had written a word: killed from
    outside (for memory, on a loaded machine). A fault of their own leaves
    a report: the sanitizers', a failed assertion's, an uncaught
    exception's, or the application's own before it aborts."""

    ended_unexplained = False


class IpcRejected(Exception):
    """An IPC call that rejected; `value` is its failure value."""

    def __init__(self, value):
        super().__init__(repr(value))
        self.value = value


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _children(pid):
    """Every descendant pid of `pid`, from /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            parents.setdefault(int(fields[1]), []).append(int(entry))
        except (OSError, IndexError, ValueError):
            continue
    out, todo = [], [pid]
    while todo:
        for child in parents.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


def _alive_children(pid):
    """(pid, name) of every descendant of `pid` that has not ended: a child
    that ended stays a zombie until its parent reaps it."""
    alive = []
    for child in _children(pid):
        try:
            with open(f"/proc/{child}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name, state = stat[stat.find("(") + 1:stat.rfind(")")], stat.rsplit(")", 1)[1].split()[0]
        if state != "Z":
            alive.append((child, name))
    return alive


def _kill_tree(proc, grace=3.0):
    if proc is None or proc.poll() is not None:
        return
    pids = _children(proc.pid)
    try:
        proc.terminate()
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=grace)
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


class XvfbDisplay:
    """A virtual X display on a free display number."""

    def __init__(self, size="1920x1200x24"):
        self.size = size
        self.proc = None
        self.display = None

    def __enter__(self):
        if shutil.which("Xvfb") is None:
            raise HarnessError("Xvfb is not installed")
        read_fd, write_fd = os.pipe()
        # -noreset: one display serves one window after another, and an X
        # server that resets when its last client leaves refuses the next
        # window's connection while it starts over.
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.size, "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        deadline = time.monotonic() + DRIVER_START_TIMEOUT
        data = b""
        os.set_blocking(read_fd, False)
        while time.monotonic() < deadline and not data.endswith(b"\n"):
            try:
                chunk = os.read(read_fd, 64)
                if chunk:
                    data += chunk
                    continue
                break
            except BlockingIOError:
                time.sleep(0.02)
        os.close(read_fd)
        if not data.strip():
            _kill_tree(self.proc)
            raise HarnessError("Xvfb did not start")
        self.display = ":" + data.decode().strip()
        return self

    def __exit__(self, *exc):
        _kill_tree(self.proc)


class XPointer:
    """The pointer of an X display moved through XTEST, as a person's hand
    would move it: for windows no driver controls."""

    def __init__(self, display):
        import ctypes
        self._x11 = ctypes.CDLL("libX11.so.6")
        self._xtst = ctypes.CDLL("libXtst.so.6")
        self._x11.XOpenDisplay.restype = ctypes.c_void_p
        self._x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self._x11.XFlush.argtypes = [ctypes.c_void_p]
        self._x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                    ctypes.c_ulong]
        self._xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self._x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self._x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self._display = self._x11.XOpenDisplay(display.encode())
        if not self._display:
            raise HarnessError(f"cannot open display {display}")
        self._shift = self._x11.XKeysymToKeycode(self._display, 0xFFE1)  # Shift_L
        self._step = 0

    def wiggle(self):
        """Moves the pointer to another point near the screen's middle and
        taps Shift there: input the window under it hands its page, which
        types nothing."""
        self._step += 1
        self._xtst.XTestFakeMotionEvent(self._display, -1, 600 + self._step % 7 * 20, 500, 0)
        self._xtst.XTestFakeKeyEvent(self._display, self._shift, 1, 0)
        self._xtst.XTestFakeKeyEvent(self._display, self._shift, 0, 0)
        self._x11.XFlush(self._display)

    def close(self):
        if self._display:
            self._x11.XCloseDisplay(self._display)
            self._display = None


class DesktopSession:
    # `env` entries are added to the application's environment; a value of
    # None removes the variable (e.g. CORVALEN_TEST_DIALOG_LOG, to get the
    # real native dialogs).
    def __init__(self, display, binary, args=(), dialogs=None, env=None, home=None, keep_home=False):
        self.display = display
        self.binary = os.path.abspath(binary)
        self.args = list(args)
        self.dialogs = dialogs
        self.extra_env = dict(env or {})
        self.home = home
        self.keep_home = keep_home
        self.driver = None
        self.session = None
        self._own_home = None
        self.stderr_path = None

    # --- folders -----------------------------------------------------------
    def _prepare_home(self):
        if self.home is None:
            self._own_home = tempfile.mkdtemp(prefix="corvalen-gui-")
            self.home = self._own_home
        for sub in ("config", "data", "cache", "runtime", "state"):
            os.makedirs(os.path.join(self.home, sub), mode=0o700, exist_ok=True)
        self.dialog_answers = os.path.join(self.home, "dialog-answers.txt")
        self.dialog_log_path = os.path.join(self.home, "dialog-log.jsonl")
        self.page_log_path = os.path.join(self.home, "page-log.jsonl")
        if self.dialogs is not None:
            with open(self.dialog_answers, "w") as f:
                for answer in self.dialogs:
                    f.write(str(answer) + "\n")

    @property
    def app_folder(self):
        return os.path.join(self.home, "data", "com.tallowmarsh.corvalen.authoring")

    def environment(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "WAYLAND", "CORVALEN_"))}
        env.update({
            "DISPLAY": self.display.display,
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_STATE_HOME": os.path.join(self.home, "state"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "runtime"),
            "CORVALEN_AUTOMATION": "1",
            "CORVALEN_TEST_DIALOG_LOG": self.dialog_log_path,
            "CORVALEN_TEST_PAGE_LOG": self.page_log_path,
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            # Under Xvfb every GL context is Mesa's software rasterizer, and
            # WebKit's GPU tile painters crashed the page inside it now and
            # then (a segfault in swrast_dri, on the painter's thread, ending
            # the session as "page crash or hang"). The tiles are painted on
            # the CPU instead; WebGL still draws through GL as it does for an
            # author.
            "WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1",
            "ASAN_OPTIONS": "detect_leaks=0:" + os.environ.get("ASAN_OPTIONS", ""),
        })
        if self.dialogs is not None:
            env["CORVALEN_TEST_DIALOGS"] = self.dialog_answers
        for key, value in self.extra_env.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

    # --- lifecycle ---------------------------------------------------------
    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _start(self):
        if shutil.which("WebKitWebDriver") is None:
            raise HarnessError("WebKitWebDriver is not installed")
        self._prepare_home()
        self.port = free_port()
        self.stderr_path = os.path.join(self.home, "driver-stderr.log")
        self._stderr = open(self.stderr_path, "wb")
        self.driver = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"], env=self.environment(),
            stdout=self._stderr, stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + DRIVER_START_TIMEOUT
        while True:
            try:
                status, _ = self._request("GET", "/status", timeout=2)
                if status == 200:
                    break
            except OSError:
                pass
            if time.monotonic() > deadline or self.driver.poll() is not None:
                raise DriverFailed("WebKitWebDriver did not start")
            time.sleep(0.05)
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": self.binary, "args": self.args}}}}
        try:
            status, body = self._request("POST", "/session", caps, timeout=NEW_SESSION_TIMEOUT)
        except (OSError, TimeoutError) as e:
            raise DriverFailed(f"no WebDriver session within {NEW_SESSION_TIMEOUT}s ({e}); "
                               f"application output: {self.output()!r}")
        if status != 200:
            raise DriverFailed(f"new session failed: {status} {body}")
        self.session = "/session/" + body["value"]["sessionId"]

    def close(self):
        if self.session is not None and self.driver is not None and self.driver.poll() is None:
            try:
                self._request("DELETE", self.session, timeout=5)
            except (OSError, TimeoutError):
                pass
            self.session = None
            deadline = time.monotonic() + 3
            while time.monotonic() < deadline and any(self._app_pids()):
                time.sleep(0.05)
        if self.driver is not None:
            _kill_tree(self.driver)
            self.driver = None
        if getattr(self, "_stderr", None):
            self._stderr.close()
            self._stderr = None
        if self._own_home and not self.keep_home:
            shutil.rmtree(self._own_home, ignore_errors=True)
            self._own_home = None

    def _app_pids(self):
        if self.driver is None:
            return []
        return _children(self.driver.pid)

    def output(self):
        """What the driver and the application wrote so far."""
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read().decode(errors="replace")
        except (OSError, TypeError):
            return ""

    # --- WebDriver ----------------------------------------------------------
    def _request(self, method, path, body=None, timeout=REQUEST_TIMEOUT):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", method=method, data=data,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return resp.status, json.loads(resp.read() or b"null")
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read() or b"null")

    def _value(self, method, path, body=None, timeout=REQUEST_TIMEOUT):
        status, answer = self._request(method, self.session + path, body, timeout=timeout)
        if status != 200:
            value = answer.get("value") if isinstance(answer, dict) else None
            lost = isinstance(value, dict) and value.get("error") == "unknown error" and not value.get("message")
            failed = (DriverFailed if lost else HarnessError)(f"{method} {path}: {status} {answer}"
                                                              f"{self._failure_context(value)}")
            failed.ended_unexplained = lost and not self._alive_names() and not self.output().strip()
            raise failed
        return answer["value"]

    def _failure_context(self, value):
        """What the driver's answer leaves out. It says "unknown error" and
        nothing more when its connection to the browser closed (the
        application or one of its WebKit processes ended) or when it could
        not read the script's result; it says "invalid session id" once the
        page it drove crashed or stopped answering. Which processes are left,
        what the window said of its page and the end of what they wrote tell
        these apart."""
        if isinstance(value, dict) and value.get("message") and value.get("error") != "invalid session id":
            return ""
        names = self._alive_names()
        output = self.output()[-3000:]
        return (f"; processes left under the driver: {', '.join(names) or 'none'}; "
                f"the window's page log: {self.page_log()!r}; their last output: {output!r}")

    def page_log(self):
        """The window's account of its page (loaded, crashed, unresponsive,
        answering again), one dict per event."""
        try:
            with open(self.extra_env.get("CORVALEN_TEST_PAGE_LOG") or self.page_log_path, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except (OSError, ValueError):
            return []

    def _alive_names(self):
        return [name for _, name in _alive_children(self.driver.pid)] if self.driver is not None else []

    def execute(self, script, *args):
        """Runs a function body synchronously in the page; gives its return value."""
        return self._value("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=REQUEST_TIMEOUT):
        """Runs a function body whose last argument is the callback to call with the result."""
        self._value("POST", "/timeouts", {"script": int(timeout * 1000)})
        return self._value("POST", "/execute/async", {"script": script, "args": list(args)},
                           timeout=timeout + 5)

    def invoke(self, command, args=None, raw=None, timeout=REQUEST_TIMEOUT):
        """Calls an IPC command from the page. Returns the success value or raises IpcRejected.
        `raw` = (bytes, {header: value}) for a call with a raw body.

        The arguments and the answer cross the driver as JSON text: WebKit
        walks a script's object arguments and result on the page's thread,
        and for a draft of a few thousand objects that alone held the page
        for seconds (long enough, on a busy machine, to count as a hang)."""
        script = """
            const done = arguments[arguments.length - 1];
            const [command, args, raw] = [arguments[0], JSON.parse(arguments[1]), arguments[2]];
            let rawArg;
            if (raw) rawArg = { bytes: Uint8Array.from(atob(raw.b64), c => c.charCodeAt(0)), headers: raw.headers };
            window.__CORVALEN_IPC__.invoke(command, args, rawArg)
              .then(v => done(JSON.stringify({ ok: true, value: v === undefined ? null : v })),
                    e => done(JSON.stringify({ ok: false, value: e === undefined ? null : e })));
        """
        raw_arg = None
        if raw is not None:
            raw_arg = {"b64": base64.b64encode(raw[0]).decode(), "headers": raw[1]}
        result = json.loads(self.execute_async(script, command, json.dumps(args if args is not None else {}),
                                               raw_arg, timeout=timeout))
        if result["ok"]:
            return result["value"]
        raise IpcRejected(result["value"])

    def fetch(self, url, headers=None, method="GET", timeout=REQUEST_TIMEOUT):
        """fetch() from the page: {status, headers, body_b64} or {error}."""
        script = """
            const done = arguments[arguments.length - 1];
            fetch(arguments[0], { method: arguments[2], headers: arguments[1] || {} })
              .then(async r => {
                const buf = new Uint8Array(await r.arrayBuffer());
                let s = ""; for (let i = 0; i < buf.length; i += 8192) s += String.fromCharCode.apply(null, buf.subarray(i, i + 8192));
                const h = {}; r.headers.forEach((v, k) => { h[k] = v; });
                done({ status: r.status, headers: h, body_b64: btoa(s) });
              }, e => done({ error: String(e) }));
        """
        return self.execute_async(script, url, headers or {}, method, timeout=timeout)

    def switch_to_frame(self, selector):
        """Scripts run in the frame element `selector` of the current document from now on."""
        element = self._value("POST", "/element", {"using": "css selector", "value": selector})
        self._value("POST", "/frame", {"id": element})

    def switch_to_page(self):
        """Scripts run in the top document again."""
        self._value("POST", "/frame", {"id": None})

    def wait_for(self, script, timeout=30.0, *args):
        """Runs `script` until it returns a truthy value. A script that throws
        (an element the page has not drawn yet) is tried again like one that
        returns false: on a busy machine the page may still be starting."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                value = self.execute(script, *args)
            except HarnessError as error:
                if "javascript error" not in str(error) or time.monotonic() > deadline:
                    raise
                value = None
            if value:
                return value
            if time.monotonic() > deadline:
                raise HarnessError(f"timed out waiting for: {script}")
            time.sleep(0.05)

    def screenshot(self):
        """PNG bytes of the viewport, after two animation frames (a fresh
        screenshot can otherwise show the frame before the last change)."""
        self.execute_async("const d = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => d(1)));")
        return base64.b64decode(self._value("GET", "/screenshot"))

    def pointer_drag(self, start, end, steps=8):
        """A real mouse press at `start`, moves to `end` in `steps` and a
        release (points in CSS pixels of the viewport), through WebDriver's
        input actions."""
        moves = [{"type": "pointerMove", "origin": "viewport", "duration": 0, "x": int(start[0]), "y": int(start[1])},
                 {"type": "pointerDown", "button": 0}]
        for i in range(1, steps + 1):
            x = start[0] + (end[0] - start[0]) * i / steps
            y = start[1] + (end[1] - start[1]) * i / steps
            moves.append({"type": "pointerMove", "origin": "viewport", "duration": 16, "x": int(x), "y": int(y)})
        moves.append({"type": "pointerUp", "button": 0})
        self._value("POST", "/actions", {"actions": [
            {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": moves}]})

    def real_click(self, selector, clicks=1):
        """`clicks` real mouse clicks in quick succession (2: a double click)
        on the middle of the element `selector`, through WebDriver's input
        actions."""
        element = self._value("POST", "/element", {"using": "css selector", "value": selector})
        # A pointer move to an element does not scroll it into view, and a
        # section grown above it may have pushed it past the window's edge.
        self.execute("arguments[0].scrollIntoView({block: 'nearest', inline: 'nearest'})", element)
        press = [{"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]
        moves = [{"type": "pointerMove", "origin": element, "duration": 0, "x": 0, "y": 0}] + press * clicks
        self._value("POST", "/actions", {"actions": [
            {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": moves}]})

    def press_keys(self, keys):
        """Real key presses through WebDriver's input actions, to the element
        that has the focus: each item of `keys` is a character or a key
        value such as ENTER, pressed and released in turn."""
        actions = []
        for key in keys:
            actions += [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]
        self._value("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
        self._value("DELETE", "/actions")

    def type_code(self, holder, text):
        """Real keys into the source editor inside `holder`, as the author
        types: its text selected with Ctrl+A and deleted with Backspace, then
        `text` typed one key at a time; returns once the editor shows it.
        `text` is one line (an Enter would indent the next one as the editor
        does). Typing over the selection instead lets WebKit's own editing
        take the error marks under the last line for a line end."""
        content = holder + " .cm-content"
        self.wait_for(f"return !!document.querySelector({json.dumps(content)})")
        self.execute("document.querySelector(arguments[0]).focus()", content)
        chord = [{"type": "keyDown", "value": CONTROL}, {"type": "keyDown", "value": "a"},
                 {"type": "keyUp", "value": "a"}, {"type": "keyUp", "value": CONTROL}]
        self._value("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": chord}]})
        self._value("DELETE", "/actions")
        self.press_keys([BACKSPACE] + list(text))
        try:
            self.wait_for(f"return {_CODE_TEXT} === arguments[1]", 30.0, holder, text)
        except HarnessError:
            raise HarnessError(f"the editor in {holder} shows {self.code_text(holder)!r}, not {text!r}") from None

    def code_text(self, holder):
        """The lines the source editor inside `holder` draws, joined by line
        ends (None without one). The editor draws only the lines in and
        near the window's view: a short source shows whole, a long one by
        its first lines (compare it as a prefix)."""
        return self.execute(f"return document.querySelector(arguments[0] + ' .cm-content') ? {_CODE_TEXT} : null", holder)

    def code_errors(self, holder):
        """The check's errors the source editor inside `holder` shows, as
        (line number, text) pairs in the order of the lines."""
        return [tuple(e) for e in self.execute(
            "return [...document.querySelectorAll(arguments[0] + ' .code-editor-error')]"
            ".map(e => [Number(e.dataset.line), e.textContent])", holder)]

    def window_rect(self):
        return self._value("GET", "/window/rect")

    def canvas_rect(self, selector):
        """(left, top, width, height) of the element in client pixels, rounded."""
        return self.execute("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                            "return [r.left, r.top, r.width, r.height].map(Math.round)", selector)

    def mean_frame_interval(self, span_ms):
        """(mean interval between animation frames in ms, frames counted) over span_ms."""
        return self.execute_async(_FRAME_INTERVALS, span_ms, timeout=span_ms / 1000 + 60)

    def start_orbit(self):
        """Drags the editor's camera a little every 16 ms: the editor draws on
        demand, so this makes it draw each frame. Each step moves further
        than the view's click slop (4 pixels), so that it is a drag and not
        a click that picks an object. Ended by stop_orbit."""
        self.execute(_ORBIT)

    def stop_orbit(self):
        self.execute("clearInterval(window.__orbit)")

    def dialog_log(self):
        try:
            with open(self.dialog_log_path) as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []


# The WebDriver key values of Enter and Control, for press_keys.
ENTER = "\ue007"
CONTROL = "\ue009"
BACKSPACE = "\ue003"

# The text of the source editor inside the element arguments[0].
_CODE_TEXT = ("[...document.querySelectorAll(arguments[0] + ' .cm-line')].map(l => l.textContent).join('\\n')")

_FRAME_INTERVALS = """
    const done = arguments[arguments.length - 1];
    const span = arguments[0];
    const times = []; let last = performance.now(); const end = last + span;
    function step(t) {
      times.push(t - last); last = t;
      if (t < end) requestAnimationFrame(step); else done([times.reduce((a, b) => a + b, 0) / times.length, times.length]);
    }
    requestAnimationFrame(step);"""

_ORBIT = """
    const c = document.querySelector('.viewport canvas');
    window.__orbit = setInterval(() => {
      const r = c.getBoundingClientRect();
      c.dispatchEvent(new PointerEvent('pointerdown', {clientX: r.x + 100, clientY: r.y + 100, button: 0, pointerId: 1, bubbles: true}));
      c.dispatchEvent(new PointerEvent('pointermove', {clientX: r.x + 106, clientY: r.y + 100, buttons: 1, pointerId: 1, bubbles: true}));
      c.dispatchEvent(new PointerEvent('pointerup', {clientX: r.x + 106, clientY: r.y + 100, button: 0, pointerId: 1, bubbles: true}));
    }, 16);"""


@contextlib.contextmanager
def fake_web_service(script):
    """The fake web service of the tests (`script`) on 127.0.0.1, stopped on
    exit; yields its origin."""
    import sys
    service = subprocess.Popen([sys.executable, script], stdout=subprocess.PIPE, start_new_session=True)
    try:
        port = int(service.stdout.readline().split()[1])
        yield f"http://127.0.0.1:{port}"
    finally:
        os.killpg(service.pid, signal.SIGTERM)
        service.wait(timeout=10)
        service.stdout.close()


def take_share(argv):
    """Takes `--share K/N` out of `argv`: the run is then the Kth (from 1)
    of N shares of the script's tests. None without it; ValueError when it
    is not two whole numbers with 1 <= K <= N."""
    if "--share" not in argv:
        return None
    at = argv.index("--share")
    if at + 1 >= len(argv):
        raise ValueError("--share needs K/N")
    text = argv[at + 1]
    del argv[at:at + 2]
    k, _, n = text.partition("/")
    if not (k.isdigit() and n.isdigit()) or not 1 <= int(k) <= int(n):
        raise ValueError(f"--share {text}: K/N with 1 <= K <= N")
    return int(k), int(n)


def tests_of_share(suite, share):
    """The tests of `suite` in `share` (K, N): its tests in the order of
    their ids, every Nth from the Kth on. The N shares together hold every
    test once, so a test added to the script runs in one of them."""
    def flat(s):
        for t in s:
            if isinstance(t, unittest.TestSuite):
                yield from flat(t)
            else:
                yield t
    k, n = share
    ordered = sorted(flat(suite), key=lambda t: t.id())
    return unittest.TestSuite(ordered[k - 1::n])


def run_gui_tests(configure, size="1920x1200x24"):
    """The main of a GUI test script run as `script.py <corvalen-desktop>
    [--share K/N] [Case.test ...]`: calls configure(binary, display) and runs
    the script's unittest cases (or the Kth of N shares of them, so that one
    long script runs as several suites side by side) on one Xvfb display.
    Returns the exit status: 0 passed, 1 failed, 2 usage, 77 skipped (Xvfb
    or WebKitWebDriver missing)."""
    import sys
    usage = f"usage: {os.path.basename(sys.argv[0])} <corvalen-desktop> [--share K/N] [Case.test ...]"
    try:
        share = take_share(sys.argv)
    except ValueError as e:
        print(f"{usage}\n{e}", file=sys.stderr)
        return 2
    if len(sys.argv) < 2:
        print(usage, file=sys.stderr)
        return 2
    binary = os.path.abspath(sys.argv.pop(1))
    if shutil.which("Xvfb") is None or shutil.which("WebKitWebDriver") is None:
        print("skipped: Xvfb or WebKitWebDriver is missing")
        return 77
    try:
        with XvfbDisplay(size) as display:
            configure(binary, display)
            runner = unittest.TextTestRunner(resultclass=ResultNamingLostApplications, verbosity=2)
            if share is None:
                first = unittest.main(module="__main__", exit=False, testRunner=runner).result
            else:
                module = sys.modules["__main__"]
                first = runner.run(tests_of_share(unittest.defaultTestLoader.loadTestsFromModule(module), share))
            result = run_again_if_killed(first)
    except HarnessError as e:
        print(f"harness failure: {e}", file=sys.stderr)
        return 1
    return 0 if result.wasSuccessful() else 1


def run_again_if_killed(result, stream=None):
    """When the only errors of a run are tests whose application was killed
    from outside (`result.lost`), those tests run once more and the second
    run's result is the run's; a second loss fails them like any error.
    Any other failure or error leaves the result as it is."""
    import sys
    if result.wasSuccessful() or not result.lost or len(result.lost) != len(result.errors) \
            or result.failures or result.unexpectedSuccesses:
        return result
    stream = stream or sys.stderr
    for test in result.lost:
        print(f"== {test.id()}: the application ended under the driver without a word "
              "(killed from outside); one more run", file=stream)
    again = unittest.TestSuite(type(test)(test._testMethodName) for test in result.lost)
    return unittest.TextTestRunner(stream=stream, verbosity=2, resultclass=ResultNamingLostApplications).run(again)


class ResultNamingLostApplications(unittest.TextTestResult):
    """A result that keeps which tests erred because their application was
    killed from outside (DriverFailed.ended_unexplained)."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.lost = []

    def addError(self, test, err):
        super().addError(test, err)
        if isinstance(err[1], DriverFailed) and err[1].ended_unexplained and hasattr(test, "_testMethodName"):
            self.lost.append(test)


def png_size_and_pixels(png):
    """(width, height, rows) of an 8-bit RGB/RGBA PNG, rows as bytes; zlib only."""
    import struct
    import zlib
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    pos, chunks = 8, []
    width = height = color = None
    while pos < len(png):
        length, kind = struct.unpack(">I4s", png[pos:pos + 8])
        data = png[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color = struct.unpack(">IIBB", data[:10])
            assert depth == 8 and color in (2, 6)
        elif kind == b"IDAT":
            chunks.append(data)
        pos += 12 + length
    raw = zlib.decompress(b"".join(chunks))
    bpp = 4 if color == 6 else 3
    stride = width * bpp
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(height):
        f, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + b) & 255
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, bpp, rows


def median_colour(rows, bpp, box):
    """The per-channel median (r, g, b) of the pixels in box = (left, top, right, bottom)."""
    left, top, right, bottom = box
    channels = ([], [], [])
    for y in range(top, bottom):
        row = rows[y]
        for x in range(left, right):
            for c in range(3):
                channels[c].append(row[x * bpp + c])
    return tuple(sorted(v)[len(v) // 2] for v in channels)


def contrast_ratio(a, b):
    """The luminance contrast of two sRGB colours, (L1 + 0.05) / (L2 + 0.05)
    with L the relative luminance and L1 the lighter: 1 for equal colours,
    21 for black on white."""
    def luminance(rgb):
        lin = [(c / 255) / 12.92 if c / 255 <= 0.04045 else ((c / 255 + 0.055) / 1.055) ** 2.4 for c in rgb]
        return 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2]
    hi, lo = sorted((luminance(a), luminance(b)), reverse=True)
    return (hi + 0.05) / (lo + 0.05)


def patch_contrast(app, canvas, first, second):
    """The luminance contrast between the median colours of two patches of
    the canvas in a screenshot, with those colours: (ratio, first, second).
    Each patch is (left, top, right, bottom) in hundredths of the canvas."""
    left, top, w, h = app.canvas_rect(canvas)
    _, _, bpp, rows = png_size_and_pixels(app.screenshot())

    def colour(box):
        x0, y0, x1, y1 = box
        return median_colour(rows, bpp, (left + w * x0 // 100, top + h * y0 // 100,
                                         left + w * x1 // 100, top + h * y1 // 100))
    a, b = colour(first), colour(second)
    return contrast_ratio(a, b), a, b
