"""Settings and names that would make vesk act somewhere it should not, in
the sandbox: a real sshd for the home-lab server, the Gitea test server and
real git. Each refusal must come before anything is made: no local folder,
no request to Gitea, no ssh session, nothing new on the "server"."""

import json
import os
import shutil
import stat
import sys
import tempfile

import harness

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "sandbox"))
from sandbox import Sandbox  # noqa: E402
from test_newproject import look_command  # noqa: E402

EM_DASH = "\u2014"


def error_line(r):
    """The "Error:" line vesk ends with, after whatever git printed and
    before any usage text."""
    return r.stderr.split("\nUsage:")[0].rstrip("\n").rsplit("\n", 1)[-1]


def tree(folder):
    """Every path below folder, relative to it, folders marked with "/"."""
    found = set()
    for where, dirs, files in os.walk(folder):
        rel = os.path.relpath(where, folder)
        found.update(os.path.join(rel, d) + "/" for d in dirs)
        found.update(os.path.join(rel, f) for f in files)
    return found


class SandboxTestCase(harness.VeskTestCase):

    def sandbox_options(self):
        return {}

    def setUp(self):
        super().setUp()
        self.sb = Sandbox(os.path.join(self.dir, "sandbox"), vesk=harness.VESK,
                          **self.sandbox_options()).start()
        self.addCleanup(self.sb.stop)

    def run_vesk(self, *args, cwd=None):
        """vesk with fresh logs; the token shows on neither stream."""
        self.sb.gitea.clear_log()
        self.sb.sshd.clear_argv_log()
        r = self.sb.run_vesk(*args, cwd=cwd)
        self.assertNotIn(self.sb.gitea.token, r.stdout + r.stderr)
        return r

    def assertRefusedBeforeAnything(self, args, message, cwd=None, out=""):
        """The run fails with message and leaves no trace anywhere."""
        work_before = tree(self.sb.work)
        remote_before = tree(self.sb.sshd.remote_home)
        r = self.run_vesk(*args, cwd=cwd)
        self.assertEqual((r.status, r.stdout), (1, out), r.stderr)
        self.assertEqual(r.stderr.split("\nUsage:")[0].rstrip("\n"), "Error: " + message)
        self.assertEqual(tree(self.sb.work), work_before)
        self.assertEqual(self.sb.gitea.log(), [])
        self.assertEqual(self.sb.sshd.argv_log(), [])
        self.assertEqual(tree(self.sb.sshd.remote_home), remote_before)
        return r

    def ssh_commands(self):
        """The command texts, without the call that opens the shared
        connection (test_newproject.py looks at that one)."""
        return [argv[-1] for argv in self.sb.sshd.argv_log() if "-N" not in argv]


