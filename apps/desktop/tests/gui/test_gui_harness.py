"""The GUI harness's own rules, without a display: which failed tests run
once more. Run as `test_gui_harness.py`."""

import io
import sys
import unittest

from gui_harness import (DriverFailed, HarnessError, ResultNamingLostApplications, run_again_if_killed, take_share,
                         tests_of_share)


def killed():
    error = DriverFailed("POST /execute/sync: 500 unknown error; processes left under the driver: none")
    error.ended_unexplained = True
    return error


def crashed():
    # The application's processes are gone too, but they wrote a report.
    return DriverFailed("POST /execute/sync: 500 unknown error; processes left under the driver: none")


# What each test does on its first run and on the next ones.
OUTCOMES = {
    "killed_once": (killed, None),
    "killed_twice": (killed, killed),
    "crashed": (crashed, None),
    "refused": (lambda: HarnessError("POST /element: 404 no such element"), None),
    "wrong": (lambda: AssertionError("1 != 2"), None),
    "passes": (None, None),
}


def suite_of(*names):
    runs = {}

    class Window(unittest.TestCase):
        pass

    for name in names:
        def test(self, name=name):
            runs[name] = runs.get(name, 0) + 1
            make = OUTCOMES[name][0 if runs[name] == 1 else 1]
            if make is not None:
                raise make()
        setattr(Window, f"test_{name}", test)
    return unittest.TestSuite(Window(f"test_{name}") for name in names), runs


class RunAgainIfKilled(unittest.TestCase):
    def test_only_a_run_whose_errors_are_all_applications_killed_from_outside_runs_them_again(self):
        cases = [
            # tests of the run, passed in the end, how many times each ran
            (("killed_once", "passes"), True, {"killed_once": 2, "passes": 1}),
            (("killed_twice",), False, {"killed_twice": 2}),
            (("killed_once", "crashed"), False, {"killed_once": 1, "crashed": 1}),
            (("killed_once", "refused"), False, {"killed_once": 1, "refused": 1}),
            (("killed_once", "wrong"), False, {"killed_once": 1, "wrong": 1}),
            (("crashed",), False, {"crashed": 1}),
            (("passes",), True, {"passes": 1}),
        ]
        for names, passed, ran in cases:
            with self.subTest(names=names):
                suite, runs = suite_of(*names)
                out = io.StringIO()
                first = unittest.TextTestRunner(stream=out, resultclass=ResultNamingLostApplications).run(suite)
                result = run_again_if_killed(first, stream=out)
                self.assertEqual(result.wasSuccessful(), passed)
                self.assertEqual(runs, ran)
                said = [line for line in out.getvalue().splitlines() if line.startswith("== ")]
                self.assertEqual(said, [
                    f"== {__name__}.suite_of.<locals>.Window.test_{name}: the application ended under the "
                    "driver without a word (killed from outside); one more run"
                    for name in names if ran[name] == 2])


class Shares(unittest.TestCase):
    def test_the_shares_of_a_script_hold_each_of_its_tests_once(self):
        suite, _ = suite_of("passes", "wrong", "refused", "crashed", "killed_once")
        ids = sorted(t.id() for t in suite)
        for n in range(1, 7):
            with self.subTest(n=n):
                shares = [[t.id() for t in tests_of_share(suite, (k, n))] for k in range(1, n + 1)]
                self.assertEqual(sorted(i for share in shares for i in share), ids)
                # As even as whole tests allow.
                self.assertLessEqual(max(map(len, shares)) - min(map(len, shares)), 1)

    def test_a_share_is_read_off_the_command_line_and_taken_out_of_it(self):
        cases = [
            (["s.py", "bin"], None, ["s.py", "bin"]),
            (["s.py", "bin", "--share", "2/3"], (2, 3), ["s.py", "bin"]),
            (["s.py", "--share", "1/1", "bin", "Case.test_x"], (1, 1), ["s.py", "bin", "Case.test_x"]),
        ]
        for argv, share, left in cases:
            with self.subTest(argv=argv):
                self.assertEqual(take_share(argv), share)
                self.assertEqual(argv, left)
        for bad in (["--share"], ["--share", "0/2"], ["--share", "3/2"], ["--share", "a/b"], ["--share", "2"]):
            with self.subTest(bad=bad), self.assertRaises(ValueError):
                take_share(["s.py", "bin", *bad])


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False, verbosity=2).result.wasSuccessful() else 1)
