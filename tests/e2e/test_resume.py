"""newproject run again after it stopped, and newproject --dry-run, in the
sandbox: real git, the Gitea test server, sshd and Caddy.

A run stopped at a step, then run again with the cause mended, must end
where an uninterrupted run ends: the same local files, one commit on Gitea
and in both clones, the same service files and Caddy snippet. Something of
another project in the way stops the run before it changes anything, and a
dry run changes nothing at all.
"""

import os
import signal
import subprocess
import time

import test_newproject as np

DONE = " (already done)"


def tree(folder):
    """{relative path: (bytes or None for a folder, mtime)} below folder."""
    found = {}
    for where, dirs, files in os.walk(folder):
        for d in dirs:
            path = os.path.join(where, d)
            found[os.path.relpath(path, folder)] = (None, os.stat(path).st_mtime_ns)
        for f in files:
            path = os.path.join(where, f)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            with open(path, "rb") as fh:
                found[os.path.relpath(path, folder)] = (fh.read(), os.stat(path).st_mtime_ns)
    return found


class ResumeTestCase(np.NewProjectTestCase):

    def systems(self):
        """The state of the four systems a run touches."""
        return (tree(self.sb.work), tree(os.path.join(self.sb.gitea.state_dir, "repos")),
                tree(self.sb.sshd.remote_home))

    def assertSetUp(self, name, port, stack="static"):
        """Everything an uninterrupted run leaves."""
        local = os.path.join(self.sb.work, name)
        remote = self.sb.remote_path("projects", name)
        self.assertEqual(np.files_under(local), np.starter_files(name, stack))
        self.assertEqual(np.files_under(remote), np.starter_files(name, stack))
        self.assertEqual(self.run_tool("git", "-C", local, "log", "--format=%s").stdout,
                         "Initial commit\n")
        heads = {self.head("-C", local), self.head("-C", remote),
                 self.head("--git-dir", self.sb.gitea.repo_path("alice", name))}
        self.assertEqual(len(heads), 1)
        self.assertEqual(np.files_under(self.sb.remote_path("homelab", "services", name)),
                         {"docker-compose.yml": np.compose_file(name, stack, port),
                          ".env.example": np.env_example(name, stack)})
        conf = self.sb.remote_path("caddy", "conf.d")
        self.assertEqual(sorted(f for f in os.listdir(conf) if f.startswith(name + ".")),
                         [name + ".caddy"])
        self.assertEqual(self.remote_file("caddy", "conf.d", name + ".caddy"),
                         np.caddy_snippet(name, port))


