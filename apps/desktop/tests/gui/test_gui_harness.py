"""The GUI harness's own rules, without a display: which failed tests run
once more. Run as `test_gui_harness.py`."""

import io
import sys
import unittest

from gui_harness import DriverFailed, HarnessError, ResultNamingLostApplications, run_again_if_killed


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


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False, verbosity=2).result.wasSuccessful() else 1)