class SettingsRefusedTest(SandboxTestCase):

    def test_home_lab_settings_refused_before_anything(self):
        marker = os.path.join(self.dir, "ran")
        inject = f"-oProxyCommand=touch {marker}"

        def rule(key, text, value):
            return f'invalid config: "{key}" {text}: {value}'

        option = 'must not begin with "-", which ssh reads as an option'
        blanks = "must not hold blanks or control characters"
        controls = "must not hold control characters"
        cases = [
            # key, value, message
            ("ssh_host", inject, rule("ssh_host", option, json.dumps(inject))),
            ("ssh_user", inject, rule("ssh_user", option, json.dumps(inject))),
            ("ssh_host", "server other", rule("ssh_host", blanks, '"server other"')),
            ("ssh_user", "alice\t", rule("ssh_user", blanks, '"alice\\t"')),
            ("projects_dir", "~/projects\n    privileged: true",
             rule("projects_dir", controls, '"~/projects\\n    privileged: true"')),
            ("homelab_dir", "~/homelab\r", rule("homelab_dir", controls, '"~/homelab\\r"')),
            ("proxy_host", "127.0.0.1:1\n}\nevil.example {",
             rule("proxy_host", controls, '"127.0.0.1:1\\n}\\nevil.example {"')),
            ("caddy_conf_dir", "~/caddy\x1b[2J", rule("caddy_conf_dir", controls,
                                                      '"~/caddy\\x1b[2J"')),
            ("caddy_reload_cmd", "true\x85", rule("caddy_reload_cmd", controls,
                                                  '"true\\u0085"')),
            ("domain", "home.arpa {\n}\nevil.example",
             rule("domain", controls, '"home.arpa {\\n}\\nevil.example"')),
            ("domain", "evil.example { respond 1 } home.arpa",
             rule("domain", "must be a host name", '"evil.example { respond 1 } home.arpa"')),
            ("domain", "-home.arpa", rule("domain", "must be a host name", '"-home.arpa"')),
            ("domain", "home..arpa", rule("domain", "must be a host name", '"home..arpa"')),
            ("port_range_start", 70000,
             rule("port_range_start", "must be a port from 1 to 65535", "70000")),
            ("port_range_start", -5,
             rule("port_range_start", "must be a port from 1 to 65535", "-5")),
            ("port_range_start", 2**63 - 1,
             rule("port_range_start", "must be a port from 1 to 65535", str(2**63 - 1))),
        ]
        for key, value, message in cases:
            with self.subTest(key=key, value=value):
                self.sb.write_config(**{key: value})
                self.assertRefusedBeforeAnything(["newproject", "demo", "-t", "go"], message)
                self.assertFalse(os.path.exists(marker))

    def test_odd_home_lab_settings_leave_other_commands_alone(self):
        self.sb.write_config(ssh_host="-oProxyCommand=false", port_range_start=-5,
                             domain="a {")
        r = self.run_vesk("list")
        self.assertEqual((r.status, r.stdout, r.stderr), (0, "No repos found.\n", ""))

    def test_port_past_65535_stops_before_the_server_is_touched(self):
        services = self.sb.remote_path("homelab", "services")
        os.makedirs(os.path.join(services, "older"))
        self.sb.write_config(port_range_start=65535)
        remote_before = tree(self.sb.sshd.remote_home)
        r = self.run_vesk("newproject", "demo", "-t", "go")
        self.assertEqual(r.status, 1)
        self.assertTrue(r.stdout.endswith(
            f"[5/6] Setting up server ({self.sb.sshd.user}@server)...\n"), r.stdout)
        self.assertEqual(error_line(r),
                         'Error: no port left for the service: "port_range_start" 65535 plus '
                         "1 services on server is more than 65535")
        self.assertEqual(self.ssh_commands(), [look_command("demo")])
        self.assertEqual(tree(self.sb.sshd.remote_home), remote_before)