class ResumeTest(ResumeTestCase):

    def step_lines(self, stdout):
        return [line for line in stdout.splitlines() if line.startswith("[")]

    def test_stopped_runs_end_as_an_uninterrupted_one(self):
        user = self.sb.sshd.user
        reload_cmd = self.sb.caddy.reload_command
        # Caddy refuses every reload while the new snippet is there.
        refusing = "[ ! -e ~/caddy/conf.d/refused.caddy ] && " + reload_cmd
        cases = [
            # name, config changes of the first run, its status, steps done in the second
            ("nossh", {"ssh_host": "no-such-host.invalid"}, 1, 4),
            ("refused", {"caddy_reload_cmd": refusing}, 1, 5),
        ]
        for i, (name, changes, status, done) in enumerate(cases):
            with self.subTest(name):
                self.sb.write_config(**changes)
                first = self.newproject(name, "-t", "static")
                self.assertEqual(first.status, status, first.stderr)
                self.sb.write_config()
                again = self.newproject(name, "-t", "static")
                self.assertEqual(again.status, 0, again.stderr)
                lines = self.step_lines(again.stdout)
                self.assertEqual([line.endswith(DONE) for line in lines],
                                 [True] * done + [False] * (6 - done), lines)
                self.assertEqual(lines[4], f"[5/6] Setting up server ({user}@server)..."
                                 + (DONE if done >= 5 else ""))
                self.assertSetUp(name, self.sb.port_start + i)
                # Nothing was created a second time on Gitea.
                self.assertNotIn("POST", [e["method"] for e in self.sb.gitea.log(kind="api")])

    def test_stopped_before_the_repo_goes_on_from_step_three(self):
        # What a run leaves when it stops between writing the starter files
        # and creating the repository: a working copy without commits or
        # origin.
        local = os.path.join(self.sb.work, "early")
        os.makedirs(local)
        self.run_tool("git", "-C", local, "init", "-q", "-b", "main")
        for path, content in np.starter_files("early", "static").items():
            os.makedirs(os.path.dirname(os.path.join(local, path)), exist_ok=True)
            with open(os.path.join(local, path), "wb") as f:
                f.write(content)
        again = self.newproject("early", "-t", "static")
        self.assertEqual(again.status, 0, again.stderr)
        # git's own commit line starts with "[" too.
        lines = [line for line in self.step_lines(again.stdout) if line[1].isdigit()]
        self.assertEqual([line.endswith(DONE) for line in lines], [True] * 2 + [False] * 4, lines)
        self.assertSetUp("early", self.sb.port_start)

    def test_interrupted_in_step_five(self):
        # A compose file that is a pipe holds the step's write until the
        # run is interrupted.
        service = self.sb.remote_path("homelab", "services", "held")
        os.makedirs(service)
        fifo = os.path.join(service, "docker-compose.yml")
        os.mkfifo(fifo)
        proc = subprocess.Popen([self.sb.vesk, "newproject", "held", "-t", "static"],
                                cwd=self.sb.work, env=self.sb.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        config = self.sb.remote_path("projects", "held", ".git", "config")
        deadline = time.monotonic() + 60
        while not (os.path.exists(config) and os.stat(config).st_mode & 0o077 == 0):
            self.assertLess(time.monotonic(), deadline, "the clone never came")
            time.sleep(0.05)
        time.sleep(0.5)
        proc.send_signal(signal.SIGINT)
        out, _ = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, -signal.SIGINT)
        self.assertIn(b"   Cloned ", out)
        os.remove(fifo)

        r = self.newproject("held", "-t", "static")
        self.assertEqual(r.status, 0, r.stderr)
        lines = self.step_lines(r.stdout)
        self.assertEqual([line.endswith(DONE) for line in lines], [True] * 4 + [False] * 2)
        self.assertNotIn("Cloned", r.stdout)
        self.assertIn(f"   Homelab service {np.ARROW} ~/homelab/services/held\n", r.stdout)
        # The service's own folder is not counted among the others.
        self.assertSetUp("held", self.sb.port_start)

    def test_finished_project_run_again_changes_nothing(self):
        self.assertEqual(self.newproject("demo", "-t", "static").status, 0)
        before = self.systems()
        r = self.newproject("demo", "-t", "static")
        self.assertEqual(r.status, 0, r.stderr)
        web = f"{self.sb.gitea.url}/alice/demo"
        expected = np.expected_stdout(self.sb, "demo", "static", web, self.sb.port_start)
        for line in expected.splitlines():
            if line.startswith("["):
                expected = expected.replace(line + "\n", line + DONE + "\n")
            elif line.startswith("   "):
                expected = expected.replace(line + "\n", "")
        self.assertEqual(r.stdout, expected + '\nNothing to do: "demo" is already set up\n')
        self.assertEqual(r.stderr, "")
        self.assertEqual(self.systems(), before)
        self.assertEqual(self.ssh_commands(), [np.look_command("demo")])

    def test_another_projects_pieces_stop_the_run_untouched(self):
        other = self.sb.gitea.auth_url("alice", "other")
        cases = [
            # name, what is in the way, error
            ("snip", lambda: open(self.sb.remote_path("caddy", "conf.d", "snip.caddy"), "w")
             .write("snip.home.arpa {\n\trespond \"another project\"\n}\n"),
             '"~/caddy/conf.d/snip.caddy" on server holds another site than "snip" would '
             "have: remove it or choose another name"),
            ("cloned", lambda: subprocess.run(
                ["sh", "-c", 'git init -q "$1" && git -C "$1" remote add origin "$2"', "sh",
                 self.sb.remote_path("projects", "cloned"), other], check=True),
             '"~/projects/cloned" on server is a clone of another repository '
             f"({self.sb.gitea.url}/alice/other.git): remove it or choose another name"),
        ]
        for name, put_in_the_way, error in cases:
            with self.subTest(name):
                # Stopped at step 5 first, then the way is blocked.
                self.sb.write_config(ssh_host="no-such-host.invalid")
                self.assertEqual(self.newproject(name, "-t", "static").status, 1)
                self.sb.write_config()
                put_in_the_way()
                before = self.systems()
                r = self.newproject(name, "-t", "static")
                self.assertEqual(r.status, 1)
                self.assertEqual(r.stderr.split("\nUsage:")[0], "Error: " + error)
                self.assertEqual(self.systems(), before)
                self.assertEqual(self.ssh_commands(), [np.look_command(name)])


