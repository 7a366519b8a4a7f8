"""`vesk remove` end to end in the sandbox, and the ports that newproject
picks once services have come and gone.

Where a service is taken down, the "server" has a real container engine
(Sandbox(docker=True)), since compose needs one even for a service that
never ran. Questions are answered on a real pseudo-terminal.
"""

import http.client
import os
import socket
import subprocess
import sys

import harness

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "sandbox"))
from sandbox import Completed, Sandbox  # noqa: E402
from test_newproject import ARROW, EM_DASH  # noqa: E402

PROMPT = ('This takes "demo" off server: its service, Caddy site, service folder and '
          "clone{repo}. The local folder stays.\nType the project name to confirm: ")


def removed_stdout(user, name, pieces, repo=None, volumes=False):
    """What remove prints; `pieces` names those on the server (compose,
    snippet, service, clone), `repo` is None without --repo, else whether
    Gitea had the repository."""
    steps = 4 if repo is None else 5

    def step(n, text):
        return f"[{n}/{steps}] {text}\n"

    def done(piece, text, missing):
        return f"   {text}\n" if piece in pieces else f"   No {missing} {EM_DASH} skipped\n"

    service = f"~/homelab/services/{name}"
    out = (f'==> Removing "{name}" from server ({user}@server)\n\n'
           + step(1, "Stopping service...")
           + done("compose", "Service down; its containers, image and volumes removed"
                  if volumes else "Service down; its containers and image removed",
                  f"compose file in {service}")
           + step(2, "Removing Caddy site...")
           + done("snippet", f"Removed {ARROW} ~/caddy/conf.d/{name}.caddy, Caddy reloaded",
                  f"Caddy site ~/caddy/conf.d/{name}.caddy")
           + step(3, "Removing service folder...")
           + done("service", f"Removed {ARROW} {service}", f"service folder {service}")
           + step(4, "Removing clone...")
           + done("clone", f"Removed {ARROW} ~/projects/{name}", f"clone ~/projects/{name}"))
    if repo is not None:
        out += step(5, "Deleting Gitea repo...")
        out += (f"   Deleted {ARROW} alice/{name}\n" if repo
                else f"   No Gitea repo alice/{name} {EM_DASH} skipped\n")
    return out + "\nDone!\n"


