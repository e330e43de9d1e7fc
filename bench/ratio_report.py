"""The ratio table of a benchmark run: every pair of bench/ratio_pairs.txt,
subject against baseline, from the Google Benchmark JSON files of one run.

    python3 ratio_report.py <results folder> [<pairs file>]

The results folder holds one <suite>.json per benchmark program or script
(what bench/run_benchmarks.py writes). A figure is named <suite>:<benchmark>,
the benchmark's name as Google Benchmark prints it without the run options
(iterations, min_time, real_time, ...), so "BM_BatchAfterEarlierBatches/10000"
and not ".../10000/iterations:30". Figures are wall-clock times; with
repetitions, the median of the repetitions. A figure name ending in "@cpu"
is the CPU time of the benchmark's thread instead: for work on one thread,
whose wall-clock time on a machine with more runnable threads than cores
measures mostly the waits for a core, while its CPU time still carries what
the load does to the caches.

A figure name "<suite>:<benchmark>[<counter>]" is a counter the benchmark
reports (Google Benchmark's user counters: bytes, counts), the median over
its repetitions; and a pair's baseline may be a plain number, so that a
counter is judged against a bound of its own ("at most 400 bytes an
operation": the counter, baseline 1, target 400).

A pair may name a fifth figure, a reference printed beside the pair with the
subject's ratio to it and never judged: a baseline chosen to isolate a cost
(a hooked interpreter) keeps the plainer figure in view.

Prints the table and, as its last line, how many pairs pass and which miss:

    ratio table: 33 of 35 pairs pass; misses: preview-snapshot, window-draft

Exits 1 when a figure of a pair is missing from the run (a renamed, skipped
or failed benchmark) or a pair misses its target, 0 otherwise. With
BENCH_MISS_OK=1 in the environment a miss is only shown (for exploring); a
missing figure still fails.
"""

import json
import os
import re
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_PAIRS = os.path.join(HERE, "ratio_pairs.txt")

# Name parts that say how a benchmark was run, not what it measures.
RUN_OPTION = re.compile(r"^(iterations|min_time|min_warmup_time|repeats):|^(real_time|manual_time|process_time)$")
TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def figure_name(benchmark_name):
    parts = [p for p in benchmark_name.split("/") if not RUN_OPTION.match(p)]
    return "/".join(parts)


# A figure named with this suffix is the benchmark's CPU time instead.
CPU_SUFFIX = "@cpu"
# A figure named "<figure>[<counter>]" is one of the benchmark's counters
# ("#" would start a comment in the pairs file).
# The members of a benchmark's JSON entry that describe the run; every
# other member with a number is a counter.
RUN_MEMBERS = {"name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
               "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit", "error_occurred",
               "error_message", "aggregate_name", "aggregate_unit", "label", "skipped", "skip_message"}


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def load_figures(results_dir):
    """{"suite:name": milliseconds} of every measured benchmark of the run,
    wall-clock; "suite:name@cpu" the CPU time of those that report one;
    "suite:name[counter]" the value of each of its counters."""
    runs = {}
    for file_name in sorted(os.listdir(results_dir)):
        if not file_name.endswith(".json"):
            continue
        suite = file_name[: -len(".json")]
        with open(os.path.join(results_dir, file_name), encoding="utf-8") as f:
            results = json.load(f)
        for b in results.get("benchmarks", []):
            if b.get("run_type", "iteration") != "iteration" or b.get("error_occurred") or b.get("skipped"):
                continue
            name = f"{suite}:{figure_name(b.get('run_name', b['name']))}"
            unit = TO_MS[b.get("time_unit", "ns")]
            runs.setdefault(name, []).append(b["real_time"] * unit)
            if "cpu_time" in b:
                runs.setdefault(name + CPU_SUFFIX, []).append(b["cpu_time"] * unit)
            for counter, value in b.items():
                if counter not in RUN_MEMBERS and is_number(value):
                    runs.setdefault(f"{name}[{counter}]", []).append(float(value))
    return {name: statistics.median(times) for name, times in runs.items()}


class Pair:
    def __init__(self, label, subject, baseline, target, where, reference=None):
        self.label, self.subject, self.baseline, self.target, self.where = label, subject, baseline, target, where
        self.reference = reference


def read_pairs(path):
    """The pairs of the file: label, subject, baseline, target (a ratio) and
    optionally a reference figure, one pair a line; blank lines and lines
    starting with # are skipped."""
    pairs = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            text = line.split("#", 1)[0].strip()
            if not text:
                continue
            fields = text.split()
            where = f"{os.path.basename(path)}:{number}"
            if len(fields) not in (4, 5):
                raise ValueError(f"{where}: want label, subject, baseline, target and an optional reference, got {text!r}")
            try:
                target = float(fields[3])
            except ValueError:
                raise ValueError(f"{where}: target {fields[3]!r} is not a number") from None
            pairs.append(Pair(fields[0], fields[1], fields[2], target, where, fields[4] if len(fields) == 5 else None))
    return pairs


