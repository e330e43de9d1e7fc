"""The benchmark runner and its ratio table, on fake benchmark programs
that write Google Benchmark's JSON: a benchmark that errors must fail the
run by name, every pair must show its ratio or fail as missing, and a pair
that misses its target fails the run unless misses are allowed."""

import json
import os
import stat
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, BENCH)
import ratio_report  # noqa: E402

RUNNER = os.path.join(BENCH, "run_benchmarks.py")


def entry(name, real_time, unit="ms", **more):
    return {"name": name, "run_name": name, "run_type": "iteration", "real_time": real_time, "time_unit": unit, **more}


def write(path, text, executable=False):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    if executable:
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


# A benchmark program as the runner calls it: it writes `benchmarks` to the
# --benchmark_out file and exits with `status`.
FAKE_PROGRAM = """#!{python}
import json, sys
out = [a.split("=", 1)[1] for a in sys.argv if a.startswith("--benchmark_out=")][0]
json.dump({{"benchmarks": json.loads({benchmarks!r})}}, open(out, "w"))
sys.exit({status})
"""


class FigureNames(unittest.TestCase):
    def test_run_options_are_dropped(self):
        cases = [
            ("BM_ExportWorldZip/iterations:5/real_time", "BM_ExportWorldZip"),
            ("BM_CommandsOneObjectEdit/min_time:2.000", "BM_CommandsOneObjectEdit"),
            ("BM_BatchAfterEarlierBatches/10000/iterations:30", "BM_BatchAfterEarlierBatches/10000"),
            ("BM_InsertScene/50", "BM_InsertScene/50"),
            ("BM_Threads/threads:4", "BM_Threads/threads:4"),
            ("BM_X/repeats:3/manual_time", "BM_X"),
        ]
        for printed, figure in cases:
            self.assertEqual(ratio_report.figure_name(printed), figure, printed)


class Figures(unittest.TestCase):
    def test_units_medians_and_what_is_not_a_measurement(self):
        with tempfile.TemporaryDirectory() as folder:
            benchmarks = [
                entry("BM_Micro", 1500.0, "us"),
                entry("BM_Nano/iterations:3", 2e6, "ns"),
                entry("BM_Rep", 1.0), entry("BM_Rep", 9.0), entry("BM_Rep", 2.0),
                {**entry("BM_Rep_mean", 4.0), "run_name": "BM_Rep", "run_type": "aggregate"},
                entry("BM_Broken", 0.0, error_occurred=True, error_message="no fixture"),
            ]
            write(os.path.join(folder, "suite.json"), json.dumps({"benchmarks": benchmarks}))
            write(os.path.join(folder, "notes.txt"), "not a result")
            self.assertEqual(ratio_report.load_figures(folder),
                             {"suite:BM_Micro": 1.5, "suite:BM_Nano": 2.0, "suite:BM_Rep": 2.0})

    def test_cpu_figures_beside_the_wall_clock_ones(self):
        with tempfile.TemporaryDirectory() as folder:
            benchmarks = [
                entry("BM_Loaded/repeats:3", 30.0, cpu_time=9.0), entry("BM_Loaded/repeats:3", 10.0, cpu_time=8.0),
                entry("BM_Loaded/repeats:3", 20.0, cpu_time=1.0),
                entry("BM_Micro", 1500.0, "us", cpu_time=1000.0),
            ]
            write(os.path.join(folder, "suite.json"), json.dumps({"benchmarks": benchmarks}))
            write(os.path.join(folder, "window.json"), json.dumps({"benchmarks": [entry("BM_Page", 5.0)]}))
            self.assertEqual(ratio_report.load_figures(folder),
                             {"suite:BM_Loaded": 20.0, "suite:BM_Loaded@cpu": 8.0, "suite:BM_Micro": 1.5,
                              "suite:BM_Micro@cpu": 1.0, "window:BM_Page": 5.0})


    def test_counters_are_figures_of_their_own(self):
        with tempfile.TemporaryDirectory() as folder:
            benchmarks = [
                entry("BM_Long/iterations:1", 60.0, "s", cpu_time=59.0, bytes_per_operation=380, label="long",
                      repetitions=1, threads=1, iterations=1),
                entry("BM_Grow/repeats:3", 1.0, kept=10.0), entry("BM_Grow/repeats:3", 1.0, kept=30.0),
                entry("BM_Grow/repeats:3", 1.0, kept=20.0),
                entry("BM_Flag", 1.0, error_occurred=False),
            ]
            write(os.path.join(folder, "suite.json"), json.dumps({"benchmarks": benchmarks}))
            self.assertEqual(ratio_report.load_figures(folder),
                             {"suite:BM_Long": 60000.0, "suite:BM_Long@cpu": 59000.0,
                              "suite:BM_Long[bytes_per_operation]": 380.0, "suite:BM_Grow": 1.0,
                              "suite:BM_Grow[kept]": 20.0, "suite:BM_Flag": 1.0})


