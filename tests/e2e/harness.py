"""Shared fixture for the end-to-end tests.

Every test gets a fresh folder with its own HOME and runs the built vesk
binary in a scrubbed environment, the way a user on a clean account would.
A failing test's folder is kept and its path printed, so the state that
made it fail can be looked at; a passing test's folder is removed.
"""

import os
import shutil
import subprocess
import sys
import unittest
from dataclasses import dataclass

# Set by run.py from its command line.
VESK = None
WORK_ROOT = None

# Variables kept from the caller's environment; everything else is dropped so
# that the user's git, ssh or locale settings cannot change what vesk does.
_KEEP = ("PATH", "TMPDIR", "SSL_CERT_FILE", "SSL_CERT_DIR",
         "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")


@dataclass
class Completed:
    status: int
    out: bytes
    err: bytes

    @property
    def stdout(self):
        return self.out.decode("utf-8", "surrogateescape")

    @property
    def stderr(self):
        return self.err.decode("utf-8", "surrogateescape")


class VeskTestCase(unittest.TestCase):
    """Base class: self.dir (the test's folder), self.home, self.env."""

    maxDiff = None

    def setUp(self):
        name = self.id().replace("__main__.", "").replace("/", "_")
        self.dir = os.path.join(WORK_ROOT, name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.home = os.path.join(self.dir, "home")
        os.makedirs(self.home)
        self.env = {k: os.environ[k] for k in _KEEP if k in os.environ}
        self.env.update({
            "HOME": self.home,
            "LC_ALL": "C.UTF-8",
            # git: no system or user configuration but the one we write, and
            # never look for a working copy above the test's folder.
            "GIT_CONFIG_NOSYSTEM": "1",
            "GIT_CEILING_DIRECTORIES": os.path.dirname(self.dir),
            "GIT_AUTHOR_NAME": "Test User",
            "GIT_AUTHOR_EMAIL": "test@example.com",
            "GIT_COMMITTER_NAME": "Test User",
            "GIT_COMMITTER_EMAIL": "test@example.com",
        })
        self.addCleanup(self._cleanup)

    def _cleanup(self):
        outcome = getattr(self, "_outcome", None)
        failed = False
        if outcome is not None:
            result = getattr(outcome, "result", None)
            if result is not None:
                failed = any(t is self for t, _ in result.failures + result.errors)
            if hasattr(outcome, "success") and not outcome.success:
                failed = True
        if failed:
            sys.stderr.write(f"\n  kept folder of failed test: {self.dir}\n")
        else:
            shutil.rmtree(self.dir, ignore_errors=True)

    def vesk(self, *args, cwd=None, env=None, stdin=b"", timeout=60):
        """Runs vesk with args; returns Completed (status, out, err)."""
        full_env = dict(self.env)
        if env:
            full_env.update(env)
        proc = subprocess.run(
            [VESK, *args], cwd=cwd or self.dir, env=full_env,
            input=stdin, capture_output=True, timeout=timeout)
        return Completed(proc.returncode, proc.stdout, proc.stderr)

    def run_tool(self, *args, cwd=None, check=True):
        """Runs another program (git, ...) in the test's environment."""
        proc = subprocess.run(list(args), cwd=cwd or self.dir, env=self.env,
                              capture_output=True, text=True)
        if check and proc.returncode != 0:
            self.fail(f"{args} failed ({proc.returncode}):\n{proc.stdout}{proc.stderr}")
        return proc

    def assertRun(self, result, status, out="", err=""):
        """Compares both streams and the status byte for byte."""
        self.assertEqual(
            (result.stdout, result.stderr, result.status), (out, err, status))
