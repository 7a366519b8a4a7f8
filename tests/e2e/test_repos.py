"""clone, connect, init and list against the Gitea test server over HTTPS,
with real git pushing and cloning through the server's git backend."""

import json
import os
import sys

import harness

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "gitea_server"))
from gitea_control import GiteaServer  # noqa: E402

EM_DASH = "\u2014"


def create_body(name, description="", private=False):
    """The create request exactly as vesk must send it."""
    def text(s):
        s = json.dumps(s, ensure_ascii=False, separators=(",", ":"))
        for c, esc in (("<", "\\u003c"), (">", "\\u003e"), ("&", "\\u0026"),
                       ("\u2028", "\\u2028"), ("\u2029", "\\u2029")):
            s = s.replace(c, esc)
        return s
    return ('{"name":%s,"description":%s,"private":%s,"issue_labels":"",'
            '"auto_init":false,"template":false,"gitignores":"","license":"",'
            '"readme":"","default_branch":"","trust_model":""}'
            % (text(name), text(description), "true" if private else "false"))


class GiteaTestCase(harness.VeskTestCase):
    """A test with its own Gitea server and a config that points at it."""

    url_suffix = ""

    def setUp(self):
        super().setUp()
        # Wine's WinHTTP trusts only its own certificate store, which the
        # test server's throw-away authority is not in; under Wine the same
        # requests go over plain HTTP.
        self.gitea = GiteaServer(os.path.join(self.dir, "gitea"),
                                 https=not harness.WINE).start()
        self.addCleanup(self.gitea.stop)
        self.env.update(self.gitea.client_env())
        self.env["GIT_TERMINAL_PROMPT"] = "0"
        self.write_config(self.gitea.url + self.url_suffix)

    def write_config(self, url, token=None):
        with open(os.path.join(self.home, ".vesk.json"), "w") as f:
            json.dump({"url": url, "token": token or self.gitea.token,
                       "username": self.gitea.user}, f)

    def api_log(self):
        return self.gitea.log(kind="api")

    def assertTwoRequestsOnOneConnection(self, method, target):
        """The version request, then the operation, on one TCP connection,
        both with the token."""
        log = self.api_log()
        self.assertEqual([(e["method"], e.target) for e in log],
                         [("GET", "/api/v1/version"), (method, target)])
        self.assertEqual(len({e["conn"] for e in log}), 1)
        for e in log:
            self.assertEqual(e.header("Authorization"), "token " + self.gitea.token)

    def assertLinesInOrder(self, text, expected):
        """Our own lines appear in this order; git's output may stand between
        them."""
        lines = text.split("\n")
        at = 0
        for want in expected:
            while at < len(lines) and lines[at] != want:
                at += 1
            self.assertLess(at, len(lines), f"missing {want!r} in order in:\n{text}")
            at += 1

    def file_text(self, *parts):
        with open(os.path.join(self.dir, *parts)) as f:
            return f.read()


