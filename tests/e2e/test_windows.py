"""What only the Windows build does: the notice for a user who started
vesk.exe by double-clicking it in Explorer instead of from a console, and
HTTPS through the system's own client and certificate store."""

import json
import os
import time

import harness
from test_cli import USAGES
from test_repos import GiteaServer

NOTICE = ("This is a command line tool.\n\n"
          "You need to open cmd.exe and run it from there.\n")


def helper(name):
    """A program of tests/launcher, built beside vesk.exe."""
    build = os.environ.get("VESK_BUILD_DIR", os.path.dirname(harness.VESK))
    return os.path.join(build, "launcher", name)


@harness.only_on_windows
class StartedFromExplorerTest(harness.VeskTestCase):
    """vesk.exe started through a small launcher built under two names: as
    explorer.exe it is the parent a double-click gives, as launcher.exe any
    other parent."""

    def launch(self, parent, *args):
        return self.run_tool(harness.WINE, helper(parent), harness.VESK, *args, check=False)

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


@harness.only_on_windows
class CertificateStoreTest(harness.VeskTestCase):
    """WinHTTP trusts what the Windows certificate store trusts: a server
    whose authority was added to it, and no other. (Wine's TLS refuses
    these servers by address, so they are reached as localhost.)"""

    def server(self, name, trusted):
        gitea = GiteaServer(os.path.join(self.dir, name)).start()
        self.addCleanup(gitea.stop)
        if trusted:
            self.run_tool(harness.WINE, helper("trust_ca.exe"), gitea.ca_file)
        url = gitea.url_with_host("localhost")
        with open(os.path.join(self.home, ".vesk.json"), "w") as f:
            json.dump({"url": url, "token": gitea.token, "username": gitea.user}, f)
        return url

    def test_trusted_authority_only(self):
        self.server("trusted", trusted=True)
        self.assertRun(self.vesk("list"), 0, out="No repos found.\n")

        url = self.server("untrusted", trusted=False)
        r = self.vesk("list")
        self.assertEqual(r.status, 1)
        # The cause is in the system's words, which differ between systems.
        first_line = r.stderr.split("\n")[0]
        prefix = f'Error: connecting to Gitea: Get "{url}/api/v1/version": '
        self.assertTrue(first_line.startswith(prefix) and len(first_line) > len(prefix),
                        first_line)
