"""Starts the Gitea test server (server.py beside this file) for a test, and
drives it through its control port.

From a test under tests/e2e:

    import os, sys
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                    os.pardir, "gitea_server"))
    from gitea_control import GiteaServer

    with GiteaServer(os.path.join(self.dir, "gitea")) as gitea:
        gitea.add_repo("alice", "tool")
        env = gitea.client_env()          # trust the throw-away CA
        ...                               # run vesk against gitea.url
        api = gitea.log(kind="api")       # [LogEntry, ...]

The server runs over HTTPS unless https=False, on 127.0.0.1 unless another
address of this machine is given as host. It knows the users alice and
bob unless told otherwise; their tokens are in gitea.users. With
any_repo_name=True the API creates repositories under any non-empty name of
up to 100 characters, such as "demo;touch pwned", which the real server
refuses.
"""

import hashlib
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
from urllib.parse import quote, urlsplit, urlunsplit

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "server.py")

# Names in addresses: the characters vesk's own path encoding keeps too.
_SAFE = "-._~"

_UNSET = object()


def default_token(name):
    """A fixed token per user name, 40 hex digits like the real server's."""
    return hashlib.sha1(f"vesk-test-token-{name}".encode()).hexdigest()


class LogEntry(dict):
    """One request of the log (keys in server.py's description)."""

    def header(self, name):
        """The first value of the header name (any letter case), or None."""
        for key, value in self["headers"]:
            if key.lower() == name.lower():
                return value
        return None

    @property
    def target(self):
        """Path and query as sent."""
        return self["path"] + ("?" + self["query"] if self["query"] else "")