class InitCloneConnectTest(GiteaTestCase):
    def test_init_then_clone_by_name_and_by_owner(self):
        r = self.vesk("init", "demo", "-d", "a<b&c")
        self.assertEqual(r.status, 0, r.stderr)
        web = self.gitea.url + "/alice/demo"
        self.assertLinesInOrder(r.stdout, [
            "Created folder: demo",
            "Created Gitea repo: " + web,
            "",
            f"Done! cd demo  {EM_DASH} your repo is live at {web}",
        ])
        self.assertTrue(r.stdout.endswith(web + "\n"))
        self.assertTwoRequestsOnOneConnection("POST", "/api/v1/user/repos")
        create = self.api_log()[1]
        self.assertEqual(create["body"], create_body("demo", "a<b&c"))
        self.assertEqual(create.header("content-type"), "application/json")
        self.assertIsNone(self.api_log()[0].header("content-type"))
        # The token lives in the remote address of the clone, as git keeps it.
        remote = self.run_tool("git", "remote", "get-url", "origin",
                               cwd=os.path.join(self.dir, "demo")).stdout.strip()
        self.assertEqual(remote, self.gitea.auth_url("alice", "demo"))

        for arg in ("demo", "alice/demo"):
            with self.subTest(arg=arg):
                self.gitea.clear_log()
                where = os.path.join(self.dir, "elsewhere-" + arg.replace("/", "-"))
                os.makedirs(where)
                r = self.vesk("clone", arg, cwd=where)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertLinesInOrder(r.stdout, ["Cloning alice/demo..."])
                self.assertEqual(self.file_text(where, "demo", "README.md"), "# demo\n")
                self.assertTwoRequestsOnOneConnection("GET", "/api/v1/repos/alice/demo")

    def test_connect_names_the_repo_after_the_folder(self):
        work = os.path.join(self.dir, "My Project (2)")
        self.run_tool("git", "init", "-q", "-b", "main", work)
        with open(os.path.join(work, "a.txt"), "w") as f:
            f.write("a\n")
        self.run_tool("git", "add", "-A", cwd=work)
        self.run_tool("git", "commit", "-q", "-m", "first", cwd=work)

        r = self.vesk("connect", "-p", cwd=work)
        self.assertEqual(r.status, 0, r.stderr)
        web = self.gitea.url + "/alice/My-Project--2"
        self.assertLinesInOrder(r.stdout, [
            "Using repo name: My-Project--2", "Created Gitea repo: " + web,
            "Pushed to: " + web])
        self.assertEqual(self.api_log()[1]["body"], create_body("My-Project--2", private=True))
        heads = self.run_tool("git", "--git-dir", self.gitea.repo_path("alice", "My-Project--2"),
                              "log", "--format=%s", "main").stdout
        self.assertEqual(heads, "first\n")

    def test_validation_failures_send_no_operation(self):
        version = ["/api/v1/version"]
        cases = [
            # A name to create is checked before the connection is opened.
            # connect in a folder without any allowed character
            (["connect"], os.path.join(self.dir, "(( ))"),
             "creating Gitea repo: name is empty", []),
            (["init", "x" * 101], self.dir, "creating Gitea repo: name has more than 100 chars",
             []),
            (["clone", "alice/"], self.dir,
             "repo alice/ not found: path segment [1] is empty", version),
            (["clone", "/demo"], self.dir, "repo /demo not found: path segment [0] is empty",
             version),
        ]
        for args, cwd, message, sent in cases:
            with self.subTest(args=args):
                os.makedirs(cwd, exist_ok=True)
                self.gitea.clear_log()
                r = self.vesk(*args, cwd=cwd)
                self.assertEqual(r.status, 1)
                self.assertIn("Error: " + message + "\n", r.stderr)
                self.assertEqual([e.target for e in self.api_log()], sent)

    def test_clone_address_that_looks_like_an_option_is_refused(self):
        self.gitea.set_fault("/api/v1/repos/alice/demo$", status=200,
                             body=json.dumps({"name": "demo", "clone_url": "--upload-pack=touch x"}))
        r = self.vesk("clone", "demo")
        self.assertEqual(r.status, 1)
        self.assertIn('Error: refusing clone address "--upload-pack=touch x" from the server: '
                      'it begins with "-"\n', r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "x")))


@harness.also_on_windows
class ListTest(GiteaTestCase):
    def test_table_and_empty_page(self):
        r = self.vesk("list")
        self.assertRun(r, 0, out="No repos found.\n")
        self.assertTwoRequestsOnOneConnection("GET", "/api/v1/user/repos?limit=50&page=1")

        exactly30 = "n" * 30
        longer = "a-much-longer-name-than-thirty-chars"
        self.gitea.add_repo("alice", exactly30, private=True)
        self.gitea.add_repo("alice", longer)
        base = self.gitea.url + "/alice/"
        self.assertRun(self.vesk("list"), 0, out=(
            "NAME                            PRIVATE   URL\n"
            "----                            -------   ---\n"
            f"{exactly30}  private   {base}{exactly30}\n"
            f"{longer}  public    {base}{longer}\n"))


