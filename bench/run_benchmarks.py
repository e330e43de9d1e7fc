"""Runs every benchmark of a bench build and prints the ratio table.

    python3 run_benchmarks.py <bench build folder> [--filter REGEX]
        [--scripts FILE] [--pairs FILE]

Runs each corvalen_bench_* program of <build>/bench, then each script of
bench/script_benchmarks.txt (or --scripts), keeping their Google Benchmark
JSON in <build>/bench/results/<suite>.json, and ends with the table of
bench/ratio_report.py for bench/ratio_pairs.txt (or --pairs). --filter runs
only the suites whose name matches, and then a pair without figures is not
a failure.

A script listed as "alongside" measures no time (the page's memory over a
long play): it starts first and runs beside the others, its output kept in
<build>/bench/results/<suite>.log and printed when it ends; the run waits
for it before the table.

A window benchmark whose window driver failed (it did not start, or lost
the browser in the middle of a command) exits with status 75; it is run
once more, and the run says so.

Exits 1, after running everything, when a program or script exits non-zero
(a window benchmark's second run included), a benchmark reports an error (SkipWithError), a pair of the table has no
figure or a pair misses its target (unless BENCH_MISS_OK=1 is set, for
exploring); each failure is named on standard error.
"""

import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, HERE)
import ratio_report  # noqa: E402

PROGRAM_PREFIX = "corvalen_bench_"
# The status of a script whose window driver failed (window_bench.py).
DRIVER_FAILED = 75
SCRIPTS = os.path.join(HERE, "script_benchmarks.txt")


def programs(bench_dir):
    found = []
    for name in sorted(os.listdir(bench_dir)):
        path = os.path.join(bench_dir, name)
        if name.startswith(PROGRAM_PREFIX) and os.path.isfile(path) and os.access(path, os.X_OK):
            found.append((name[len(PROGRAM_PREFIX):], [path]))
    return found


ALONGSIDE = "alongside"


def scripts(path, build_dir, results_dir):
    """(suite, command, alongside) for each line of the scripts' list."""
    found = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            text = line.strip()
            if not text or text.startswith("#"):
                continue
            alongside = text.split(None, 1)[0] == ALONGSIDE
            if alongside:
                text = text.split(None, 1)[1]
            suite, command = text.split(None, 1)
            out = os.path.join(results_dir, suite + ".json")
            words = [w.format(source=SOURCE, build=build_dir, out=out) for w in shlex.split(command)]
            found.append((suite, words, alongside))
    return found


def errors_in(suite, out_file):
    """The failures a results file records: benchmarks that errored."""
    try:
        with open(out_file, encoding="utf-8") as f:
            results = json.load(f)
    except (OSError, ValueError) as e:
        return [f"{suite}: no readable results ({e})"]
    failures = []
    for b in results.get("benchmarks", []):
        if b.get("error_occurred"):
            failures.append(f"{suite}: {b['name']}: {b.get('error_message', 'error')}")
    return failures


def outcome(suite, status, out_file):
    failures = [] if status == 0 else [f"{suite}: exited with status {status}"]
    if os.path.exists(out_file) or status == 0:
        failures += errors_in(suite, out_file)
    return failures


def run_suite(suite, command, out_file, is_program):
    if is_program:
        command = command + [f"--benchmark_out={out_file}", "--benchmark_out_format=json"]
    print(f"== {suite}", flush=True)
    status = subprocess.run(command).returncode
    if status == DRIVER_FAILED and not is_program:
        print(f"== {suite} again: its window driver failed (status {status}); one more run", flush=True)
        status = subprocess.run(command).returncode
    return outcome(suite, status, out_file)


class AlongsideSuite:
    """A script run beside the others, its output kept in a log."""

    def __init__(self, suite, command, out_file):
        self.suite, self.command, self.out_file = suite, command, out_file
        self.log_path = os.path.splitext(out_file)[0] + ".log"
        print(f"== {suite} (beside the others, its output in {self.log_path})", flush=True)
        self.log = open(self.log_path, "w", encoding="utf-8")
        self.process = self._start()

    def _start(self):
        return subprocess.Popen(self.command, stdout=self.log, stderr=subprocess.STDOUT)

    def finish(self):
        status = self.process.wait()
        if status == DRIVER_FAILED:
            self.log.write(f"== {self.suite} again: its window driver failed (status {status}); one more run\n")
            self.log.flush()
            self.process = self._start()
            status = self.process.wait()
        self.log.close()
        print(f"== {self.suite} (run beside the others)", flush=True)
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            sys.stdout.write(f.read())
        sys.stdout.flush()
        return outcome(self.suite, status, self.out_file)


def main():
    parser = argparse.ArgumentParser(description="Runs every benchmark of a bench build.")
    parser.add_argument("build", help="the bench build folder (build/bench)")
    parser.add_argument("--filter", default="", help="only the suites whose name matches this regular expression")
    parser.add_argument("--scripts", default=SCRIPTS, help="the list of script benchmarks")
    parser.add_argument("--pairs", default=ratio_report.DEFAULT_PAIRS, help="the pairs of the ratio table")
    args = parser.parse_args()
    build_dir = os.path.abspath(args.build)
    bench_dir = os.path.join(build_dir, "bench")
    results_dir = os.path.join(bench_dir, "results")
    shutil.rmtree(results_dir, ignore_errors=True)
    os.makedirs(results_dir)

    wanted = re.compile(args.filter)
    listed = scripts(args.scripts, build_dir, results_dir)
    # What measures no time starts first, so that it overlaps the rest.
    beside = [
        AlongsideSuite(s, c, os.path.join(results_dir, s + ".json"))
        for s, c, alongside in listed
        if alongside and wanted.search(s)
    ]
    suites = [(s, c, True) for s, c in programs(bench_dir)] + [
        (s, c, False) for s, c, alongside in listed if not alongside
    ]
    failures = []
    for suite, command, is_program in suites:
        if wanted.search(suite):
            failures += run_suite(suite, command, os.path.join(results_dir, suite + ".json"), is_program)
    for suite in beside:
        failures += suite.finish()

    print(flush=True)
    # A filtered run measures only some of the pairs' figures.
    missing, misses = ratio_report.print_report(results_dir, args.pairs, measured_only=bool(args.filter))
    if not args.filter:
        failures += missing
    if ratio_report.misses_fail():
        failures += misses
    for text in failures:
        print(f"make bench: {text}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