class NamesRefusedTest(SandboxTestCase):

    def test_names_refused_before_anything(self):
        deep = os.path.join(self.sb.work, "a", "b")
        os.makedirs(deep)
        # Short enough to pass the length rule.
        outside = os.path.join(tempfile.mkdtemp(prefix="vesk-"), "abs")
        self.addCleanup(shutil.rmtree, os.path.dirname(outside), True)
        repo = os.path.join(self.sb.work, "repo")
        self.run_tool("git", "init", "-q", "-b", "main", repo)
        git_dir_before = tree(os.path.join(repo, ".git"))

        def refused(why):
            return "creating Gitea repo: " + why

        slash = refused('name has a "/" or "\\"')
        cases = [
            # command and name, where it runs, message
            (["init", "../../x"], deep, slash),
            (["init", outside], None, slash),
            (["init", "a\\b"], None, slash),
            (["newproject", "work/demo", "-t", "go"], None, slash),
            (["init", "."], deep, refused('name "." is reserved')),
            (["init", ".."], deep, refused('name ".." is reserved')),
            (["newproject", ".git", "-t", "python"], repo, refused('name ".git" is reserved')),
            (["newproject", ".GIT", "-t", "python"], repo, refused('name ".GIT" is reserved')),
            (["init", "line\nbreak"], None, refused("name has a control character")),
            (["newproject", "demo\x1b[2J", "-t", "go"], None,
             refused("name has a control character")),
            (["init", " \u00a0 "], None, refused("name is empty")),
            (["newproject", "n" * 101, "-t", "go"], None,
             refused("name has more than 100 chars")),
        ]
        for args, cwd, message in cases:
            with self.subTest(args=args):
                self.assertRefusedBeforeAnything(args, message, cwd=cwd)
                self.assertFalse(os.path.exists(os.path.join(self.sb.work, "x")))
                self.assertFalse(os.path.exists(outside))
                self.assertEqual(tree(os.path.join(repo, ".git")), git_dir_before)

    def test_connect_checks_the_working_copy_before_creating_the_repo(self):
        def folder(name, *git_commands):
            path = os.path.join(self.sb.work, name)
            os.makedirs(path)
            for command in git_commands:
                self.run_tool("git", *command, cwd=path)
            return path

        commit = ["commit", "-q", "--allow-empty", "-m", "first"]
        cases = [
            # folder, message
            (folder("plain"), "the current folder is not a git working copy"),
            (folder("fresh", ["init", "-q", "-b", "main"]),
             'branch "main" has no commit to push'),
            (folder("master", ["init", "-q", "-b", "master"], commit),
             'branch "main" has no commit to push'),
            (folder("wired", ["init", "-q", "-b", "main"], commit,
                    ["remote", "add", "origin", "https://example.invalid/x.git"]),
             'the working copy already has a remote "origin"'),
        ]
        for cwd, message in cases:
            name = os.path.basename(cwd)
            with self.subTest(name):
                self.assertRefusedBeforeAnything(
                    ["connect"], message, cwd=cwd, out=f"Using repo name: {name}\n")

        # Once the working copy is ready the same folder connects: nothing
        # was left on the server to make it fail with "already exists".
        fresh = cases[1][0]
        self.run_tool("git", *commit, cwd=fresh)
        r = self.run_vesk("connect", cwd=fresh)
        self.assertEqual(r.status, 0, r.stderr)
        web = f"{self.sb.gitea.url}/alice/fresh"
        self.assertIn(f"Created Gitea repo: {web}\n", r.stdout)
        self.assertTrue(r.stdout.endswith(f"Pushed to: {web}\n"), r.stdout)


# What the "server" runs for `wc`: the real one, unless the session's home
# holds wc-says, whose text it then prints instead.
FAKE_WC = """#!/bin/sh
if [ -e "$HOME/wc-says" ]; then cat "$HOME/wc-says"; exit 0; fi
exec /usr/bin/wc "$@"
"""

BANNER = "Authorised use only.\n42 eyes are watching.\n"


class ServiceCountTest(SandboxTestCase):
    """The count's answer as a real login banner and an odd `wc` shape it."""

    def sandbox_options(self):
        remote_bin = os.path.join(self.dir, "remote-bin")
        os.makedirs(remote_bin)
        wc = os.path.join(remote_bin, "wc")
        with open(wc, "w") as f:
            f.write(FAKE_WC)
        os.chmod(wc, os.stat(wc).st_mode | stat.S_IXUSR)
        return {"ssh_banner": BANNER, "remote_env": {"PATH": remote_bin + ":/usr/bin:/bin"}}

    def test_count_read_from_the_last_line(self):
        services = self.sb.remote_path("homelab", "services")
        for older in ("one", "two"):
            os.makedirs(os.path.join(services, older))
        self.sb.write_config(caddy_reload_cmd="true")
        r = self.run_vesk("newproject", "demo", "-t", "go")
        self.assertEqual(r.status, 0, r.stderr)
        port = self.sb.port_start + 2
        self.assertTrue(r.stdout.endswith(f"  Port:     {port}\n"), r.stdout)
        with open(os.path.join(services, "demo", "docker-compose.yml")) as f:
            self.assertIn(f'      - "{port}:8080"\n', f.read())

    def test_unreadable_count_stops_before_the_server_is_touched(self):
        with open(self.sb.remote_path("wc-says"), "w") as f:
            f.write("wc: counting is off today\n")
        remote_before = tree(self.sb.sshd.remote_home)
        r = self.run_vesk("newproject", "demo", "-t", "go")
        self.assertEqual(r.status, 1)
        self.assertEqual(error_line(r),
                         "Error: looking for the project on server: no count in the answer: "
                         '"wc: counting is off today"')
        self.assertEqual(self.ssh_commands(), [look_command("demo")])
        self.assertEqual(tree(self.sb.sshd.remote_home), remote_before)