@harness.also_on_windows
class ErrorFormTest(GiteaTestCase):
    """Every way the server can fail reaches the user behind the command's
    prefix, and never shows the token."""

    def test_error_answers(self):
        html = "<html><body>Bad gateway</body></html>"
        repo_path = "/api/v1/repos/alice/demo"
        unknown = ("Unknown API Error: {status}\nRequest: '/api/v1/repos/alice/demo' "
                   "with 'GET' method and '{body}' body")
        cases = [
            ("message", dict(status=404, body='{"message":"The target couldn\'t be found."}'),
             "repo alice/demo not found: The target couldn't be found."),
            ("html", dict(status=502, body=html, content_type="text/html"),
             "repo alice/demo not found: " + unknown.format(status=502, body=html)),
            ("empty", dict(status=500, body=""),
             "repo alice/demo not found: " + unknown.format(status=500, body="")),
            ("no message", dict(status=500, reason="Kaboom", body='{"error":"x"}'),
             'repo alice/demo not found: 500 Kaboom: {"error":"x"}'),
            ("json null", dict(status=418, reason="", body="null"),
             "repo alice/demo not found: 418 I'm a teapot: null"),
            ("wrong nested type", dict(status=200, body='{"name":"demo","owner":{"id":"7"}}'),
             'repo alice/demo not found: json: "owner.id": expected a whole number, '
             "found a string"),
            ("bad timestamp", dict(status=200, body='{"name":"demo","created_at":"yesterday"}'),
             'repo alice/demo not found: json: "created_at": not an RFC 3339 date-time'),
        ]
        for label, fault, message in cases:
            with self.subTest(label):
                self.gitea.clear_faults()
                self.gitea.set_fault(repo_path + "$", **fault)
                r = self.vesk("clone", "demo")
                self.assertEqual(r.status, 1)
                self.assertEqual(r.stderr.split("\nUsage:")[0], "Error: " + message)
                self.assertNotIn(self.gitea.token, r.stdout + r.stderr)

    def test_version_check_failures(self):
        url = self.gitea.url
        cases = [
            ("1.10.9", f"gitea server at {url} is older than 1.11.0"),
            ("1.11.0-rc1", f"gitea server at {url} is older than 1.11.0"),
            ("", "Malformed version: "),
            ("garbage", "unknown version: garbage"),
            ("1.22.0 ", "unknown version: 1.22.0 "),
        ]
        for version, message in cases:
            with self.subTest(version=version):
                self.gitea.clear_faults()
                self.gitea.set_fault("/api/v1/version$", version=version)
                r = self.vesk("list")
                self.assertEqual(r.status, 1)
                self.assertEqual(r.stderr.split("\nUsage:")[0],
                                 "Error: connecting to Gitea: " + message)

    def test_rejected_token(self):
        self.write_config(self.gitea.url, token="wrong-token-1234")
        r = self.vesk("list")
        self.assertEqual(r.stderr.split("\nUsage:")[0],
                         "Error: connecting to Gitea: user does not exist [uid: 0, name: ]")

    def test_transport_failure_masks_the_password(self):
        self.gitea.set_fault("/api/v1/version$", drop=True)
        scheme, rest = self.gitea.url.split("://", 1)
        self.write_config(f"{scheme}://bob:hunter2@{rest}")
        r = self.vesk("list")
        self.assertEqual(r.status, 1)
        masked = f"{scheme}://bob:***@{rest}/api/v1/version"
        self.assertTrue(r.stderr.startswith(f'Error: connecting to Gitea: Get "{masked}": '),
                        r.stderr)
        self.assertNotIn("hunter2", r.stderr)
        self.assertNotIn(self.gitea.token, r.stderr)


@harness.also_on_windows
class RedirectTest(GiteaTestCase):
    """A redirect is followed, and the token goes only to the host it was
    configured for: the same server under another name does not get it."""

    def test_token_stays_on_its_host(self):
        target = "/api/v1/user/repos?limit=50&page=1"
        for host, token_sent in (("127.0.0.1", True), ("localhost", False)):
            with self.subTest(host=host):
                self.gitea.clear_faults()
                self.gitea.clear_log()
                self.gitea.set_fault("/api/v1/user/repos",
                                     redirect=self.gitea.url_with_host(host) + target)
                r = self.vesk("list")
                log = self.api_log()
                self.assertEqual([(e["method"], e.target, e.header("Host").split(":")[0])
                                  for e in log][1:],
                                 [("GET", target, "127.0.0.1"), ("GET", target, host)])
                sent = log[-1].header("Authorization")
                self.assertEqual(sent, "token " + self.gitea.token if token_sent else None)
                if token_sent:
                    self.assertRun(r, 0, out="No repos found.\n")
                else:
                    self.assertEqual((r.status, r.stderr.split("\nUsage:")[0]),
                                     (1, "Error: listing repos: token is required"))
                self.assertNotIn(self.gitea.token, r.stdout + r.stderr)


@harness.also_on_windows
class SubPathTest(GiteaTestCase):
    """A configured URL with a trailing slash reaches the same addresses."""

    url_suffix = "/"

    def test_trailing_slash_is_dropped(self):
        self.assertRun(self.vesk("list"), 0, out="No repos found.\n")
        self.assertTwoRequestsOnOneConnection("GET", "/api/v1/user/repos?limit=50&page=1")
