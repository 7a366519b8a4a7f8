"""`vesk doctor` end to end in the sandbox: every check passes against a good
set-up, each broken set-up fails its own check with its hint and leaves the
other lines as they were, and no run changes anything anywhere."""

import os
import shutil
import socket
import stat
import subprocess
import sys

import harness

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "sandbox"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "gitea_server"))
from gitea_control import GiteaServer  # noqa: E402
from sandbox import Sandbox  # noqa: E402

ARROW = "\u2192"
EM_DASH = "\u2014"

COMPOSE_LINES = ("ok (v2: docker compose)", "ok (v1: docker-compose)")


def non_loopback_address():
    """An IPv4 address of this machine other than loopback: one its host
    name has, else the one it would send from to the outside (a UDP socket
    sends nothing when it connects)."""
    candidates = []
    try:
        candidates += [info[4][0] for info in socket.getaddrinfo(
            socket.gethostname(), None, socket.AF_INET)]
    except OSError:
        pass
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.connect(("198.51.100.1", 9))
            candidates.append(s.getsockname()[0])
    except OSError:
        pass
    for address in candidates:
        if not address.startswith("127.") and address != "0.0.0.0":
            return address
    raise RuntimeError("this machine has no IPv4 address other than loopback")


def tree(root):
    """Every path below root with its mode and, for files, its content."""
    state = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            content = None
            if stat.S_ISREG(info.st_mode):
                with open(path, "rb") as f:
                    content = f.read()
            state[os.path.relpath(path, root)] = (info.st_mode, content)
    return state


class DoctorTestCase(harness.VeskTestCase):
    """A sandbox whose server has the folders newproject fills."""

    def start_sandbox(self, **kwargs):
        sb = Sandbox(os.path.join(self.dir, "sandbox"), vesk=harness.VESK, **kwargs).start()
        self.addCleanup(sb.stop)
        for folder in (("projects",), ("homelab", "services")):
            os.makedirs(sb.remote_path(*folder))
        return sb

    def doctor(self, sb, env=None):
        r = sb.run_vesk("doctor", env=env)
        self.assertNotIn(sb.gitea.token, r.stdout + r.stderr)
        return r

    def good_lines(self, sb, compose):
        """What doctor prints for a good sandbox, one (what, result) a line."""
        git = subprocess.run(["git", "--version"], capture_output=True, text=True,
                             check=True).stdout.strip()
        user = sb.sshd.user
        return [
            ("settings", "ok"),
            ("domain", "ok (home.arpa)"),
            (f"Gitea at {sb.gitea.url}", "ok (Gitea 1.22.3)"),
            ("Gitea token", "ok (user alice)"),
            ("encryption to Gitea", "ok"),
            ("git", f"ok ({git})"),
            (f"ssh login to {user}@server", "ok"),
            ("git on server", f"ok ({git})"),
            ("docker compose on server", compose),
            ("projects folder ~/projects", "ok"),
            ("home-lab folder ~/homelab", "ok"),
            ("Caddy folder ~/caddy/conf.d", "ok"),
            ("Caddy import of ~/caddy/conf.d", f"ok ({sb.caddy.caddyfile})"),
            ("service ports", "ok (0 services)"),
        ]

    @staticmethod
    def text(lines, last):
        return "".join(f"Checking {what}... {result}\n" for what, result in lines) + \
            f"\n{last}\n"

    def compose_line(self, r):
        """The docker compose line of a run, which says which compose the
        server has."""
        for line in r.stdout.splitlines():
            if line.startswith("Checking docker compose on server... "):
                result = line.split("... ", 1)[1]
                self.assertIn(result, COMPOSE_LINES)
                return result
        self.fail(r.stdout)