class RemoveTestCase(harness.VeskTestCase):
    """A test with its own sandbox."""

    docker = False

    def setUp(self):
        super().setUp()
        self.sb = Sandbox(os.path.join(self.dir, "sandbox"), vesk=harness.VESK,
                          docker=self.docker).start()
        self.addCleanup(self.sb.stop)

    def vesk_ok(self, *args):
        r = self.sb.run_vesk(*args)
        self.assertEqual(r.status, 0, r.stdout + r.stderr)
        self.assertNotIn(self.sb.gitea.token, r.stdout + r.stderr)
        return r

    def remove(self, *args, terminal_answer=None):
        """vesk remove with standard input from /dev/null, or from a
        pseudo-terminal on which `terminal_answer` and Enter are typed."""
        self.sb.sshd.clear_argv_log()
        if terminal_answer is None:
            return self.sb.run_vesk("remove", *args)
        master, slave = os.openpty()
        try:
            proc = subprocess.Popen([self.sb.vesk, "remove", *args], cwd=self.sb.work,
                                    env=self.sb.env, stdin=slave, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
        finally:
            os.close(slave)
        try:
            os.write(master, terminal_answer.encode() + b"\n")
            out, err = proc.communicate(timeout=120)
        finally:
            os.close(master)
        return Completed(proc.returncode, out, err)

    def has_repo(self, name):
        try:
            self.sb.gitea.repo_path("alice", name)
        except KeyError:
            return False
        return True

    def server_state(self, name):
        """Which of the project's pieces are on the "server", with their
        files' contents."""
        state = {}
        for piece in (("homelab", "services", name), ("projects", name),
                      ("caddy", "conf.d", name + ".caddy"),
                      ("caddy", "conf.d", name + ".caddy.disabled")):
            path = self.sb.remote_path(*piece)
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    state[piece] = f.read()
            elif os.path.isdir(path):
                state[piece] = sorted(os.listdir(path))
        return state

    def serves(self, host):
        """Whether Caddy serves `host` at all (with any status)."""
        try:
            self.sb.caddy.fetch(host, timeout=3)
        except (OSError, http.client.HTTPException):
            return False
        return True


class RemoveRefusedTest(RemoveTestCase):
    """Runs that must change nothing, and the name typed back."""

    def test_no_terminal_or_wrong_name_changes_nothing(self):
        self.vesk_ok("newproject", "demo", "-t", "go")
        before = self.server_state("demo")
        self.assertEqual(len(before), 3, before)
        no_terminal = ('Error: not removing "demo" unasked: standard input is no terminal '
                       f"{EM_DASH} pass --yes to remove it without a question")
        cases = [
            # label, arguments, typed answer, stdout, first line of stderr
            ("no terminal", ["demo"], None, "", no_terminal),
            ("no terminal, all flags but --yes", ["demo", "--repo", "--volumes"], None, "",
             no_terminal),
            ("wrong name", ["demo"], "demo2", PROMPT.format(repo=""),
             'Error: the name typed was not "demo": nothing removed'),
            ("nothing typed", ["demo", "--repo"], "", PROMPT.format(repo=", and its Gitea repo"),
             'Error: the name typed was not "demo": nothing removed'),
        ]
        for label, args, answer, out, err in cases:
            with self.subTest(label):
                r = self.remove(*args, terminal_answer=answer)
                self.assertEqual((r.status, r.stdout, r.stderr.split("\n")[0]), (1, out, err))
                self.assertEqual(self.sb.sshd.argv_log(), [])
                self.assertEqual(self.server_state("demo"), before)
                self.assertTrue(self.has_repo("demo"))

    def test_name_checked_before_the_server(self):
        cases = [
            ("..", 'Error: invalid project name: name ".." is reserved'),
            ("a/b", 'Error: invalid project name: name has a "/" or "\\"'),
            (" ", "Error: invalid project name: name is empty"),
        ]
        for name, err in cases:
            with self.subTest(name):
                r = self.remove(name, "--yes")
                self.assertEqual((r.status, r.stdout, r.stderr.split("\n")[0]), (1, "", err))
                self.assertEqual(self.sb.sshd.argv_log(), [])


class HalfMadeTest(RemoveTestCase):

    def test_stopped_after_step_four(self):
        # ssh refuses this user, so newproject stops at the server's door.
        self.sb.write_config(ssh_user="nobody-here")
        r = self.sb.run_vesk("newproject", "demo", "-t", "go")
        self.assertEqual(r.status, 1)
        self.assertIn("[5/6] Setting up server (nobody-here@server)...\n", r.stdout)
        self.sb.write_config()
        local = os.path.join(self.sb.work, "demo")
        local_files = sorted(os.listdir(local))

        # Typed back on a terminal, then again once nothing is left.
        r = self.remove("demo", "--repo", terminal_answer="demo")
        self.assertEqual((r.status, r.stderr), (0, ""))
        user = self.sb.sshd.user
        self.assertEqual(r.stdout, PROMPT.format(repo=", and its Gitea repo") + "\n"
                         + removed_stdout(user, "demo", [], repo=True))
        self.assertFalse(self.has_repo("demo"))
        r = self.remove("demo", "--repo", "-y")
        self.assertEqual((r.status, r.stdout, r.stderr),
                         (0, removed_stdout(user, "demo", [], repo=False), ""))
        # The local folder is never touched.
        self.assertEqual(sorted(os.listdir(local)), local_files)


class CaddyReloadFailsTest(RemoveTestCase):

    def test_snippet_put_back_and_nothing_else_removed(self):
        self.vesk_ok("newproject", "demo", "-t", "go")
        # No service was ever started: the compose step is skipped with its file.
        os.remove(self.sb.remote_path("homelab", "services", "demo", "docker-compose.yml"))
        before = self.server_state("demo")
        self.assertTrue(self.serves("demo.home.arpa"))
        self.sb.write_config(caddy_reload_cmd="echo 'loading...'; "
                             "echo 'Error: adapting config: bad things' >&2; exit 1")
        r = self.remove("demo", "--yes")
        self.assertEqual(r.status, 1)
        self.assertEqual(r.stdout, (
            f'==> Removing "demo" from server ({self.sb.sshd.user}@server)\n\n'
            "[1/4] Stopping service...\n"
            f"   No compose file in ~/homelab/services/demo {EM_DASH} skipped\n"
            "[2/4] Removing Caddy site...\n"))
        self.assertEqual(r.stderr.split("\n")[0],
                         "Error: removing the Caddy site: Caddy reload failed, so the site "
                         "stays: adapting config: bad things")
        self.assertEqual(self.server_state("demo"), before)
        # Caddy, which kept its configuration, still has the site.
        self.assertTrue(self.serves("demo.home.arpa"))


class RemoveServiceTest(RemoveTestCase):
    """A project whose service runs: everything of it goes."""

    docker = True

    def test_remove_everything(self):
        self.vesk_ok("newproject", "demo", "-t", "static")
        up = self.sb.start_service("demo")
        self.assertEqual(up.status, 0, up.stdout + up.stderr)
        self.assertEqual(self.sb.wait_for_site("demo.home.arpa")[0], 200)
        image = "registry.home.arpa/homelab/demo:latest"
        self.assertTrue(self.sb.docker.image_exists(image))

        r = self.remove("demo", "--yes", "--repo")
        self.assertEqual((r.status, r.stderr), (0, ""))
        self.assertEqual(r.stdout, removed_stdout(
            self.sb.sshd.user, "demo", ["compose", "snippet", "service", "clone"], repo=True))
        containers = self.sb.docker.docker(
            "ps", "--all", "--quiet", "--filter", "label=com.docker.compose.project=demo")
        self.assertEqual(containers.stdout, "")
        self.assertFalse(self.sb.docker.image_exists(image))
        self.assertEqual(self.server_state("demo"), {})
        self.assertFalse(self.has_repo("demo"))
        self.assertFalse(self.serves("demo.home.arpa"))
        self.assertTrue(os.path.isdir(os.path.join(self.sb.work, "demo", ".git")))


class PortTest(RemoveTestCase):
    """The port a new project gets once services were removed or another
    program holds one."""

    docker = True

    def port_lines(self, name):
        r = self.vesk_ok("newproject", name, "-t", "go")
        return r.stdout[r.stdout.index("  Port:"):]

    def test_ports_taken_are_skipped(self):
        base = self.sb.port_start
        for name in ("first", "second", "third"):
            self.port_lines(name)
        r = self.remove("first", "--yes", "--volumes")
        self.assertEqual((r.status, r.stdout), (0, removed_stdout(
            self.sb.sshd.user, "first", ["compose", "snippet", "service", "clone"],
            volumes=True)), r.stderr)

        # Two services are left: the rule's port, base + 2, is the third's.
        self.assertEqual(self.port_lines("fourth"), (
            f"  Port:     {base + 3}\n"
            f'            ({base + 2} by the rule is published by service "third")\n'))
        # Three services: base + 3 is the fourth's, base + 4 held by a
        # program outside compose.
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", base + 4))
            listener.listen()
            self.assertEqual(self.port_lines("fifth"), (
                f"  Port:     {base + 5}\n"
                f"            ({base + 3} by the rule is published by service \"fourth\")\n"))
            # Four services: base + 4, only listened on.
            self.assertEqual(self.port_lines("sixth"), (
                f"  Port:     {base + 6}\n"
                f"            ({base + 4} by the rule is in use on server)\n"))
