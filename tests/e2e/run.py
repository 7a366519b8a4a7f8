#!/usr/bin/env python3
"""Runs every tests/e2e/test_*.py against a built vesk binary.

usage: run.py --vesk PATH [--work DIR] [unittest arguments...]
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
    parser.add_argument("pattern", nargs="*",
                        help="only tests whose id contains one of these")
    args = parser.parse_args()

    harness.VESK = os.path.abspath(args.vesk)
    harness.WORK_ROOT = os.path.abspath(
        args.work or os.path.join(os.getcwd(), "e2e-work"))
    os.makedirs(harness.WORK_ROOT, exist_ok=True)

    suite = unittest.defaultTestLoader.discover(HERE, pattern="test_*.py")
    if args.pattern:
        def flatten(s):
            for t in s:
                if isinstance(t, unittest.TestSuite):
                    yield from flatten(t)
                else:
                    yield t
        suite = unittest.TestSuite(
            t for t in flatten(suite) if any(p in t.id() for p in args.pattern))
    result = unittest.TextTestRunner(verbosity=1).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