class DoctorTest(DoctorTestCase):

    def setUp(self):
        super().setUp()
        self.sb = self.start_sandbox()

    def test_good_sandbox_then_each_broken_set_up(self):
        sb = self.sb
        user = sb.sshd.user
        first = self.doctor(sb)
        good = self.good_lines(sb, self.compose_line(first))
        self.assertRun(first, 0, self.text(good, "All 14 checks passed."))

        known_hosts = os.path.join(sb.sshd.root, "etc", "known_hosts")
        authorized_keys = os.path.join(sb.sshd.root, "etc", "authorized_keys")
        homelab = sb.remote_path("homelab")
        plain = GiteaServer(os.path.join(self.dir, "plain-gitea"), https=False,
                            host=non_loopback_address())

        def emptied(path):
            with open(path, "rb") as f:
                kept = f.read()
            open(path, "wb").close()

            def restore():
                with open(path, "wb") as f:
                    f.write(kept)
            return restore

        def configured(**changes):
            sb.write_config(**changes)
            return sb.write_config

        def read_only_homelab():
            # Root may write into any folder whatever its mode, but not into
            # a file system mounted read-only.
            if os.geteuid() == 0:
                subprocess.run(["mount", "-t", "tmpfs", "-o", "ro", "tmpfs", homelab],
                               check=True)
                return lambda: subprocess.run(["umount", homelab], check=True)
            os.chmod(homelab, 0o555)
            return lambda: os.chmod(homelab, 0o755)

        def file_for_projects():
            projects = sb.remote_path("projects")
            os.rmdir(projects)
            open(projects, "w").close()

            def undo():
                os.remove(projects)
                os.mkdir(projects)
            return undo

        def same_port():
            port = sb.port_start + 5
            for name in ("api", "web"):
                folder = sb.remote_path("homelab", "services", name)
                os.makedirs(folder)
                with open(os.path.join(folder, "docker-compose.yml"), "w") as f:
                    f.write(f"services:\n  {name}:\n    ports:\n      - \"{port}:80\"\n")
            return lambda: [shutil.rmtree(sb.remote_path("homelab", "services", n))
                            for n in ("api", "web")]

        def plain_http():
            plain.start()
            sb.write_config(url=plain.url)

            def undo():
                sb.write_config()
                plain.stop()
            return undo

        no_login = "skipped: no ssh login"
        server_lines = [what for what, _ in good[7:]]
        port = sb.port_start + 5
        cases = [
            # label, set-up (returns its undo), env, {what: result}, last line
            ("wrong token", lambda: configured(token="0" * 40), None,
             {"Gitea token": "refused: user does not exist [uid: 0, name: ]\n   hint: make a "
              f"new token in Gitea (Settings {ARROW} Applications) and run 'vesk config'"},
             "1 of 14 checks failed."),
            ("token of another user", lambda: configured(token=sb.gitea.users["bob"]), None,
             {"Gitea token": 'the token belongs to bob, not to "alice"\n   hint: set '
              '"username" to bob, or use a token of "alice"'},
             "1 of 14 checks failed."),
            ("unknown host key", lambda: emptied(known_hosts), None,
             {f"ssh login to {user}@server": "the host key of server is not known (or has "
              f"changed)\n   hint: connect once with 'ssh {user}@server' and accept the key "
              "when it is right", **{what: no_login for what in server_lines}},
             "1 of 14 checks failed, 7 skipped."),
            ("refused login", lambda: emptied(authorized_keys), None,
             {f"ssh login to {user}@server": "the login was refused\n   hint: put your public "
              f"key into ~/.ssh/authorized_keys of {user}@server (ssh-copy-id {user}@server)",
              **{what: no_login for what in server_lines}},
             "1 of 14 checks failed, 7 skipped."),
            ("a file where the projects folder goes", file_for_projects, None,
             {"projects folder ~/projects": "not a folder\n   hint: set \"projects_dir\" to a "
              "folder"},
             "1 of 14 checks failed."),
            ("read-only home-lab folder", read_only_homelab, None,
             {"home-lab folder ~/homelab": f"not writable by {user}\n   hint: make it "
              f"writable for {user}: chmod u+w ~/homelab"},
             "1 of 14 checks failed."),
            ("two services publishing one port", same_port, None,
             {"service ports": f'port {port} is published by "api" and "web"\n   hint: give '
              "all but one of them another port in its docker-compose.yml"},
             "1 of 14 checks failed."),
            ("http:// to another machine", plain_http, None,
             {f"Gitea at {sb.gitea.url}": None,
              "encryption to Gitea": f"plain http:// to {plain.host}: the token would cross "
              "the network unencrypted\n   hint: use an https:// address for \"url\""},
             "1 of 14 checks failed."),
            ("git missing locally", lambda: (lambda: None), {"PATH": sb.sshd.bin_dir},
             {"git": 'exec: "git": executable file not found in $PATH\n   hint: install git, '
              "or put its folder on PATH"},
             "1 of 14 checks failed."),
            ("domain that is no host name", lambda: configured(domain="my lab"), None,
             {"domain": 'invalid config: "domain" must be a host name: "my lab"\n   hint: set '
              f'"domain" in {sb.home}/.vesk.json to a host name such as home.arpa'},
             "1 of 14 checks failed."),
        ]
        for label, set_up, env, changed, last in cases:
            with self.subTest(label):
                undo = set_up()
                try:
                    r = self.doctor(sb, env)
                finally:
                    undo()
                lines = []
                for what, result in good:
                    if what in changed and changed[what] is None:
                        # The same check against the other server.
                        what = f"Gitea at {plain.url}"
                    lines.append((what, changed.get(what, result) or result))
                self.assertRun(r, 1, self.text(lines, last))
        # Every set-up undone: the sandbox is good again.
        self.assertRun(self.doctor(sb), 0, self.text(good, "All 14 checks passed."))
        # A missing folder that newproject can make is no fault.
        os.rmdir(sb.remote_path("projects"))
        made = [(what, "ok (newproject will make it)" if what == "projects folder ~/projects"
                 else result) for what, result in good]
        self.assertRun(self.doctor(sb), 0, self.text(made, "All 14 checks passed."))
        os.mkdir(sb.remote_path("projects"))

    def test_changes_nothing(self):
        sb = self.sb
        watched = (sb.sshd.remote_home, sb.home, sb.work)
        before = [tree(folder) for folder in watched]
        self.doctor(sb)
        # A failing run too: its checks stop at other places.
        sb.write_config(token=sb.gitea.users["bob"], domain="my lab")
        before[1] = tree(sb.home)
        self.assertEqual(self.doctor(sb).status, 1)
        self.assertEqual([tree(folder) for folder in watched], before)
        self.assertEqual(sb.sshd.logins(), 2)  # one login per run

    def test_without_settings_only_local_git_runs(self):
        os.remove(os.path.join(self.sb.home, ".vesk.json"))
        r = self.doctor(self.sb)
        lines = r.stdout.splitlines()
        self.assertEqual(lines[0], "Checking settings... no config found "
                         f"{EM_DASH} run 'vesk config' first")
        self.assertEqual(lines[1], f"   hint: vesk reads its settings from {self.sb.home}"
                         "/.vesk.json; 'vesk config' writes them")
        self.assertEqual([line.split("... ")[1] for line in lines[2:-2]],
                         ["skipped: no usable settings"] * 4 + [lines[6].split("... ")[1]]
                         + ["skipped: no usable settings"] * 8)
        self.assertTrue(lines[6].startswith("Checking git... ok (git version "), lines[6])
        self.assertEqual(lines[-1], "1 of 14 checks failed, 12 skipped.")
        self.assertEqual((r.status, r.stderr), (1, ""))


class DoctorServerPathTest(DoctorTestCase):
    """A server whose PATH has everything of Debian's but docker."""

    def test_no_docker_compose_on_the_servers_path(self):
        bin_dir = os.path.join(self.dir, "server-bin")
        os.makedirs(bin_dir)
        for folder in ("/usr/sbin", "/usr/bin", "/sbin", "/bin"):
            for name in os.listdir(folder):
                link = os.path.join(bin_dir, name)
                if not name.startswith("docker") and not os.path.lexists(link):
                    os.symlink(os.path.join(folder, name), link)
        sb = self.start_sandbox(remote_env={"PATH": bin_dir})
        r = self.doctor(sb)
        lines = self.good_lines(sb, "neither docker compose nor docker-compose found on the "
                                f"PATH of {sb.sshd.user}@server\n   hint: install docker "
                                "compose on server")
        self.assertRun(r, 1, self.text(lines, "1 of 14 checks failed."))
