"""The ssh path to the home-lab server: vesk newproject through a real sshd
and a real login shell, with values that shell would read as syntax, and
the one connection that all ssh calls of a run share.

vesk quotes every value it puts into a remote command text; the login shell
on the "server" must turn each text back into exactly the given name, and
nothing in a value may run there. What arrives is read from the server's
files. The exact command texts, and a failing remote command, are checked
in test_newproject.py.

The shared connection's master runs in a private folder of vesk's below
XDG_RUNTIME_DIR, which each test points at a folder of its own. A run is
held half-way by its last remote step, the Caddy reload, which here waits
on the "server" until the test opens a gate.
"""

import os
import pwd
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

import harness
import test_newproject as np


class HostileNamesTest(np.NewProjectTestCase):

    any_repo_name = True

    def test_quotes_and_substitutions_arrive_as_one_name(self):
        # The same sandbox for every case: each run finds the services of the
        # runs before it and takes the next port.
        names = [
            "it's $(touch pwned)",
            "a`touch pwned`b",
            'x"; touch pwned; "y',
            "$HOME & touch pwned",
        ]
        account_pwned = os.path.join(pwd.getpwuid(os.getuid()).pw_dir, "pwned")
        pwned_before = np.file_state(account_pwned)
        # Caddy would read blanks and quotes in the snippet's first line as
        # site addresses of its own; what it makes of them is no matter here.
        projects = "~/it's projects"
        self.sb.write_config(caddy_reload_cmd="true", projects_dir=projects)
        for count, name in enumerate(names):
            with self.subTest(name):
                port = self.sb.port_start + count
                r = self.newproject(name, "-t", "go")
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(np.files_under(self.sb.remote_path("it's projects", name)),
                                 np.starter_files(name, "go"))
                self.assertEqual(
                    np.files_under(self.sb.remote_path("homelab", "services", name)),
                    {"docker-compose.yml": np.compose_file(name, "go", port,
                                                           projects=projects),
                     ".env.example": np.env_example(name, "go")})
                self.assertEqual(self.remote_file("caddy", "conf.d", name + ".caddy"),
                                 np.caddy_snippet(name, port))

        self.assertEqual(sorted(os.listdir(self.sb.remote_path("caddy", "conf.d"))),
                         sorted(name + ".caddy" for name in names))
        # A command that got out of its quotes would have run in the
        # session's folder, the account's own home, or below the sandbox.
        self.assertEqual(np.file_state(account_pwned), pwned_before)
        for _, dirs, files in os.walk(self.sb.root):
            self.assertNotIn("pwned", dirs + files)


# Says it has arrived, then waits for the gate; the gate is there at once
# for a run that should not wait.
GATED_RELOAD = "touch ~/at-gate && while [ ! -e ~/gate-open ]; do sleep 0.05; done"
WAIT = 30


def processes_naming(text):
    """Ids of the live processes whose command line holds text."""
    found = []
    for pid in os.listdir("/proc"):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if text.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            continue
    return found


def wait_until(condition, what):
    deadline = time.monotonic() + WAIT
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.02)


