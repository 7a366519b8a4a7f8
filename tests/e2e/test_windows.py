"""What only the Windows build does: the notice for a user who started
vesk.exe by double-clicking it in Explorer instead of from a console."""

import os
import time

import harness
from test_cli import USAGES

NOTICE = ("This is a command line tool.\n\n"
          "You need to open cmd.exe and run it from there.\n")


@harness.only_on_windows
class StartedFromExplorerTest(harness.VeskTestCase):
    """vesk.exe started through a small launcher built under two names: as
    explorer.exe it is the parent a double-click gives, as launcher.exe any
    other parent."""

    def launch(self, parent, *args):
        build = os.environ.get("VESK_BUILD_DIR", os.path.dirname(harness.VESK))
        launcher = os.path.join(build, "launcher", parent)
        return self.run_tool(harness.WINE, launcher, harness.VESK, *args, check=False)

    def test_parent_named_explorer_gets_the_notice_and_a_pause(self):
        began = time.monotonic()
        r = self.launch("explorer.exe", "--help")
        waited = time.monotonic() - began
        self.assertEqual((r.stdout, r.stderr, r.returncode), ("", NOTICE, 1))
        # The notice stays on screen for five seconds before the window of a
        # double-clicked program closes.
        self.assertGreaterEqual(waited, 5.0)

    def test_any_other_parent_runs_the_command(self):
        r = self.launch("launcher.exe", "help", "list")
        self.assertEqual((r.stdout, r.stderr, r.returncode),
                         ("List your Gitea repos\n\n" + USAGES["list"], "", 0))
