"""The token on its ways through vesk: into clone addresses, git's
configuration, the settings file and messages. Whatever happens, it shows on
neither stream, in no form that vesk writes it in."""

import fcntl
import json
import os
import re
import resource
import signal
import stat
import subprocess
import sys
from urllib.parse import quote

import harness
from test_repos import GiteaTestCase

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "sandbox"))
from sandbox import Sandbox  # noqa: E402


def token_forms(token):
    """The token as it is and percent-encoded as in an address, with upper-
    and lower-case hex digits."""
    encoded = quote(token, safe="")
    return {token, encoded, re.sub(r"%[0-9A-F]{2}", lambda m: m[0].lower(), encoded)}


def mode_of(path):
    return stat.S_IMODE(os.stat(path).st_mode)


class TokenTestCase(GiteaTestCase):

    def assertTokenHidden(self, result, token):
        shown = result.stdout + result.stderr
        for form in token_forms(token):
            self.assertNotIn(form, shown)

    def error_line(self, result):
        """vesk's own message: the line after "Error: " (git's lines before it
        are git's)."""
        for line in result.stderr.split("\n"):
            if line.startswith("Error: "):
                return line[len("Error: "):]
        self.fail(f"no error line in:\n{result.stderr}")

    def git(self, folder, *args):
        return self.run_tool("git", "-C", folder, *args).stdout.strip()


class CredentialsInAddressesTest(TokenTestCase):
    """A user name or token that holds characters with a meaning in an
    address reaches git percent-encoded: the clone works, and where the
    server refuses it, no one sees the token."""

    def test_clone_with_odd_user_names_and_tokens(self):
        mail_user = "e@mail.example"
        odd_token = "tok/en:with@odd#chars?and%more-0123456789"
        self.gitea.add_user(mail_user)
        self.gitea.add_user("bob", odd_token)
        self.gitea.add_repo(mail_user, "mailed", private=True)
        self.gitea.add_repo("bob", "odd", private=True)
        self.gitea.add_repo("alice", "secret", private=True)
        host = self.gitea.url.split("://", 1)[1]
        cases = [
            # label, username, token, repository argument, error (None: cloned)
            ("user is an e-mail address", mail_user, self.gitea.users[mail_user],
             f"{mail_user}/mailed", None),
            ("token with : / @ # ? %", "bob", odd_token, "bob/odd", None),
            # HTTP's basic authentication cannot carry a ':' in the user name:
            # the server refuses, and git's complaint names no token.
            ("user with a colon", "alice:x", self.gitea.token, "alice/secret",
             f"git clone https://alice%3Ax:***@{host}/alice/secret.git secret: "
             "exit status 128"),
        ]
        for label, user, token, repo, error in cases:
            with self.subTest(label):
                with open(os.path.join(self.home, ".vesk.json"), "w") as f:
                    json.dump({"url": self.gitea.url, "token": token, "username": user}, f)
                where = os.path.join(self.dir, label.replace(" ", "-"))
                os.makedirs(where)
                r = self.vesk("clone", repo, cwd=where)
                self.assertTokenHidden(r, token)
                self.assertTrue(r.stdout.startswith(f"Cloning {repo}...\n"), r.stdout)
                name = repo.split("/", 1)[1]
                if error is not None:
                    self.assertEqual((r.status, self.error_line(r)), (1, error))
                    self.assertFalse(os.path.exists(os.path.join(where, name)))
                    continue
                self.assertEqual(r.status, 0, r.stderr)
                clone = os.path.join(where, name)
                self.assertEqual(self.file_text(clone, "README.md"), f"# {name}\n")
                owner = quote(repo.split("/")[0], safe="")
                self.assertEqual(
                    self.git(clone, "remote", "get-url", "origin"),
                    f"https://{quote(user, safe='')}:{quote(token, safe='')}@{host}/"
                    f"{owner}/{name}.git")
                self.assertEqual(mode_of(os.path.join(clone, ".git", "config")), 0o600)