def ratio_of(subject, baseline):
    return subject / baseline if baseline > 0 else float("inf")


def constant(name):
    """The number a baseline written as a plain number stands for, else None."""
    try:
        return float(name)
    except ValueError:
        return None


def value_of(name, figures):
    """A figure of the run, or the number a baseline names."""
    number = constant(name)
    return number if number is not None else figures[name]


def absent(pair, figures):
    """The figures of the pair that the run does not have."""
    return [n for n in (pair.subject, pair.baseline, pair.reference) if n and constant(n) is None and n not in figures]


def result_of(pair, figures):
    """"pass", "miss", or "MISSING" when a figure of the pair is not in the run."""
    if absent(pair, figures):
        return "MISSING"
    return "pass" if ratio_of(figures[pair.subject], value_of(pair.baseline, figures)) <= pair.target else "miss"


def table(pairs, figures):
    """The lines of the table and the texts of the missing figures."""
    with_reference = any(p.reference for p in pairs)
    header = ("pair", "subject", "ms", "baseline", "ms", "ratio", "target", "result")
    if with_reference:
        header += ("reference", "ms", "ratio")
    rows, missing = [], []

    for p in pairs:
        result = result_of(p, figures)
        tail = ()
        if with_reference:
            tail = ("", "", "")
            if p.reference:
                tail = (p.reference, "-", "-")
        if result == "MISSING":
            missing.append(f"{p.where}: {p.label}: no figure for {', '.join(absent(p, figures))} in this run")
            rows.append((p.label, p.subject, "-", p.baseline, "-", "-", f"<= {p.target:g}", result) + tail)
            continue
        subject, baseline = figures[p.subject], value_of(p.baseline, figures)
        ratio = ratio_of(subject, baseline)
        if p.reference:
            reference = figures[p.reference]
            tail = (p.reference, f"{reference:.2f}", f"{ratio_of(subject, reference):.2f}")
        rows.append((p.label, p.subject, f"{subject:.2f}", p.baseline, f"{baseline:.2f}", f"{ratio:.2f}",
                     f"<= {p.target:g}", result) + tail)
    widths = [max(len(r[i]) for r in [header] + rows) for i in range(len(header))]
    numeric = {2, 4, 5, 9, 10}
    lines = []
    for r in [header] + rows:
        cells = [c.rjust(w) if i in numeric else c.ljust(w) for i, (c, w) in enumerate(zip(r, widths))]
        lines.append("  ".join(cells).rstrip())
    lines.insert(1, "  ".join("-" * w for w in widths))
    return lines, missing


def summary(pairs, figures, measured_only=False):
    """The table's last line and the texts of the pairs that miss. With
    measured_only (a run of some suites), pairs without figures are counted
    apart instead of among those that do not pass."""
    results = [(p, result_of(p, figures)) for p in pairs]
    unmeasured = [p.label for p, r in results if r == "MISSING"]
    judged = [(p, r) for p, r in results if not (measured_only and r == "MISSING")]
    passed = sum(r == "pass" for _, r in judged)
    line = f"ratio table: {passed} of {len(judged)} pairs pass"
    misses = [p for p, r in judged if r == "miss"]
    if misses:
        line += "; misses: " + ", ".join(p.label for p in misses)
    if unmeasured:
        line += ("; not measured in this run: " if measured_only else "; no figures: ") + ", ".join(unmeasured)
    texts = [f"{p.where}: {p.label}: {ratio_of(figures[p.subject], value_of(p.baseline, figures)):.2f} misses its target "
             f"{p.target:g}" for p in misses]
    return line, texts


# Set to 1, a missed target does not fail the run: for exploring.
MISS_OK = "BENCH_MISS_OK"


def misses_fail(environ=os.environ):
    return environ.get(MISS_OK) != "1"


def print_report(results_dir, pairs_path=DEFAULT_PAIRS, measured_only=False):
    """Prints the table and its last line; gives the texts of the missing
    figures and those of the misses."""
    pairs, figures = read_pairs(pairs_path), load_figures(results_dir)
    lines, missing = table(pairs, figures)
    line, misses = summary(pairs, figures, measured_only)
    print("ratio report (wall-clock, subject / baseline, same run)")
    print("\n".join(lines))
    print(line, flush=True)
    return missing, misses


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    missing, misses = print_report(argv[1], *argv[2:])
    failures = missing + (misses if misses_fail() else [])
    for text in failures:
        print(f"ratio report: {text}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