class DryRunTest(ResumeTestCase):

    def expected(self, name, lines, verdict="\nEvery check is ok: the run would go ahead\n"):
        return (f'==> Checking "{name}" (static): a dry run, nothing is changed\n\n'
                + "".join(f"Checking {what}... {result}\n" for what, result in lines) + verdict)

    def good_lines(self, name, port_detail):
        user, gitea = self.sb.sshd.user, self.sb.gitea.url
        return [
            ("the name", "ok"),
            ("settings", "ok"),
            (f"Gitea at {gitea} with the token of alice", "ok"),
            (f"the local folder ./{name}", "ok (free)"),
            (f"the Gitea repo alice/{name}", "ok (free)"),
            (f"ssh login {user}@server", "ok"),
            ("the folder ~/projects on server", "ok (would be made)"),
            ("the folder ~/homelab/services on server", "ok (would be made)"),
            ("the folder ~/caddy/conf.d on server", "ok"),
            (f"the clone ~/projects/{name}", "ok (free)"),
            (f"the service files in ~/homelab/services/{name}", "ok (free)"),
            ("the port", f"ok ({port_detail})"),
            (f"the Caddy site https://{name}.home.arpa",
             f"ok (no snippet ~/caddy/conf.d/{name}.caddy yet)"),
        ]

    def test_good_sandbox_all_ok_and_nothing_changed(self):
        before = self.systems()
        r = self.newproject("demo", "-t", "static", "--dry-run")
        self.assertEqual((r.status, r.stderr), (0, ""))
        base = self.sb.port_start
        self.assertEqual(r.stdout, self.expected(
            "demo", self.good_lines("demo", f"{base}: base {base} + 0 services")))
        self.assertEqual(self.systems(), before)
        self.assertEqual([e["method"] for e in self.sb.gitea.log(kind="api")], ["GET", "GET"])
        self.assertEqual(self.ssh_commands(), [np.look_command("demo")])

    def test_each_broken_setting_fails_its_own_line(self):
        known_hosts = os.path.join(self.sb.sshd._etc, "known_hosts")
        with open(known_hosts) as f:
            keys = f.read()

        def forget_host_key():
            open(known_hosts, "w").close()
            return lambda: open(known_hosts, "w").write(keys)

        def other_site():
            with open(self.sb.remote_path("caddy", "conf.d", "demo.caddy"), "w") as f:
                f.write("demo.home.arpa {\n\trespond \"another project\"\n}\n")

        def file_over_caddy():
            os.makedirs(self.sb.remote_path("blocked"))
            open(self.sb.remote_path("blocked", "file"), "w").close()

        user = self.sb.sshd.user
        cases = [
            # label, config changes, setting up, the check, what it says
            ("wrong token", {"token": "0" * 40}, None,
             f"Gitea at {self.sb.gitea.url} with the token of alice",
             "connecting to Gitea: "),
            # ssh's reason takes two lines, the second "Host key verification failed.".
            ("unknown host key", {}, forget_host_key, f"ssh login {user}@server",
             f"looking for the project on server: ssh {user}@server: No "),
            ("folder cannot be made", {"caddy_conf_dir": "~/blocked/file/conf.d"},
             file_over_caddy, "the folder ~/blocked/file/conf.d on server",
             "missing, and cannot be made"),
            ("name taken by another project", {}, other_site,
             "the Caddy site https://demo.home.arpa",
             '"~/caddy/conf.d/demo.caddy" on server holds another site than "demo" would '
             "have: remove it or choose another name"),
        ]
        for label, changes, setup, what, says in cases:
            with self.subTest(label):
                self.sb.write_config(**changes)
                restore = setup() if setup else None
                before = self.systems()
                r = self.newproject("demo", "-t", "static", "--dry-run")
                if restore:
                    restore()
                self.assertEqual(r.status, 1, r.stdout)
                self.assertEqual(r.stderr.split("\nUsage:")[0],
                                 "Error: the run would not go ahead: 1 check failed")
                failed = [line for line in r.stdout.splitlines() if line.startswith("Checking")
                          and not line.split("... ", 1)[1].startswith("ok")]
                self.assertEqual(len(failed), 1, r.stdout)
                self.assertTrue(failed[0].startswith(f"Checking {what}... {says}"), failed)
                self.assertEqual(self.systems(), before)
                self.sb.write_config()
                for f in ("demo.caddy",):
                    path = self.sb.remote_path("caddy", "conf.d", f)
                    if os.path.exists(path):
                        os.remove(path)


if __name__ == "__main__":
    import unittest
    unittest.main()