class GiteaServer:
    """One server process; usable as a context manager."""

    def __init__(self, state_dir=None, *, https=True, prefix="", users=None,
                 version="1.22.3", any_repo_name=False, start_timeout=30, host="127.0.0.1"):
        self.https = https
        self.host = host
        self.any_repo_name = any_repo_name
        self.prefix = prefix
        self.version = version
        self.users = dict(users) if users is not None else {
            "alice": default_token("alice"), "bob": default_token("bob")}
        self._given_state = state_dir
        self.state_dir = None
        self._start_timeout = start_timeout
        self._proc = None
        self._stderr = None
        # No proxy from the environment may stand between a test and loopback.
        self._opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        self.url = self.ca_file = self.control_url = None
        self.port = None

    # --- life cycle ----------------------------------------------------------

    def start(self):
        if self._given_state is None:
            self.state_dir = tempfile.mkdtemp(prefix="gitea-")
        else:
            self.state_dir = os.path.abspath(self._given_state)
            os.makedirs(self.state_dir, exist_ok=True)
        args = [sys.executable, SERVER, "--state", self.state_dir, "--watch-stdin",
                "--gitea-version", self.version]
        if self.https:
            args.append("--https")
        if self.prefix:
            args += ["--prefix", self.prefix]
        if self.host != "127.0.0.1":
            args += ["--host", self.host]
        if self.any_repo_name:
            args.append("--any-repo-name")
        for name, token in self.users.items():
            args += ["--user", name, "--token", token]
        self._stderr = open(os.path.join(self.state_dir, "server.stderr"), "wb")
        self._proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=self._stderr, bufsize=0)
        try:
            ready = json.loads(self._read_line())
        except BaseException:
            self.stop()
            raise
        self.url = ready["url"]
        self.ca_file = ready["ca"]
        self.control_url = ready["control"]
        self.port = ready["port"]
        return self

    def _read_line(self):
        fd = self._proc.stdout.fileno()
        deadline = time.monotonic() + self._start_timeout
        data = b""
        while b"\n" not in data:
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError("Gitea test server did not get ready in time")
            if select.select([fd], [], [], left)[0]:
                chunk = os.read(fd, 4096)
                if not chunk:
                    with open(self._stderr.name, "rb") as f:
                        err = f.read().decode(errors="replace")
                    raise RuntimeError(f"Gitea test server exited before it was ready:\n{err}")
                data += chunk
        return data.decode()

    def stop(self):
        """Ends the server (idempotent); removes the state folder only when it
        was a temporary one of our own."""
        if self._proc is not None:
            self._proc.terminate()
            try:
                self._proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()
            for pipe in (self._proc.stdin, self._proc.stdout):
                pipe.close()
            self._stderr.close()
            self._proc = None
            if self._given_state is None:
                shutil.rmtree(self.state_dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # --- addresses -----------------------------------------------------------

    @property
    def user(self):
        """The first user's name (alice by default)."""
        return next(iter(self.users))

    @property
    def token(self):
        return self.users[self.user]

    def client_env(self):
        """Variables that make vesk (SSL_CERT_FILE) and the git it runs
        (GIT_SSL_CAINFO; git's HTTP library ignores SSL_CERT_FILE) trust the
        server's CA."""
        if not self.ca_file:
            return {}
        return {"SSL_CERT_FILE": self.ca_file, "GIT_SSL_CAINFO": self.ca_file}

    def url_with_host(self, host):
        """The base URL with another host name for the same server, e.g.
        "localhost" (also in the certificate)."""
        parts = urlsplit(self.url)
        return urlunsplit(parts._replace(netloc=f"{host}:{parts.port}"))

    def auth_url(self, owner, name, user=None):
        """The clone address of a repository with user name and token in it."""
        user = user or self.user
        parts = urlsplit(self.url)
        netloc = f"{quote(user, safe='')}:{self.users[user]}@{parts.netloc}"
        return urlunsplit(parts._replace(
            netloc=netloc,
            path=f"{parts.path}/{quote(owner, safe=_SAFE)}/{quote(name, safe=_SAFE)}.git"))

    # --- control -------------------------------------------------------------

    def _control(self, method, path, data=_UNSET):
        body = None if data is _UNSET else json.dumps(data).encode()
        request = urllib.request.Request(self.control_url + path, data=body, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with self._opener.open(request, timeout=30) as response:
                return json.loads(response.read())
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"control {method} {path}: {e.read().decode()}") from None

    def log(self, kind=None):
        """Requests so far, oldest first; kind "api", "git" or "web" keeps
        only those."""
        entries = [LogEntry(e) for e in self._control("GET", "/log")]
        return [e for e in entries if kind is None or e["kind"] == kind]

    def clear_log(self):
        self._control("DELETE", "/log")

    def connections(self):
        """Accepted TCP connections: id, peer, tls, requests, error (a failed
        TLS handshake), closed."""
        return self._control("GET", "/connections")

    def set_fault(self, path, *, method=None, times=1, status=_UNSET, reason=_UNSET,
                  body=_UNSET, content_type=_UNSET, headers=_UNSET, delay=_UNSET,
                  drop=_UNSET, redirect=_UNSET, version=_UNSET, clone_url=_UNSET):
        """Makes requests whose raw path matches the regular expression path
        (searched, not anchored) misbehave; returns the fault's id. times=None
        keeps it until clear_faults(). See server.py for the keys."""
        fields = {"path": path, "times": times}
        if method is not None:
            fields["method"] = method
        for key, value in (("status", status), ("reason", reason), ("body", body),
                           ("content_type", content_type), ("headers", headers),
                           ("delay", delay), ("drop", drop), ("redirect", redirect),
                           ("version", version), ("clone_url", clone_url)):
            if value is not _UNSET:
                fields[key] = value
        return self._control("POST", "/faults", fields)["id"]

    def set_stream_fault(self, path, repeat, *, count=None, body=None, tail=None,
                         interval=None, status=200, reason=None, content_type=None,
                         method=None, times=1):
        """A fault whose answer is streamed: body, then repeat count times
        (None: without end), then tail, interval seconds before each
        repetition. See server.py for the keys."""
        fields = {"path": path, "times": times, "repeat": repeat, "repeat_count": count,
                  "status": status}
        for key, value in (("body", body), ("tail", tail), ("interval", interval),
                           ("reason", reason), ("content_type", content_type),
                           ("method", method)):
            if value is not None:
                fields[key] = value
        return self._control("POST", "/faults", fields)["id"]

    def faults(self):
        """Faults with their hits and remaining uses."""
        return self._control("GET", "/faults")

    def clear_faults(self):
        self._control("DELETE", "/faults")

    def set_version(self, text):
        """The version text answered from now on."""
        self._control("PUT", "/version", {"version": text})

    def add_user(self, name, token=None):
        """Adds a user (or changes its token); returns the token."""
        token = token or default_token(name)
        self._control("POST", "/users", {"name": name, "token": token})
        self.users[name] = token
        return token

    def add_repo(self, owner, name, *, private=False, description="", with_readme=True,
                 readme=None):
        """Creates a repository directly, bypassing the API's name rules; with
        with_readme its branch main holds one commit with README.md (text
        readme, default "# NAME\\n"). Returns the repository as the API shows it
        to its owner."""
        if with_readme and readme is None:
            readme = f"# {name}\n"
        return self._control("POST", "/repos", {
            "owner": owner, "name": name, "private": private, "description": description,
            "readme": readme if with_readme else None})["repo"]

    def repo_path(self, owner, name):
        """Folder of the bare repository on disk."""
        for repo in self._control("GET", "/repos"):
            if (repo["owner"].lower(), repo["name"].lower()) == (owner.lower(), name.lower()):
                return repo["path"]
        raise KeyError(f"{owner}/{name}")
