"""What the window benchmarks share: the window test harness, their command
line, and their figures written in Google Benchmark's JSON form for the
ratio table of `make bench`."""

import json
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "apps", "desktop", "tests", "gui"))
from gui_harness import DesktopSession, XvfbDisplay  # noqa: E402,F401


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


def write_figures(path, figures):
    """figures: {benchmark name: milliseconds}."""
    benchmarks = [{"name": name, "run_name": name, "run_type": "iteration", "real_time": ms, "time_unit": "ms"}
                  for name, ms in figures.items()]
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"benchmarks": benchmarks}, f, indent=1)


def run(main, label):
    """Exits with main()'s status; a measurement that raises fails `make bench`."""
    try:
        sys.exit(main())
    except Exception as e:
        print(f"{label} failed: {e}", file=sys.stderr)
        sys.exit(1)
