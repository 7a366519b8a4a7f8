"""Shared fixture for the end-to-end tests.

Every test gets a fresh folder with its own HOME and runs the built vesk
binary in a scrubbed environment, the way a user on a clean account would.
A failing test's folder is kept and its path printed, so the state that
made it fail can be looked at; a passing test's folder is removed.

With a Wine launcher set (run.py --wine), the binary is vesk.exe and runs
under Wine in a prefix shared by the whole run. Only the tests marked with
@also_on_windows are run then: those that need neither git nor ssh, nor
POSIX file modes. Wine ignores USERPROFILE from outside and fixes the
profile folder when its server starts, so the tests share one profile
folder, C:\\users\\vesk of the prefix, and each test starts and ends with
no settings file in it.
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
# The Wine launcher and the prefix it runs in; None for a native binary.
WINE = None
WINE_PREFIX = None

# The Windows user of the run, which names its profile folder.
WINE_USER = "vesk"
SETTINGS_FILE = ".vesk.json"


def also_on_windows(test):
    """Marks a test method or class as one that runs under Wine too."""
    test.also_on_windows = True
    return test


def only_on_windows(test):
    """Marks a test method or class as one that runs under Wine alone."""
    test.also_on_windows = test.only_on_windows = True
    return test


def _marked(test, mark):
    method = getattr(test, test._testMethodName, None)
    return bool(getattr(method, mark, False) or getattr(type(test), mark, False))


def selected(test):
    """Whether a unittest test case runs with this run's binary."""
    return _marked(test, "also_on_windows") if WINE else not _marked(test, "only_on_windows")


def wine_env():
    """What every program started under Wine needs: the run's prefix, no
    debug chatter on stderr, and no offer to install Mono or Gecko."""
    return {"WINEPREFIX": WINE_PREFIX, "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=", "USER": WINE_USER}


def start_wine():
    """Creates the run's prefix and keeps one wineserver alive for the whole
    run, so that each vesk.exe start costs what a Windows start costs and not
    a server start besides. Returns the function that ends it."""
    env = dict(os.environ, **wine_env())
    os.makedirs(WINE_PREFIX, exist_ok=True)
    # Debian keeps the server beside the launcher, out of PATH.
    server = os.path.join(os.path.dirname(os.path.realpath(WINE)), "wineserver")
    # A server left by an interrupted run would never end by itself.
    subprocess.run([server, "--kill"], env=env, check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Making a prefix goes on in the background for seconds after wineboot
    # returns, and meanwhile a console answers keys only after a long
    # pause. Waiting for that server to end lets it finish; the server kept
    # for the run starts after.
    subprocess.run([WINE, "wineboot", "--init"], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([server, "--wait"], env=env, check=True)
    subprocess.run([server, "--persistent"], env=env, check=True)
    # The system's services start with the first program and live as long
    # as the server; started by a test's vesk.exe they would hold its
    # output pipes open, and the test would wait for their end.
    subprocess.run([WINE, "cmd", "/c", "exit"], env=env, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)

    def stop():
        subprocess.run([server, "--kill"], env=env, check=False)
    return stop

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
        # How vesk names its home folder in what it prints.
        self.home_shown = self.home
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
        if WINE:
            self.env.update(wine_env())
            self.home = os.path.join(WINE_PREFIX, "drive_c", "users", WINE_USER)
            self.home_shown = "C:\\users\\" + WINE_USER
            self._remove_settings()
            self.addCleanup(self._remove_settings)
        self.addCleanup(self._cleanup)

    def _remove_settings(self):
        try:
            os.remove(os.path.join(self.home, SETTINGS_FILE))
        except FileNotFoundError:
            pass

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

    @staticmethod
    def vesk_command(*args):
        """The argument vector that starts vesk with args, under Wine for
        vesk.exe."""
        return [*([WINE] if WINE else []), VESK, *args]

    def vesk(self, *args, cwd=None, env=None, stdin=b"", timeout=60):
        """Runs vesk with args; returns Completed (status, out, err)."""
        full_env = dict(self.env)
        if env:
            full_env.update(env)
        proc = subprocess.run(
            self.vesk_command(*args), cwd=cwd or self.dir, env=full_env,
            input=stdin, capture_output=True, timeout=timeout)
        return Completed(proc.returncode, proc.stdout, proc.stderr)

    def shown_in_home(self, name):
        """A file of the home folder as vesk names it: Windows joins with
        a backslash."""
        return self.home_shown + ("\\" if WINE else "/") + name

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