class Table(unittest.TestCase):
    def test_a_counter_against_a_bound_of_its_own(self):
        pairs = [
            ratio_report.Pair("small", "s:A[bytes]", "1", 400, "pairs:1"),
            ratio_report.Pair("large", "s:B[bytes]", "1", 400, "pairs:2"),
            ratio_report.Pair("gone", "s:C[bytes]", "1", 400, "pairs:3"),
        ]
        figures = {"s:A[bytes]": 380.0, "s:B[bytes]": 2600.0}
        lines, missing = ratio_report.table(pairs, figures)
        self.assertRegex(lines[2], r"^small\s+s:A\[bytes\]\s+380\.00\s+1\s+1\.00\s+380\.00\s+<= 400\s+pass$")
        self.assertRegex(lines[3], r"^large\s.*\s2600\.00\s+<= 400\s+miss$")
        self.assertEqual(missing, ["pairs:3: gone: no figure for s:C[bytes] in this run"])
        self.assertEqual(ratio_report.summary(pairs, figures),
                         ("ratio table: 1 of 3 pairs pass; misses: large; no figures: gone",
                          ["pairs:2: large: 2600.00 misses its target 400"]))

    def test_pass_miss_and_missing(self):
        pairs = [
            ratio_report.Pair("fast", "s:A", "s:B", 1.5, "pairs:1"),
            ratio_report.Pair("slow", "s:C", "s:B", 1.5, "pairs:2"),
            ratio_report.Pair("gone", "s:Renamed", "s:B", 3, "pairs:3"),
        ]
        lines, missing = ratio_report.table(pairs, {"s:A": 15.0, "s:B": 10.0, "s:C": 16.0})
        self.assertEqual(len(lines), 5)
        self.assertRegex(lines[2], r"^fast\s+s:A\s+15\.00\s+s:B\s+10\.00\s+1\.50\s+<= 1\.5\s+pass$")
        self.assertRegex(lines[3], r"^slow\s.*\s1\.60\s+<= 1\.5\s+miss$")
        self.assertRegex(lines[4], r"^gone\s.*MISSING$")
        self.assertEqual(missing, ["pairs:3: gone: no figure for s:Renamed in this run"])

    def test_the_last_line_counts_the_pairs_that_pass_and_names_the_others(self):
        pairs = [
            ratio_report.Pair("fast", "s:A", "s:B", 1.5, "pairs:1"),
            ratio_report.Pair("slow", "s:C", "s:B", 1.5, "pairs:2"),
            ratio_report.Pair("slower", "s:D", "s:B", 2, "pairs:3"),
            ratio_report.Pair("gone", "s:Renamed", "s:B", 3, "pairs:4"),
        ]
        figures = {"s:A": 15.0, "s:B": 10.0, "s:C": 16.0, "s:D": 25.0}
        cases = [
            (pairs[:1], False, "ratio table: 1 of 1 pairs pass", []),
            (pairs, False, "ratio table: 1 of 4 pairs pass; misses: slow, slower; no figures: gone",
             ["pairs:2: slow: 1.60 misses its target 1.5", "pairs:3: slower: 2.50 misses its target 2"]),
            # A run of some suites judges the pairs it measured.
            (pairs, True, "ratio table: 1 of 3 pairs pass; misses: slow, slower; not measured in this run: gone",
             ["pairs:2: slow: 1.60 misses its target 1.5", "pairs:3: slower: 2.50 misses its target 2"]),
            ([pairs[0], pairs[3]], True, "ratio table: 1 of 1 pairs pass; not measured in this run: gone", []),
        ]
        for chosen, measured_only, line, misses in cases:
            self.assertEqual(ratio_report.summary(chosen, figures, measured_only), (line, misses), line)

    def test_a_reference_is_printed_beside_and_never_judged(self):
        pairs = [
            ratio_report.Pair("hooked", "s:A", "s:B", 1.1, "pairs:1", reference="s:Plain"),
            ratio_report.Pair("other", "s:C", "s:B", 2, "pairs:2"),
            ratio_report.Pair("gone", "s:A", "s:B", 1.1, "pairs:3", reference="s:Renamed"),
        ]
        lines, missing = ratio_report.table(pairs, {"s:A": 15.0, "s:B": 10.0, "s:C": 16.0, "s:Plain": 5.0})
        self.assertRegex(lines[0], r"\sresult\s+reference\s+ms\s+ratio$")
        # 1.5 misses the pair's target; 3.00 against the reference is only shown.
        self.assertRegex(lines[2], r"^hooked\s.*\s1\.50\s+<= 1\.1\s+miss\s+s:Plain\s+5\.00\s+3\.00$")
        self.assertRegex(lines[3], r"^other\s.*\s1\.60\s+<= 2\s+pass$")
        self.assertRegex(lines[4], r"^gone\s.*MISSING\s+s:Renamed\s+-\s+-$")
        self.assertEqual(missing, ["pairs:3: gone: no figure for s:Renamed in this run"])
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "pairs.txt")
            write(path, "hooked s:A s:B 1.1 s:Plain\nother s:C s:B 2\n")
            self.assertEqual([p.reference for p in ratio_report.read_pairs(path)], ["s:Plain", None])

    def test_bad_pair_lines_name_their_place(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "pairs.txt")
            for text, message in [("a s:A s:B\n", "pairs.txt:2: want label"),
                                  ("a s:A s:B fast\n", "pairs.txt:2: target 'fast' is not a number")]:
                write(path, "# comment\n" + text)
                with self.assertRaisesRegex(ValueError, message):
                    ratio_report.read_pairs(path)


