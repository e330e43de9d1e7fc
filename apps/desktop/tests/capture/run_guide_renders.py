"""The MCP guides' examples with real renders: every render_scene of an
example must show the objects it looks at, lit.

    python3 run_guide_renders.py <local authoring test binary> <path to corvalen-desktop>

Starts Xvfb and runs the GuideRenders tests of the local authoring test
binary, which render through the desktop executable's capture process.
Exits 77 (skipped) when Xvfb is missing.
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui"))
from gui_harness import XvfbDisplay  # noqa: E402

SKIPPED = 77


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    if shutil.which("Xvfb") is None:
        print("skipped: Xvfb is missing")
        return SKIPPED
    tests, binary = (os.path.abspath(path) for path in sys.argv[1:])
    home = tempfile.mkdtemp(prefix="corvalen-guide-renders-")
    try:
        with XvfbDisplay() as display:
            env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "WAYLAND", "CORVALEN_")) or k == "CORVALEN_GUIDE_ANSWERS"}
            env.update({"DISPLAY": display.display, "HOME": home, "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1",
                        "XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_DATA_HOME": os.path.join(home, "data"),
                        "XDG_CACHE_HOME": os.path.join(home, "cache"),
                        "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
                        "CORVALEN_GUIDE_RENDER_BINARY": binary,
                        "ASAN_OPTIONS": "detect_leaks=0:" + os.environ.get("ASAN_OPTIONS", "")})
            os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
            return subprocess.call([tests, "--gtest_filter=Topics/GuideRenders.*"], env=env)
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
