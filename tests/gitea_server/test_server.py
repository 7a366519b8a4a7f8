"""The Gitea test server that the vesk tests run against: its API, git over
HTTPS, the request log and fault injection. It guards the fixture, not vesk,
so it runs on its own (a ctest entry of its own), without a vesk binary.

usage: test_server.py [unittest arguments]
"""

import http.client
import json
import os
import shutil
import ssl
import subprocess
import tempfile
import unittest

from gitea_control import GiteaServer


class GiteaServerTest(unittest.TestCase):

    maxDiff = None

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vesk-gitea-server-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        home = os.path.join(self.dir, "home")
        os.makedirs(home)
        # git with no configuration but the server's, and no working copy
        # above the test's folder.
        self.env = {k: os.environ[k] for k in ("PATH", "TMPDIR") if k in os.environ}
        self.env.update({
            "HOME": home,
            "LC_ALL": "C.UTF-8",
            "GIT_CONFIG_NOSYSTEM": "1",
            "GIT_CEILING_DIRECTORIES": os.path.dirname(self.dir),
            "GIT_AUTHOR_NAME": "Test User",
            "GIT_AUTHOR_EMAIL": "test@example.com",
            "GIT_COMMITTER_NAME": "Test User",
            "GIT_COMMITTER_EMAIL": "test@example.com",
            "GIT_TERMINAL_PROMPT": "0",
        })
        self.gitea = GiteaServer(os.path.join(self.dir, "gitea")).start()
        self.addCleanup(self.gitea.stop)
        self.env.update(self.gitea.client_env())
        tls = ssl.create_default_context(cafile=self.gitea.ca_file)
        self.http = http.client.HTTPSConnection("127.0.0.1", self.gitea.port, context=tls)
        self.addCleanup(self.http.close)

    def run_tool(self, *args, cwd=None):
        proc = subprocess.run(list(args), cwd=cwd or self.dir, env=self.env,
                              capture_output=True, text=True)
        if proc.returncode != 0:
            self.fail(f"{args} failed ({proc.returncode}):\n{proc.stdout}{proc.stderr}")
        return proc

    def api(self, method, path, body=None, token=None):
        """One request on the test's kept-alive connection: (status, reason, JSON)."""
        headers = {"Authorization": "token " + (token or self.gitea.token)}
        if body is not None:
            headers["Content-Type"] = "application/json"
        self.http.request(method, "/api/v1" + path, body=body, headers=headers)
        response = self.http.getresponse()
        data = response.read()
        return response.status, response.reason, json.loads(data) if data else None

    def test_create_push_clone_and_list(self):
        self.assertEqual(self.api("GET", "/version"), (200, "OK", {"version": "1.22.3"}))
        status, _, repo = self.api(
            "POST", "/user/repos", '{"name":"demo","description":"a<b&c","private":true}')
        self.assertEqual(status, 201)
        self.assertEqual(
            (repo["clone_url"], repo["html_url"], repo["empty"], repo["description"]),
            (self.gitea.url + "/alice/demo.git", self.gitea.url + "/alice/demo", True, "a<b&c"))
        status, _, error = self.api("POST", "/user/repos", '{"name":"Demo"}')
        self.assertEqual((status, error["message"]),
                         (409, "The repository with the same name already exists."))

        # A pack above git's post buffer makes the push body chunked.
        work = os.path.join(self.dir, "work")
        self.run_tool("git", "init", "-q", "-b", "main", work)
        with open(os.path.join(work, "big.bin"), "wb") as f:
            f.write(os.urandom(256 << 10))
        self.run_tool("git", "add", "-A", cwd=work)
        self.run_tool("git", "commit", "-q", "-m", "first", cwd=work)
        self.run_tool("git", "-c", "http.postBuffer=65536", "push", "-q",
                      self.gitea.auth_url("alice", "demo"), "main", cwd=work)
        copy = os.path.join(self.dir, "copy")
        self.run_tool("git", "clone", "-q", self.gitea.auth_url("alice", "demo"), copy)
        self.assertEqual(self.run_tool("git", "rev-parse", "HEAD", cwd=copy).stdout,
                         self.run_tool("git", "rev-parse", "HEAD", cwd=work).stdout)

        status, _, repos = self.api("GET", "/user/repos?limit=50&page=1")
        self.assertEqual([(r["name"], r["private"], r["empty"]) for r in repos],
                         [("demo", True, False)])
        self.assertEqual(self.api("GET", "/user/repos?limit=50&page=2")[2], [])

        api = self.gitea.log(kind="api")
        self.assertEqual([(e["method"], e.target, e["status"]) for e in api], [
            ("GET", "/api/v1/version", 200),
            ("POST", "/api/v1/user/repos", 201),
            ("POST", "/api/v1/user/repos", 409),
            ("GET", "/api/v1/user/repos?limit=50&page=1", 200),
            ("GET", "/api/v1/user/repos?limit=50&page=2", 200),
        ])
        self.assertEqual({e["conn"] for e in api}, {api[0]["conn"]})
        self.assertEqual(api[1]["body"], '{"name":"demo","description":"a<b&c","private":true}')
        self.assertEqual(api[1].header("content-type"), "application/json")
        pushes = [e for e in self.gitea.log(kind="git")
                  if e["method"] == "POST" and e["path"] == "/alice/demo.git/git-receive-pack"]
        self.assertTrue(any(e.header("Transfer-Encoding") == "chunked"
                            and e["status"] == 200 for e in pushes), pushes)

    def test_user_of_the_token(self):
        cases = [
            # token, status, login or message
            (None, 200, "alice"),
            (self.gitea.users["bob"], 200, "bob"),
            ("wrong", 401, "user does not exist [uid: 0, name: ]"),
        ]
        for token, status, text in cases:
            got_status, _, answer = self.api("GET", "/user", token=token)
            self.assertEqual((got_status, answer.get("login") or answer.get("message")),
                             (status, text), token)
        # The version needs no token at all.
        self.http.request("GET", "/api/v1/version")
        response = self.http.getresponse()
        self.assertEqual((response.status, json.loads(response.read())),
                         (200, {"version": "1.22.3"}))

    def test_delete_repo(self):
        self.gitea.add_repo("alice", "a b")
        self.gitea.add_repo("bob", "open")
        self.gitea.add_repo("bob", "closed", private=True)
        folder = self.gitea.repo_path("alice", "a b")
        cases = [
            # path, token, status, message
            ("/repos/alice/a%20b", "", 401, "token is required"),
            ("/repos/bob/open", None, 403, "user should be the owner of the repo"),
            ("/repos/bob/closed", None, 404, "The target couldn't be found."),
            ("/repos/alice/a%20b", None, 204, None),
            ("/repos/alice/a%20b", None, 404, "The target couldn't be found."),
        ]
        for path, token, status, message in cases:
            with self.subTest(path=path, token=token):
                headers = {} if token == "" else {
                    "Authorization": "token " + (token or self.gitea.token)}
                self.http.request("DELETE", "/api/v1" + path, headers=headers)
                response = self.http.getresponse()
                data = response.read()
                self.assertEqual(response.status, status)
                self.assertEqual(json.loads(data)["message"] if data else None, message)
        self.assertFalse(os.path.exists(folder))
        self.assertEqual(self.api("GET", "/repos/bob/open")[0], 200)

    def test_names_tokens_and_faults(self):
        self.gitea.add_repo("alice", "a/b", private=True)
        self.gitea.add_repo("bob", "my tool")
        cases = [
            ("/repos/alice/a%2Fb", None, 200, "alice/a/b"),
            ("/repos/bob/my%20tool", None, 200, "bob/my tool"),
            ("/repos/alice/a%2Fb", self.gitea.users["bob"], 404,
             "The target couldn't be found."),
            ("/version", "wrong", 401, "user does not exist [uid: 0, name: ]"),
        ]
        for path, token, status, text in cases:
            with self.subTest(path=path, token=token):
                got, _, body = self.api("GET", path, token=token)
                self.assertEqual((got, body.get("full_name") or body.get("message")),
                                 (status, text))

        self.gitea.set_fault("/version$", status=500, reason="Kaboom", body="<html>oops</html>",
                             content_type="text/html")
        self.http.request("GET", "/api/v1/version")
        response = self.http.getresponse()
        self.assertEqual((response.status, response.reason, response.read(),
                          response.getheader("Content-Type")),
                         (500, "Kaboom", b"<html>oops</html>", "text/html"))
        # One-shot: the next request is answered normally.
        self.assertEqual(self.api("GET", "/version")[0], 200)

        self.gitea.set_fault("/version$", drop=True)
        self.http.request("GET", "/api/v1/version")
        with self.assertRaises(http.client.RemoteDisconnected):
            self.http.getresponse()
        self.http.close()

        # Clone of the repository made directly, readme included; git learns
        # the credentials only from the 401 challenge.
        copy = os.path.join(self.dir, "copy")
        self.run_tool("git", "clone", "-q", self.gitea.auth_url("alice", "a/b"), copy)
        with open(os.path.join(copy, "README.md")) as f:
            self.assertEqual(f.read(), "# a/b\n")

        log = self.gitea.log()
        self.assertEqual([(e["fault"] is not None, e["status"], e["dropped"])
                          for e in log if e["kind"] == "api"][-3:],
                         [(True, 500, False), (False, 200, False), (True, None, True)])
        git = [(e["method"], e["path"], e["status"]) for e in log if e["kind"] == "git"]
        self.assertEqual(git[:2], [("GET", "/alice/a%2Fb.git/info/refs", 401),
                                   ("GET", "/alice/a%2Fb.git/info/refs", 200)])


if __name__ == "__main__":
    unittest.main()