class Runner(unittest.TestCase):
    def run_bench(self, programs, pair_lines, options=(), environ=None, more_scripts=()):
        """Runs the runner on a fake build whose programs are
        {suite: (benchmarks, status)}, with one script benchmark and the
        lines of `more_scripts` ({folder} is the fake build); `environ` is
        added to an environment without BENCH_MISS_OK."""
        folder = tempfile.mkdtemp()
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", folder]))
        bench_dir = os.path.join(folder, "bench")
        os.makedirs(bench_dir)
        for suite, (benchmarks, status) in programs.items():
            write(os.path.join(bench_dir, "corvalen_bench_" + suite),
                  FAKE_PROGRAM.format(python=sys.executable, benchmarks=json.dumps(benchmarks), status=status),
                  executable=True)
        write(os.path.join(bench_dir, "corvalen_bench_lib.a"), "not a program")
        script = os.path.join(folder, "script.py")
        write(script, "import json, sys\njson.dump({'benchmarks': [%s]}, open(sys.argv[1], 'w'))\n"
              % json.dumps(entry("BM_Page", 30.0)))
        scripts = os.path.join(folder, "scripts.txt")
        write(scripts, f"# a script\nwindow  {sys.executable} {script} {{out}}\n"
              + "".join(line.replace("{folder}", folder) + "\n" for line in more_scripts))
        pairs = os.path.join(folder, "pairs.txt")
        write(pairs, "\n".join(pair_lines) + "\n")
        env = {k: v for k, v in os.environ.items() if k != ratio_report.MISS_OK}
        return subprocess.run([sys.executable, RUNNER, folder, "--scripts", scripts, "--pairs", pairs, *options],
                              capture_output=True, text=True, timeout=60, env={**env, **(environ or {})})

    GOOD = {"good": ([entry("BM_Subject/iterations:5/real_time", 20.0), entry("BM_Baseline", 10.0)], 0)}
    PAIRS = ["edit good:BM_Subject good:BM_Baseline 3", "page window:BM_Page good:BM_Baseline 3"]
    # The page's pair as it misses: 3.00 against a target of 2.
    MISSING_PAGE = ["edit good:BM_Subject good:BM_Baseline 3", "page window:BM_Page good:BM_Baseline 2"]

    def last_line(self, done):
        return done.stdout.rstrip("\n").rsplit("\n", 1)[-1]

    def test_a_clean_run_prints_the_table_and_passes(self):
        done = self.run_bench(self.GOOD, self.PAIRS)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertRegex(done.stdout, r"edit\s+good:BM_Subject\s+20\.00\s+good:BM_Baseline\s+10\.00\s+2\.00\s+<= 3\s+pass")
        self.assertRegex(done.stdout, r"page\s+window:BM_Page\s+30\.00\s.*3\.00\s+<= 3\s+pass")
        self.assertEqual(self.last_line(done), "ratio table: 2 of 2 pairs pass")
        self.assertEqual(done.stderr, "")

    def test_a_miss_fails_the_run_by_name_unless_misses_are_allowed(self):
        for environ, status, stderr in [
            (None, 1, "make bench: pairs.txt:2: page: 3.00 misses its target 2\n"),
            ({"BENCH_MISS_OK": "1"}, 0, ""),
            ({"BENCH_MISS_OK": "0"}, 1, "make bench: pairs.txt:2: page: 3.00 misses its target 2\n"),
        ]:
            done = self.run_bench(self.GOOD, self.MISSING_PAGE, environ=environ)
            self.assertEqual((done.returncode, done.stderr), (status, stderr), environ)
            self.assertRegex(done.stdout, r"page\s+window:BM_Page\s+30\.00\s.*3\.00\s+<= 2\s+miss")
            self.assertEqual(self.last_line(done), "ratio table: 1 of 2 pairs pass; misses: page", environ)

    def test_a_run_of_some_suites_judges_the_pairs_it_measured(self):
        done = self.run_bench(self.GOOD, self.PAIRS, options=("--filter", "good"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.last_line(done), "ratio table: 1 of 1 pairs pass; not measured in this run: page")
        missed = self.run_bench(self.GOOD, ["edit good:BM_Subject good:BM_Baseline 1.5"], options=("--filter", "good"))
        self.assertEqual(missed.returncode, 1)
        self.assertIn("make bench: pairs.txt:1: edit: 2.00 misses its target 1.5", missed.stderr)

    def test_an_erroring_benchmark_fails_the_run_by_name(self):
        broken = entry("BM_CommandsOneObjectEdit/min_time:2.000", 0.0, error_occurred=True,
                       error_message="invalid_document: Object上限を超えています")
        done = self.run_bench({**self.GOOD, "local_api_bench": ([broken], 0)}, self.PAIRS)
        self.assertEqual(done.returncode, 1)
        self.assertIn("make bench: local_api_bench: BM_CommandsOneObjectEdit/min_time:2.000: "
                      "invalid_document: Object上限を超えています", done.stderr)
        self.assertIn("pass", done.stdout)  # the others still ran and were reported

    def test_a_crashed_program_and_a_missing_figure_fail_the_run(self):
        done = self.run_bench({**self.GOOD, "crash": ([], 134)}, self.PAIRS + ["gone good:BM_Renamed good:BM_Baseline 3"])
        self.assertEqual(done.returncode, 1)
        self.assertIn("make bench: crash: exited with status 134", done.stderr)
        self.assertIn("make bench: pairs.txt:3: gone: no figure for good:BM_Renamed in this run", done.stderr)

    # Two scripts that meet: each marks that it started, then waits for the
    # other's mark, prints its name and writes its figure. Run one after the
    # other, the first would time out.
    MEETING = textwrap.dedent("""
        import json, os, sys, time
        folder, out, mine, theirs, real_time, status = sys.argv[1:7]
        open(os.path.join(folder, mine), "w").close()
        for _ in range(200):
            if os.path.exists(os.path.join(folder, theirs)):
                break
            time.sleep(0.05)
        else:
            sys.exit(9)
        print(mine, "ended")
        json.dump({"benchmarks": [{"name": "BM_" + mine, "run_name": "BM_" + mine, "run_type": "iteration",
                                   "real_time": float(real_time), "time_unit": "ms"}]}, open(out, "w"))
        sys.exit(int(status))
    """)

    def test_a_script_beside_the_others_overlaps_them_and_is_judged_like_them(self):
        with tempfile.TemporaryDirectory() as code:
            meeting = os.path.join(code, "meeting.py")
            write(meeting, self.MEETING)
            pairs = self.PAIRS + ["long long:BM_Long good:BM_Baseline 5"]
            for status, returncode, stderr in [(0, 0, ""), (3, 1, "make bench: long: exited with status 3\n")]:
                lines = [f"alongside long  {sys.executable} {meeting} {{folder}} {{out}} Long Short 40 {status}",
                         f"ordinary  {sys.executable} {meeting} {{folder}} {{out}} Short Long 1 0"]
                done = self.run_bench(self.GOOD, pairs, more_scripts=lines)
                self.assertEqual((done.returncode, done.stderr), (returncode, stderr), status)
                self.assertIn("== long (run beside the others)\nLong ended\n", done.stdout)
                self.assertRegex(done.stdout, r"long\s+long:BM_Long\s+40\.00\s.*4\.00\s+<= 5\s+pass")


if __name__ == "__main__":
    unittest.main()
