#!/usr/bin/env python3
"""Runs every tests/e2e/test_*.py against a built vesk binary.

usage: run.py --vesk PATH [--work DIR] [--wine LAUNCHER] [PATTERN...]

With --wine, PATH is vesk.exe and only the tests marked to run on Windows
too are run, under that Wine launcher.
"""

import argparse
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vesk", required=True)
    parser.add_argument("--work", default=None)
    parser.add_argument("--wine", default=None,
                        help="run vesk.exe under this Wine launcher")
    parser.add_argument("pattern", nargs="*",
                        help="only tests whose id contains one of these")
    args = parser.parse_args()

    harness.VESK = os.path.abspath(args.vesk)
    harness.WORK_ROOT = os.path.abspath(
        args.work or os.path.join(os.getcwd(), "e2e-work"))
    os.makedirs(harness.WORK_ROOT, exist_ok=True)

    stop_wine = None
    if args.wine:
        harness.WINE = args.wine
        harness.WINE_PREFIX = os.path.join(harness.WORK_ROOT, "wineprefix")
        stop_wine = harness.start_wine()

    def flatten(s):
        for t in s:
            if isinstance(t, unittest.TestSuite):
                yield from flatten(t)
            else:
                yield t

    loader = unittest.TestLoader()
    tests = list(flatten(loader.discover(HERE, pattern="test_*.py")))
    # A test module that cannot be imported fails the run, whatever the
    # selection below keeps.
    for error in loader.errors:
        sys.stderr.write(error)
    if loader.errors:
        return 1
    if args.pattern:
        tests = [t for t in tests if any(p in t.id() for p in args.pattern)]
    tests = [t for t in tests if harness.selected(t)]
    try:
        result = unittest.TextTestRunner(verbosity=1).run(unittest.TestSuite(tests))
    finally:
        if stop_wine:
            stop_wine()
    # A selection that ran nothing must not pass.
    return 0 if result.wasSuccessful() and result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