class SharedConnectionTest(np.NewProjectTestCase):

    def setUp(self):
        super().setUp()
        # Short, as a socket's path must be; vesk would use /tmp otherwise.
        self.runtime = tempfile.mkdtemp(prefix="rt-", dir="/tmp")
        self.addCleanup(shutil.rmtree, self.runtime, ignore_errors=True)
        # A held run must never outlive its test, nor its remote loop.
        self.addCleanup(self.open_gate)
        self.sb.write_config(caddy_reload_cmd=GATED_RELOAD)

    def vesk_env(self, **more):
        return dict(self.sb.env, XDG_RUNTIME_DIR=self.runtime, **more)

    def start(self, name, env=None):
        """newproject `name` in the background."""
        proc = subprocess.Popen([self.sb.vesk, "newproject", name, "-t", "static"],
                                cwd=self.sb.work, env=env or self.vesk_env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        self.addCleanup(self.reap, proc)
        return proc

    def reap(self, proc):
        if proc.poll() is None:
            proc.kill()
        proc.communicate()

    def finish(self, proc):
        out, err = proc.communicate(timeout=WAIT)
        return harness.Completed(proc.returncode, out, err)

    def at_gate(self):
        wait_until(lambda: os.path.exists(self.sb.remote_path("at-gate")), "the held step")
        os.remove(self.sb.remote_path("at-gate"))

    def open_gate(self):
        with open(self.sb.remote_path("gate-open"), "w"):
            pass

    def share_folders(self):
        return sorted(os.listdir(self.runtime))

    def assertNothingLeft(self, folder):
        self.assertEqual(self.share_folders(), [])
        wait_until(lambda: not processes_naming(folder), "the master to end")

    def test_one_connection_for_the_whole_run(self):
        logins = self.sb.sshd.logins()
        self.sb.sshd.clear_argv_log()
        proc = self.start("demo")
        self.at_gate()
        # Held in its last step: the folder is private and holds the socket.
        (name,) = self.share_folders()
        folder = os.path.join(self.runtime, name)
        info = os.lstat(folder)
        self.assertTrue(stat.S_ISDIR(info.st_mode))
        self.assertEqual(stat.S_IMODE(info.st_mode), 0o700)
        self.assertEqual(info.st_uid, os.getuid())
        (socket_name,) = os.listdir(folder)
        self.assertTrue(stat.S_ISSOCK(os.lstat(os.path.join(folder, socket_name)).st_mode))
        self.open_gate()
        r = self.finish(proc)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(np.share_folder(self, self.sb.sshd.argv_log()[0]), folder)
        self.assertEqual(len(self.ssh_commands()), 6)
        self.assertEqual(self.sb.sshd.logins() - logins, 1)
        self.assertNothingLeft(folder)

    def test_failed_runs_leave_nothing(self):
        self.open_gate()
        os.makedirs(self.sb.remote_path("projects", "taken"))
        with open(self.sb.remote_path("projects", "taken", "old.txt"), "w") as f:
            f.write("left from before\n")
        user = self.sb.sshd.user
        cases = [
            # label, name, config changes, error line
            ("other files where the clone goes", "taken", {},
             'Error: "~/projects/taken" on server holds other files and is no clone: '
             "remove it or choose another name"),
            # The connection itself fails: the first call fails as it would
            # have on its own connection, with ssh's own reason.
            ("refused login", "refused", {"ssh_user": "nobody-here"},
             "Error: looking for the project on server: ssh nobody-here@server: "
             "nobody-here@127.0.0.1: Permission denied (publickey).: exit status 255"),
        ]
        for label, name, changes, error in cases:
            with self.subTest(label):
                self.sb.write_config(caddy_reload_cmd=GATED_RELOAD, **changes)
                self.sb.sshd.clear_argv_log()
                r = self.finish(self.start(name))
                self.assertEqual(r.status, 1)
                shown = r.stderr.split("\nUsage:")[0].rstrip("\n").rsplit("\n", 1)[-1]
                self.assertEqual(shown, error)
                self.assertNothingLeft(np.share_folder(self, self.sb.sshd.argv_log()[0]))

    def test_terminating_signal_mid_run_closes_the_connection(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(sig.name):
                name = f"held-{sig.name.lower()}"
                self.sb.sshd.clear_argv_log()
                proc = self.start(name)
                self.at_gate()
                (folder,) = self.share_folders()
                folder = os.path.join(self.runtime, folder)
                self.assertTrue(processes_naming(folder))
                # To vesk alone, as `kill` would; the terminal's Ctrl-C
                # would reach the ssh call of the step as well.
                proc.send_signal(sig)
                r = self.finish(proc)
                self.assertEqual(r.status, -sig)
                self.assertNothingLeft(folder)

    def test_concurrent_run_keeps_to_its_own(self):
        other_home = os.path.join(self.dir, "other-home")
        os.makedirs(other_home)
        shutil.copy(os.path.join(self.sb.home, ".gitconfig"), other_home)
        self.sb.write_config(home=other_home, caddy_reload_cmd="true")
        logins = self.sb.sshd.logins()
        held = self.start("first")
        self.at_gate()
        (first,) = self.share_folders()
        first_socket = os.listdir(os.path.join(self.runtime, first))

        # A whole run while the first is held: its own connection and
        # folder, and the first's untouched by its look for left-overs.
        second = self.finish(self.start("second", env=self.vesk_env(HOME=other_home)))
        self.assertEqual(second.status, 0, second.stderr)
        self.assertEqual(self.share_folders(), [first])
        self.assertEqual(os.listdir(os.path.join(self.runtime, first)), first_socket)

        self.open_gate()
        r = self.finish(held)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(self.sb.sshd.logins() - logins, 2)
        self.assertNothingLeft(os.path.join(self.runtime, first))

    def test_left_over_by_a_killed_run_is_cleared_by_the_next(self):
        killed = self.start("killed")
        self.at_gate()
        (folder,) = self.share_folders()
        folder = os.path.join(self.runtime, folder)
        killed.kill()
        self.finish(killed)
        self.open_gate()
        # Nothing can close it for a run killed outright.
        self.assertTrue(processes_naming(folder))
        self.assertEqual(self.share_folders(), [os.path.basename(folder)])

        r = self.finish(self.start("next"))
        self.assertEqual(r.status, 0, r.stderr)
        self.assertNothingLeft(folder)


if __name__ == "__main__":
    unittest.main()