class GitConfigModeTest(TokenTestCase):
    """Every git configuration that vesk puts the token into is private."""

    def test_init_and_connect_leave_the_config_private(self):
        plain = os.path.join(self.dir, "plain")
        main = os.path.join(self.dir, "main")
        for folder in (plain, main):
            self.run_tool("git", "init", "-q", "-b", "main", folder)
            self.run_tool("git", "-C", folder, "commit", "-q", "--allow-empty", "-m", "first")
        # In a linked working tree, .git is a file: the configuration that
        # gets the remote is the main one's.
        linked = os.path.join(self.dir, "linked")
        self.run_tool("git", "-C", main, "worktree", "add", "-q", "-b", "side", linked)
        cases = [
            # label, arguments, folder to run in, configuration file
            ("init", ["init", "fresh"], self.dir, os.path.join(self.dir, "fresh", ".git", "config")),
            ("connect", ["connect"], plain, os.path.join(plain, ".git", "config")),
            ("connect in a linked working tree", ["connect"], linked,
             os.path.join(main, ".git", "config")),
        ]
        for label, args, cwd, config in cases:
            with self.subTest(label):
                r = self.vesk(*args, cwd=cwd)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertTokenHidden(r, self.gitea.token)
                self.assertEqual(mode_of(config), 0o600)
                self.assertIn(self.gitea.token, self.file_text(config))


class RefusedCloneAddressTest(TokenTestCase):
    """A clone address that git would read as a local path, another
    transport or with control characters (which git repeats whole, token and
    all) is refused before git runs, for every command that hands one on."""

    def test_odd_addresses_from_the_server(self):
        self.gitea.add_repo("alice", "demo")
        base = self.gitea.url
        bare = self.gitea.repo_path("alice", "demo")
        not_http = "it is not an http or https address"
        control = "it holds a control character"
        addresses = [
            # label, clone_url, how it is quoted in the message, why
            ("file address of a real repository", "file://" + bare, None, not_http),
            ("plain path of a real repository", bare, None, not_http),
            ("descriptor transport", "fd::7", None, not_http),
            ("command transport", "ext::sh -c touch% pwned", None, not_http),
            ("ssh address", "git@127.0.0.1:alice/demo.git", None, not_http),
            ("escaped line break", base + "/alice/demo%0a.git", None, control),
            ("escaped DEL", base + "/alice/demo%7F.git", None, control),
            ("raw escape sequence", base + "/alice/demo\x1b[2J.git",
             base + "/alice/demo\\x1b[2J.git", control),
        ]
        # The address comes in the answer to the repository's lookup (clone)
        # or creation (init; the repository is really created).
        commands = [("clone", "/api/v1/repos/alice/demo$"), ("init", "/api/v1/user/repos$")]
        for command, path in commands:
            for i, (label, address, shown, why) in enumerate(addresses):
                with self.subTest(command=command, address=label):
                    work = os.path.join(self.dir, f"{command}-{i}")
                    os.makedirs(work)
                    self.gitea.clear_faults()
                    self.gitea.set_fault(path, clone_url=address)
                    name = "demo" if command == "clone" else f"fresh{i}"
                    r = self.vesk(command, name, cwd=work)
                    self.assertTokenHidden(r, self.gitea.token)
                    self.assertEqual((r.status, self.error_line(r)), (1, (
                        f'refusing clone address "{shown or address}" from the server: {why}')))
                    if command == "clone":
                        self.assertEqual(os.listdir(work), [])
                    else:
                        folder = os.path.join(work, name)
                        self.assertEqual(self.git(folder, "remote"), "")
                        self.assertNotIn(self.gitea.token,
                                         self.file_text(folder, ".git", "config"))
                    for where in (work, self.dir):
                        self.assertFalse(os.path.exists(os.path.join(where, "pwned")))


class ShortTokenTest(TokenTestCase):
    """A token of a character or two is no secret worth garbling messages
    for; inside an address's password field it is masked all the same."""

    def test_messages_stay_readable(self):
        self.gitea.add_user("alice", "t")
        self.gitea.add_repo("alice", "demo")
        self.write_config(self.gitea.url, token="t")
        host = self.gitea.url.split("://", 1)[1]

        self.gitea.set_fault("/api/v1/repos/alice/demo$",
                             clone_url=self.gitea.url + "/alice/gone.git")
        r = self.vesk("clone", "demo")
        self.assertEqual((r.status, self.error_line(r)), (
            1, f"git clone https://alice:***@{host}/alice/gone.git demo: exit status 128"))

        self.gitea.set_fault("/api/v1/version$", status=401,
                             body='{"message":"the token is not valid at this time"}')
        r = self.vesk("list")
        self.assertEqual(r.stderr.split("\nUsage:")[0],
                         "Error: connecting to Gitea: the token is not valid at this time")



@harness.also_on_windows
class TokenPromptTest(harness.VeskTestCase):
    """The config question shows a token's first four characters only when
    they are less than half of it."""

    def test_short_tokens_show_only_the_mask(self):
        token40 = "0123456789abcdef0123456789abcdef01234567"
        cases = [("t", "****"), ("abcd", "****"), ("abcdefgh", "****"),
                 ("abcdefghi", "abcd****"), (token40, "0123****")]
        for token, shown in cases:
            with self.subTest(token=token):
                with open(os.path.join(self.home, harness.SETTINGS_FILE), "w") as f:
                    json.dump({"url": "https://git.example.com", "token": token,
                               "username": "alice"}, f)
                r = self.vesk("config")
                self.assertEqual(r.status, 0, r.stderr)
                self.assertIn(f"Username [alice]: API Token [{shown}]: \n", r.stdout)


class LeftoverTempFileTest(harness.VeskTestCase):
    """A `vesk config` killed while saving leaves its temporary file, which
    holds the token; the next save removes it, and nothing else."""

    TOKEN = "0123456789abcdef0123456789abcdef01234567"

    def settings(self, username):
        return json.dumps({"url": "https://git.example.com", "token": self.TOKEN,
                           "username": username})

    def path(self, name):
        return os.path.join(self.home, name)

    def put(self, name, text="leftover " + TOKEN):
        with open(self.path(name), "w") as f:
            f.write(text)

    def kill_while_saving(self):
        """A real vesk killed half-way through writing its temporary file."""
        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (64, 64))

        proc = subprocess.run([harness.VESK, "config"], cwd=self.dir, env=self.env,
                              input=b"", capture_output=True, timeout=60, preexec_fn=limit)
        self.assertEqual(proc.returncode, -signal.SIGXFSZ, proc.stderr)

    def test_next_save_removes_leftovers_only(self):
        self.put(".vesk.json", self.settings("alice"))
        self.kill_while_saving()
        left = [n for n in os.listdir(self.home) if n != ".vesk.json"]
        self.assertEqual(len(left), 1, left)
        self.assertRegex(left[0], r"^\.vesk\.json\.tmp-[A-Za-z0-9]{6}$")

        self.put(".vesk.json.tmp-Old123")
        # Not of vesk's naming, or not a leftover: kept.
        kept = [".vesk.json.tmp-abc12", ".vesk.json.tmp-abc1234", ".vesk.json.tmp-ab_123",
                "vesk.json.tmp-abc123", ".other.json.tmp-abc123"]
        for name in kept:
            self.put(name)
        os.mkdir(self.path(".vesk.json.tmp-Dir123"))
        self.put("target")
        os.symlink(self.path("target"), self.path(".vesk.json.tmp-Lnk123"))
        # A save at work holds a lock on its file.
        self.put(".vesk.json.tmp-Live12")
        live = open(self.path(".vesk.json.tmp-Live12"))
        self.addCleanup(live.close)
        fcntl.flock(live, fcntl.LOCK_EX)

        r = self.vesk("config", stdin=b"\n\nnew-token-0000000000\n")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(self.home)), sorted(
            kept + [".vesk.json", ".vesk.json.tmp-Dir123", ".vesk.json.tmp-Lnk123",
                    ".vesk.json.tmp-Live12", "target"]))
        with open(self.path(".vesk.json")) as f:
            self.assertEqual(json.load(f)["token"], "new-token-0000000000")

    def test_concurrent_saves_leave_one_whole_file(self):
        self.put(".vesk.json", self.settings("alice"))
        users = [f"user{i}" for i in range(8)]
        procs = [subprocess.Popen(self.vesk_command("config"), cwd=self.dir, env=self.env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
                 for _ in users]
        for proc, user in zip(procs, users):
            proc.stdin.write(f"\n{user}\n".encode())
            proc.stdin.close()
        for proc in procs:
            proc.stdout.read()
            err = proc.stderr.read()
            self.assertEqual(proc.wait(timeout=60), 0, err)
            proc.stdout.close()
            proc.stderr.close()
        self.assertEqual(os.listdir(self.home), [".vesk.json"])
        with open(self.path(".vesk.json")) as f:
            self.assertIn(json.load(f)["username"], users)


class NewProjectTokenTest(harness.VeskTestCase):
    """newproject: the clone on the server gets the same encoded address and
    a private configuration, or nothing when the address is refused."""

    def setUp(self):
        super().setUp()
        self.sb = Sandbox(os.path.join(self.dir, "sandbox"), vesk=harness.VESK).start()
        self.addCleanup(self.sb.stop)

    def test_server_clone(self):
        gitea = self.sb.gitea
        mail_user = "e@mail.example"
        mail_token = gitea.add_user(mail_user)
        host = gitea.url.split("://", 1)[1]
        cases = [
            # label, config changes, fault on the create answer, token, error
            ("plain", {}, None, gitea.token, None),
            ("user is an e-mail address", {"username": mail_user, "token": mail_token},
             None, mail_token, None),
            ("file address", {}, "file:///srv/x.git", gitea.token,
             'refusing clone address "file:///srv/x.git" from the server: '
             "it is not an http or https address"),
            # Gitea takes the token alone; git's push with a user name that
            # basic authentication cannot carry is refused.
            ("user with a colon", {"username": "alice:x"}, None, gitea.token,
             "git push -u origin main: exit status 128"),
        ]
        for i, (label, changes, clone_url, token, error) in enumerate(cases):
            with self.subTest(label):
                name = f"p{i}"
                self.sb.write_config(**changes)
                gitea.clear_faults()
                if clone_url:
                    gitea.set_fault("/api/v1/user/repos$", clone_url=clone_url)
                self.sb.sshd.clear_argv_log()
                r = self.sb.run_vesk("newproject", name, "-t", "static")
                shown = r.stdout + r.stderr
                for form in token_forms(token):
                    self.assertNotIn(form, shown)
                local = os.path.join(self.sb.work, name)
                remote = self.sb.remote_path("projects", name)
                if error is None:
                    self.assertEqual(r.status, 0, r.stderr)
                    self.assertEqual(mode_of(os.path.join(local, ".git", "config")), 0o600)
                    self.assertEqual(mode_of(os.path.join(remote, ".git", "config")), 0o600)
                    owner = quote(changes.get("username", gitea.user), safe="")
                    self.assertEqual(
                        self.run_tool("git", "-C", remote, "remote", "get-url",
                                      "origin").stdout.strip(),
                        f"https://{owner}:{quote(token, safe='')}@{host}/{owner}/{name}.git")
                    continue
                self.assertEqual(r.status, 1)
                lines = [line for line in r.stderr.split("\n") if line.startswith("Error: ")]
                self.assertEqual(lines, ["Error: " + error])
                # Nothing reached the server.
                self.assertEqual(self.sb.sshd.argv_log(), [])
                self.assertFalse(os.path.exists(remote))
                if clone_url:
                    self.assertEqual(self.run_tool("git", "-C", local, "remote").stdout, "")
                else:
                    self.assertEqual(mode_of(os.path.join(local, ".git", "config")), 0o600)


class DeployTokenTest(harness.VeskTestCase):
    """deploy shows what git on the server printed; the token-bearing clone
    address is git's to use, never ours to show."""

    def setUp(self):
        super().setUp()
        self.sb = Sandbox(os.path.join(self.dir, "sandbox"), vesk=harness.VESK).start()
        self.addCleanup(self.sb.stop)

    def test_pull_output_and_failure(self):
        gitea = self.sb.gitea
        r = self.sb.run_vesk("newproject", "demo", "-t", "static")
        self.assertEqual(r.status, 0, r.stderr)
        local = os.path.join(self.sb.work, "demo")
        clone = self.sb.remote_path("projects", "demo")
        # Without a compose file the deploy stops right after the pull,
        # before anything would need a container engine.
        os.remove(self.sb.remote_path("homelab", "services", "demo", "docker-compose.yml"))
        # A commit whose subject carries the token in both its forms, as a
        # careless paste would.
        encoded = quote(gitea.token, safe="")
        subprocess.run(["git", "-C", local, "commit", "-q", "--allow-empty", "-m",
                        f"token {gitea.token} {encoded}"], env=self.sb.env, check=True)
        subprocess.run(["git", "-C", local, "push", "-q"], env=self.sb.env, check=True)
        unreachable = f"https://{gitea.user}:{encoded}@127.0.0.1:1/{gitea.user}/demo.git"
        cases = [
            # label, origin of the clone on the server, line shown, error
            ("subject with the token", None, "token *** ***", "reading"),
            ("pull that fails", unreachable, None, "updating the clone on server"),
        ]
        for label, origin, shown, error in cases:
            with self.subTest(label):
                if origin:
                    subprocess.run(["git", "-C", clone, "remote", "set-url", "origin", origin],
                                   check=True)
                r = self.sb.run_vesk("deploy", "demo")
                self.assertEqual(r.status, 1, r.stdout + r.stderr)
                for form in token_forms(gitea.token):
                    self.assertNotIn(form, r.stdout + r.stderr)
                if shown:
                    self.assertRegex(r.stdout, r"Clone \u2192 ~/projects/demo at [0-9a-f]+ " +
                                     re.escape(shown) + "\n")
                self.assertTrue(r.stderr.startswith("Error: " + error), r.stderr)
