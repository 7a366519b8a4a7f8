#!/usr/bin/env python3
"""A Gitea-compatible server for vesk's end-to-end tests and sandbox.

    server.py --state DIR [--https] [--host 127.0.0.1] [--port 0]
              [--control-port 0] [--prefix /gitea] [--gitea-version 1.22.3]
              [--user NAME --token TOKEN]... [--watch-stdin] [--any-repo-name]

When both ports listen it prints one JSON line on standard output:

    {"url": "https://127.0.0.1:PORT[/prefix]", "ca": "DIR/tls/ca.pem" or null,
     "control": "http://127.0.0.1:PORT2", "port": PORT, "pid": PID}

and serves until SIGTERM or SIGINT (exit status 0), or, with --watch-stdin,
until its standard input reaches end of file, so that a test runner that dies
takes the server with it. The n-th --token belongs to the n-th --user.
With --any-repo-name, repository creation accepts names the real server
refuses (blanks, ";", reserved names), so that a test can see what a client
does with them.

Served at the URL (everything below the prefix when one is given):

- the REST API under /api/v1: GET version, GET user, GET and POST user/repos,
  GET and DELETE repos/{owner}/{name}; token authentication ("Authorization: token T",
  "Bearer T", or Basic with the token as password); answers and error bodies
  shaped like the real server's;
- git over smart HTTP at /{owner}/{name}.git/... by `git http-backend`, with
  Basic authentication (user name and token);
- a small HTML page for anything else.

The control port (plain HTTP, JSON in and out, never logged or faulted)
drives the server from a test; gitea_control.py wraps it:

    GET /log, DELETE /log          the request log (entries below)
    GET /connections               one record per accepted TCP connection
    GET /faults, POST /faults, DELETE /faults
    PUT /version {"version": T}    the version text answered from now on
    POST /users {"name", "token"}
    POST /repos {"owner", "name", "private", "description", "readme"}
                                   readme: text of README.md in an initial
                                   commit, or null for an empty repository
    GET /repos                     owner, name, private and folder of each

A fault (POST /faults) is a JSON object; "path" is a regular expression
searched in the raw request path (prefix included, percent escapes kept,
query excluded), the other keys optional:
"method", "times" (default 1; null = until cleared), "delay" (seconds to wait
first), "drop" (true: close the connection without answering), "status",
"reason" (the status line's phrase, "" allowed), "body" (text),
"content_type" (default JSON; "" sends none), "headers" ([[name, value]...]),
"redirect" (a Location; status 302 unless given), "version" (answer
{"version": V}). A fault with only "delay" delays the normal answer.
"clone_url" (text) keeps the normal answer, with that clone address in
place of the repository's own: the repository is still created or found.
The reason phrase goes out as UTF-8, undecodable bytes as surrogate escapes
(as in "body"), so that it can carry any bytes at all.

A fault with "repeat" (text) streams a long answer without ever holding it:
"body" (if any), then "repeat" "repeat_count" times (null: without end, the
answer then has no length and ends when the client closes the connection),
then "tail" (counted answers only), waiting "interval" seconds before each
repetition (a trickle).

Each request log entry: seq, conn (connection id), kind ("api", "git" or
"web"), method, path (raw, percent escapes kept), query (raw, "" if none),
version (HTTP version of the request line), headers ([[name, value], ...] as
received), body (text, undecodable bytes as surrogate escapes; null for git),
body_length, status (null while pending or when dropped), reason, fault (id or
null), dropped, git_stderr (git requests only).
"""

import argparse
import base64
import binascii
import json
import os
import re
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import certs  # noqa: E402
from store import Conflict, Store  # noqa: E402

JSON_TYPE = "application/json;charset=utf-8"
TEXT_TYPE = "text/plain; charset=utf-8"
HTML_TYPE = "text/html; charset=utf-8"

# The messages of the real server for a missing and a rejected token.
NO_TOKEN = "token is required"
BAD_TOKEN = "user does not exist [uid: 0, name: ]"

NAME_RE = re.compile(r"[A-Za-z0-9_.-]+")
RESERVED_NAMES = {".", "..", "-"}
RESERVED_PATTERNS = ("*.keys", "*.gpg", "*.rss", "*.atom", "*.diff", "*.patch",
                     "*.git", "*.wiki")
DEFAULT_PAGE_SIZE = 30
MAX_PAGE_SIZE = 50

GIT_REST_RE = re.compile(r"info/refs|git-upload-pack|git-receive-pack|HEAD|objects/.+")


def _wire_reason(reason):
    """A reason phrase as the characters whose Latin-1 encoding, which
    http.server applies to the status line, is its UTF-8 form."""
    if reason is None:
        return None
    return reason.encode("utf-8", "surrogateescape").decode("latin-1")


def go_json(value):
    """JSON as the real server writes it: compact, raw UTF-8, and the
    characters that matter to HTML written as escapes, plus a line break."""
    text = json.dumps(value, ensure_ascii=False, separators=(",", ":"))
    for char, escape in (("<", "\\u003c"), (">", "\\u003e"), ("&", "\\u0026"),
                         ("\u2028", "\\u2028"), ("\u2029", "\\u2029")):
        text = text.replace(char, escape)
    return (text + "\n").encode("utf-8", "replace")


class Recorder:
    """The request log and the connection list, shared by all threads."""

    def __init__(self):
        self._lock = threading.Lock()
        self._entries = []
        self._connections = []
        self._next_conn = 1
        self._next_seq = 1

    def open_connection(self, peer, tls):
        with self._lock:
            conn = {"id": self._next_conn, "peer": f"{peer[0]}:{peer[1]}",
                    "tls": tls, "requests": 0, "error": None, "closed": False}
            self._next_conn += 1
            self._connections.append(conn)
            return conn

    def add(self, conn, entry):
        with self._lock:
            entry["seq"] = self._next_seq
            self._next_seq += 1
            conn["requests"] += 1
            self._entries.append(entry)

    def update(self, record, **fields):
        with self._lock:
            record.update(fields)

    def entries_json(self):
        with self._lock:
            return json.dumps(self._entries)

    def connections_json(self):
        with self._lock:
            return json.dumps(self._connections)

    def clear(self):
        with self._lock:
            self._entries.clear()


class Faults:
    KEYS = {"path", "method", "times", "delay", "drop", "status", "reason", "body",
            "content_type", "headers", "redirect", "version"}
    STREAM_KEYS = {"repeat", "repeat_count", "tail", "interval"}

    def __init__(self):
        self._lock = threading.Lock()
        self._items = []
        self._next_id = 1

    def add(self, fields):
        if not isinstance(fields, dict) or "path" not in fields:
            raise ValueError("a fault needs a path pattern")
        unknown = set(fields) - self.KEYS - self.STREAM_KEYS
        if unknown:
            raise ValueError(f"unknown fault keys: {sorted(unknown)}")
        pattern = re.compile(fields["path"])
        with self._lock:
            fault = dict(fields, id=self._next_id, hits=0,
                         remaining=fields.get("times", 1))
            fault.pop("times", None)
            self._next_id += 1
            self._items.append((pattern, fault))
            return fault["id"]

    def take(self, method, path):
        """The first fault that matches and is not used up, counted as used."""
        with self._lock:
            for pattern, fault in self._items:
                if fault["remaining"] is not None and fault["remaining"] <= 0:
                    continue
                if fault.get("method") and fault["method"].upper() != method:
                    continue
                if not pattern.search(path):
                    continue
                if fault["remaining"] is not None:
                    fault["remaining"] -= 1
                fault["hits"] += 1
                return dict(fault)
        return None

    def list(self):
        with self._lock:
            return [dict(f) for _, f in self._items]

    def clear(self):
        with self._lock:
            self._items.clear()

    # Kept apart from the list above: a fault that changes one field of the
    # normal answer rather than replacing it.
    KEYS = KEYS | {"clone_url"}


class App:
    def __init__(self, store, version, prefix, any_repo_name=False):
        self.store = store
        self.version = version
        self.prefix = prefix
        self.any_repo_name = any_repo_name
        self.recorder = Recorder()
        self.faults = Faults()

    @property
    def base_url(self):
        return self.store.base_url

    def route(self, raw_path):
        """Splits a request path into (kind, details). Runs of "/" count as
        one, so that a base URL written with a trailing "/" still reaches the
        API; the log keeps the path as it was sent."""
        path = re.sub(r"/{2,}", "/", raw_path)
        if self.prefix:
            if path != self.prefix and not path.startswith(self.prefix + "/"):
                return "web", None
            path = path[len(self.prefix):] or "/"
        if path == "/api" or path.startswith("/api/"):
            if path.startswith("/api/v1/"):
                return "api", path[len("/api/v1"):]
            return "api", None
        parts = path.split("/")
        if len(parts) >= 4 and parts[1] and parts[2]:
            rest = "/".join(parts[3:])
            if GIT_REST_RE.fullmatch(rest):
                name = parts[2][:-4] if parts[2].endswith(".git") else parts[2]
                return "git", (parts[1], name, rest)
        return "web", path


# The id of the TCP connection that the current handler thread serves.
_current = threading.local()


class GiteaHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body are two writes; without this the body would wait for
    # the client's delayed acknowledgement on every kept-alive request.
    disable_nagle_algorithm = True

    def log_message(self, format, *args):
        pass  # every request goes to the request log instead

    def send_response(self, code, message=None):
        # Like the real server: a Date header, but no Server header.
        self.send_response_only(code, message)
        self.send_header("Date", self.date_time_string())

    def log_error(self, format, *args):
        sys.stderr.write("%s - %s\n" % (self.address_string(), format % args))

    def do_GET(self):
        self._serve()

    do_HEAD = do_POST = do_PUT = do_PATCH = do_DELETE = do_OPTIONS = do_GET

    # --- plumbing ----------------------------------------------------------

    def _read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            return self._read_chunked()
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        n = int(length)
        if n < 0:
            raise ValueError("negative Content-Length")
        data = self.rfile.read(n)
        if len(data) != n:
            raise ValueError("body shorter than its Content-Length")
        return data

    def _read_chunked(self):
        chunks = []
        while True:
            line = self.rfile.readline(65537)
            if not line.endswith(b"\n"):
                raise ValueError("truncated chunk size line")
            size = int(line.split(b";", 1)[0].strip(), 16)
            if size == 0:
                break
            data = self.rfile.read(size)
            if len(data) != size or self.rfile.read(2) != b"\r\n":
                raise ValueError("truncated chunk")
            chunks.append(data)
        while True:  # trailers, up to the blank line
            line = self.rfile.readline(65537)
            if line in (b"\r\n", b"\n", b""):
                break
        return b"".join(chunks)

    def _answer(self, status, body=b"", content_type=JSON_TYPE, headers=(), reason=None):
        if isinstance(body, str):
            body = body.encode("utf-8", "surrogateescape")
        # Logged first: a client that has its answer may read the log at once.
        self.server.app.recorder.update(self._entry, status=status, reason=reason)
        self.send_response(status, _wire_reason(reason))
        if content_type:
            self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        # A 204 answer carries no length, as the real server's does not.
        if status != 204:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD" and body:
            self.wfile.write(body)

    def _json(self, status, value, headers=()):
        clone_url = getattr(self, "_clone_url", None)
        if clone_url is not None and isinstance(value, dict) and "clone_url" in value:
            value = dict(value, clone_url=clone_url)
        self._answer(status, go_json(value), JSON_TYPE, headers)

    def _api_error(self, status, message, **extra):
        self._json(status, {**extra, "message": message,
                            "url": self.server.app.base_url + "/api/swagger"})

    def _drop(self):
        self.close_connection = True
        self.server.app.recorder.update(self._entry, dropped=True)
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def _apply_fault(self, fault):
        """Answers for the fault; False when only a delay was asked for."""
        if fault.get("delay"):
            time.sleep(float(fault["delay"]))
        if fault.get("drop"):
            self._drop()
            return True
        if "repeat" in fault:
            self._stream(fault)
            return True
        if not any(k in fault for k in ("status", "redirect", "version", "body")):
            return False
        headers = [tuple(h) for h in fault.get("headers") or ()]
        if "redirect" in fault:
            headers.append(("Location", fault["redirect"]))
        status = fault.get("status", 302 if "redirect" in fault else 200)
        if "body" in fault:
            body = fault["body"] or ""
        elif "version" in fault:
            body = go_json({"version": fault["version"]})
        else:
            body = ""
        self._answer(status, body, fault.get("content_type", JSON_TYPE), headers,
                     fault.get("reason"))
        return True

    def _stream(self, fault):
        """Answers for a fault with "repeat", piece by piece."""
        def raw(key):
            return (fault.get(key) or "").encode("utf-8", "surrogateescape")
        head, piece, tail = raw("body"), raw("repeat"), raw("tail")
        count = fault.get("repeat_count")
        interval = float(fault.get("interval") or 0)
        status = fault.get("status", 200)
        reason = fault.get("reason")
        self.server.app.recorder.update(self._entry, status=status, reason=reason)
        self.send_response(status, _wire_reason(reason))
        content_type = fault.get("content_type", JSON_TYPE)
        if content_type:
            self.send_header("Content-Type", content_type)
        for name, value in fault.get("headers") or ():
            self.send_header(name, value)
        if count is None:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(head) + count * len(piece) + len(tail)))
        self.end_headers()
        # Without a pause, pieces go out many to a write.
        per_write = 1 if interval else max(1, 65536 // max(1, len(piece)))
        try:
            self.wfile.write(head)
            sent = 0
            while count is None or sent < count:
                n = per_write if count is None else min(per_write, count - sent)
                if interval:
                    time.sleep(interval)
                self.wfile.write(piece * n)
                sent += n
            self.wfile.write(tail)
        except OSError:  # the client stopped reading, as it should
            self.close_connection = True

    def _serve(self):
        app = self.server.app
        conn = _current.conn
        raw_path, _, query = self.path.partition("?")
        kind, details = app.route(raw_path)
        self._entry = {
            "conn": conn["id"], "kind": kind, "method": self.command,
            "path": raw_path, "query": query, "version": self.request_version,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": None, "body_length": 0, "status": None, "reason": None,
            "fault": None, "dropped": False,
        }
        app.recorder.add(conn, self._entry)
        try:
            body = self._read_body()
        except ValueError as e:
            self.close_connection = True
            self._answer(400, f"bad request body: {e}\n", TEXT_TYPE)
            return
        app.recorder.update(
            self._entry, body_length=len(body),
            body=None if kind == "git" else body.decode("utf-8", "surrogateescape"))

        fault = app.faults.take(self.command, raw_path)
        self._clone_url = (fault or {}).get("clone_url")
        if fault is not None:
            app.recorder.update(self._entry, fault=fault["id"])
            if self._apply_fault(fault):
                return
        if kind == "api":
            self._api(details, query, body)
        elif kind == "git":
            self._git(*details, query, body)
        else:
            self._web(details)

    # --- REST API ----------------------------------------------------------

    def _token_user(self):
        """(user, rejected): the user of the Authorization header, and whether
        a header was sent that names no user."""
        header = self.headers.get("Authorization")
        if header is None:
            return None, False
        scheme, _, credentials = header.strip().partition(" ")
        credentials = credentials.strip()
        store = self.server.app.store
        user = None
        if scheme.lower() in ("token", "bearer"):
            user = store.user_by_token(credentials)
        elif scheme.lower() == "basic":
            user = self._basic_user(credentials)
        return user, user is None

    def _basic_user(self, credentials):
        try:
            name, _, secret = base64.b64decode(credentials, validate=True).decode().partition(":")
        except (binascii.Error, UnicodeDecodeError):
            return None
        user = self.server.app.store.user_by_token(secret)
        if user is None or user.name.lower() != name.lower():
            return None
        return user

    def _api(self, rest, query, body):
        app = self.server.app
        store = app.store
        user, rejected = self._token_user()
        # The real server checks a sent token before anything else, even on
        # routes that need none.
        if rejected:
            return self._api_error(401, BAD_TOKEN)
        method = self.command
        if rest == "/version":
            if method != "GET":
                return self._answer(405, "", None)
            return self._json(200, {"version": app.version})
        if rest in ("/user", "/user/repos") and user is None:
            return self._api_error(401, NO_TOKEN)
        if rest == "/user":
            if method != "GET":
                return self._answer(405, "", None)
            return self._json(200, store.user_json(user))
        if rest == "/user/repos":
            if method == "GET":
                return self._list_repos(user, query)
            if method == "POST":
                return self._create_repo(user, body)
            return self._answer(405, "", None)
        parts = (rest or "").split("/")
        if len(parts) == 4 and parts[1] == "repos":
            if method not in ("GET", "DELETE"):
                return self._answer(405, "", None)
            if method == "DELETE" and user is None:
                return self._api_error(401, NO_TOKEN)
            owner, name = unquote(parts[2]), unquote(parts[3])
            repo = store.find_repo(owner, name) if owner and name else None
            if repo is None or (repo.private and user is not repo.owner):
                return self._api_error(
                    404, "The target couldn't be found.",
                    errors=[f"repository does not exist [id: 0, uid: 0, "
                            f"owner_name: {owner}, name: {name}]"])
            if method == "GET":
                return self._json(200, store.repo_json(repo, user))
            if user is not repo.owner:
                return self._api_error(403, "user should be the owner of the repo")
            store.delete_repo(repo)
            return self._answer(204, b"", None)
        return self._api_error(404, "not found")

    def _list_repos(self, user, query):
        app = self.server.app
        params = parse_qs(query)

        def number(key, default):
            try:
                return int(params[key][0])
            except (KeyError, ValueError):
                return default

        page = max(number("page", 1), 1)
        limit = number("limit", DEFAULT_PAGE_SIZE)
        if limit <= 0:
            limit = DEFAULT_PAGE_SIZE
        limit = min(limit, MAX_PAGE_SIZE)
        repos = app.store.repos_of(user)
        chosen = repos[(page - 1) * limit:page * limit]
        last = max((len(repos) + limit - 1) // limit, 1)
        links = []
        page_url = f"{app.base_url}/api/v1/user/repos?limit={limit}&page="
        if page < last:
            links.append(f'<{page_url}{page + 1}>; rel="next"')
            links.append(f'<{page_url}{last}>; rel="last"')
        if page > 1:
            links.append(f'<{page_url}1>; rel="first"')
            links.append(f'<{page_url}{min(page - 1, last)}>; rel="prev"')
        headers = [("X-Total-Count", str(len(repos)))]
        if links:
            headers.append(("Link", ",".join(links)))
        self._json(200, [app.store.repo_json(r, user) for r in chosen], headers)

    def _create_repo(self, user, body):
        store = self.server.app.store
        try:
            data = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError) as e:
            return self._api_error(422, f"[]: {e}")
        if not isinstance(data, dict):
            return self._api_error(
                422, "json: cannot unmarshal into Go value of type api.CreateRepoOption")
        want = {"name": str, "description": str, "private": bool, "auto_init": bool,
                "template": bool, "default_branch": str, "issue_labels": str,
                "gitignores": str, "license": str, "readme": str, "trust_model": str}
        for key, kind in want.items():
            value = data.get(key)
            if value is not None and type(value) is not kind:
                go_type = {str: "string", bool: "bool"}[kind]
                return self._api_error(
                    422, f"json: cannot unmarshal {type(value).__name__} into Go struct "
                         f"field CreateRepoOption.{key} of type {go_type}")
        name = data.get("name") or ""
        description = data.get("description") or ""
        if not name:
            return self._api_error(422, "[Name]: Required")
        strict = not self.server.app.any_repo_name
        if strict and not NAME_RE.fullmatch(name):
            return self._api_error(422, "[Name]: AlphaDashDot")
        if len(name) > 100:
            return self._api_error(422, "[Name]: MaxSize")
        if len(description) > 2048:
            return self._api_error(422, "[Description]: MaxSize")
        if strict and name.lower() in RESERVED_NAMES:
            return self._api_error(422, f"name is reserved [name: {name}]")
        for pattern in RESERVED_PATTERNS if strict else ():
            if name.lower().endswith(pattern[1:]):
                return self._api_error(422, f"name pattern is not allowed [pattern: {pattern}]")
        readme = f"# {name}\n\n{description}\n" if data.get("auto_init") else None
        try:
            repo = store.create_repo(user, name, description, bool(data.get("private")),
                                     data.get("default_branch") or "main", readme)
        except Conflict:
            return self._api_error(409, "The repository with the same name already exists.")
        self._json(201, store.repo_json(repo, user))

    # --- git over smart HTTP -------------------------------------------------

    def _unauthorized(self):
        self._answer(401, "Unauthorized\n", TEXT_TYPE,
                     [("WWW-Authenticate", 'Basic realm="Gitea"')])

    def _git(self, owner_raw, name_raw, rest, query, body):
        store = self.server.app.store
        user = None
        header = self.headers.get("Authorization")
        if header is not None:
            user, rejected = self._token_user()
            if rejected:
                return self._unauthorized()
        repo = store.find_repo(unquote(owner_raw), unquote(name_raw))
        if repo is None:
            return self._answer(404, "Repository not found\n", TEXT_TYPE)
        push = rest == "git-receive-pack" or (
            rest == "info/refs" and "git-receive-pack" in parse_qs(query).get("service", []))
        if (repo.private or push) and user is None:
            return self._unauthorized()
        if user is not repo.owner:
            if repo.private:
                return self._answer(404, "Repository not found\n", TEXT_TYPE)
            if push:
                return self._answer(403, "User permission denied\n", TEXT_TYPE)

        env = store.git_env()
        env.update({
            "GIT_PROJECT_ROOT": store.repos_root,
            "GIT_HTTP_EXPORT_ALL": "1",
            "PATH_INFO": "/" + os.path.relpath(repo.path, store.repos_root) + "/" + rest,
            "QUERY_STRING": query,
            "REQUEST_METHOD": self.command,
            "CONTENT_TYPE": self.headers.get("Content-Type", ""),
            # The body was read whole (and de-chunked), so its length is known.
            "CONTENT_LENGTH": str(len(body)),
            "REMOTE_ADDR": self.client_address[0],
            "SERVER_PROTOCOL": "HTTP/1.1",
            "GATEWAY_INTERFACE": "CGI/1.1",
        })
        if user is not None:
            env["REMOTE_USER"] = user.name
        protocol = self.headers.get("Git-Protocol")
        if protocol:
            env["HTTP_GIT_PROTOCOL"] = env["GIT_PROTOCOL"] = protocol
        encoding = self.headers.get("Content-Encoding")
        if encoding:
            env["HTTP_CONTENT_ENCODING"] = encoding
        proc = subprocess.run(["git", "http-backend"], input=body, capture_output=True,
                              env=env, cwd=store.state_dir)
        self.server.app.recorder.update(
            self._entry, git_stderr=proc.stderr.decode("utf-8", "replace"))
        head, sep, payload = proc.stdout.partition(b"\r\n\r\n")
        if not sep:
            head, sep, payload = proc.stdout.partition(b"\n\n")
        if not sep:
            return self._answer(500, "git http-backend gave no answer\n", TEXT_TYPE)
        status, reason, headers = 200, None, []
        for line in head.decode("latin-1").splitlines():
            name, _, value = line.partition(":")
            if name.lower() == "status":
                code, _, reason = value.strip().partition(" ")
                status = int(code)
            else:
                headers.append((name, value.strip()))
        self._answer(status, payload, None, headers, reason or None)

    # --- web pages -----------------------------------------------------------

    def _web(self, path):
        app = self.server.app
        if path == "/":
            return self._answer(200, "<!DOCTYPE html><title>Gitea</title><h1>Gitea</h1>\n",
                                HTML_TYPE)
        parts = (path or "").split("/")
        if len(parts) == 3 and self.command == "GET":
            repo = app.store.find_repo(unquote(parts[1]), unquote(parts[2]))
            if repo is not None and not repo.private:
                return self._answer(
                    200, f"<!DOCTYPE html><title>{repo.owner.name}/{repo.name}</title>"
                         f"<h1>{repo.owner.name}/{repo.name}</h1>\n", HTML_TYPE)
        self._answer(404, "<!DOCTYPE html><title>Page Not Found</title>"
                          "<h1>404 Page Not Found</h1>\n", HTML_TYPE)


class GiteaHTTPServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, app, tls):
        self.app = app
        self.tls = tls
        super().__init__(address, GiteaHandler)

    def finish_request(self, request, client_address):
        conn = self.app.recorder.open_connection(client_address, self.tls is not None)
        _current.conn = conn
        sock = request
        try:
            if self.tls is not None:
                # The handshake runs here, in the connection's own thread, so
                # that a client that never completes it blocks nobody else.
                request.settimeout(30)
                try:
                    sock = self.tls.wrap_socket(request, server_side=True)
                except OSError as e:
                    self.app.recorder.update(conn, error=str(e))
                    return
                sock.settimeout(None)
            self.RequestHandlerClass(sock, client_address, self)
        finally:
            self.app.recorder.update(conn, closed=True)
            if sock is not request:
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                sock.close()


class ControlHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        app = self.server.app
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length)
        try:
            data = json.loads(raw) if raw else None
            status, text = 200, self._route(app, self.command, self.path, data)
        except Exception as e:  # noqa: BLE001 - any bad control call is the caller's bug
            status, text = 400, json.dumps({"error": f"{type(e).__name__}: {e}"})
        out = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        self.wfile.write(out)

    do_POST = do_PUT = do_DELETE = do_GET

    def _route(self, app, method, path, data):
        store = app.store
        if (method, path) == ("GET", "/log"):
            return app.recorder.entries_json()
        if (method, path) == ("DELETE", "/log"):
            app.recorder.clear()
            return "{}"
        if (method, path) == ("GET", "/connections"):
            return app.recorder.connections_json()
        if (method, path) == ("GET", "/faults"):
            return json.dumps(app.faults.list())
        if (method, path) == ("POST", "/faults"):
            return json.dumps({"id": app.faults.add(data)})
        if (method, path) == ("DELETE", "/faults"):
            app.faults.clear()
            return "{}"
        if (method, path) == ("PUT", "/version"):
            app.version = data["version"]
            return "{}"
        if (method, path) == ("POST", "/users"):
            return json.dumps(store.user_json(store.add_user(data["name"], data["token"])))
        if (method, path) == ("POST", "/repos"):
            owner = store.user_by_name(data["owner"])
            if owner is None:
                raise ValueError(f"no user {data['owner']!r}")
            repo = store.create_repo(owner, data["name"], data.get("description", ""),
                                     bool(data.get("private")),
                                     data.get("default_branch") or "main", data.get("readme"))
            return json.dumps({"repo": store.repo_json(repo, owner), "path": repo.path})
        if (method, path) == ("GET", "/repos"):
            return json.dumps([{"id": r.id, "owner": r.owner.name, "name": r.name,
                                "private": r.private, "path": r.path}
                               for r in store.all_repos()])
        raise ValueError(f"no control route {method} {path}")


class ControlServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, app):
        self.app = app
        super().__init__(address, ControlHandler)


def main():
    parser = argparse.ArgumentParser(description="Gitea-compatible test server")
    parser.add_argument("--state", required=True, help="folder for repositories, keys, home")
    parser.add_argument("--https", action="store_true")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--control-port", type=int, default=0)
    parser.add_argument("--prefix", default="", help="sub-path the server lives under")
    parser.add_argument("--gitea-version", default="1.22.3")
    parser.add_argument("--user", action="append", default=[])
    parser.add_argument("--token", action="append", default=[])
    parser.add_argument("--watch-stdin", action="store_true",
                        help="exit when standard input reaches end of file")
    parser.add_argument("--any-repo-name", action="store_true",
                        help="create repositories under names the real server refuses")
    args = parser.parse_args()
    if len(args.user) != len(args.token):
        parser.error("give one --token for each --user")
    prefix = "/" + args.prefix.strip("/") if args.prefix.strip("/") else ""

    state = os.path.abspath(args.state)
    os.makedirs(state, exist_ok=True)
    store = Store(state)
    for name, token in zip(args.user, args.token):
        store.add_user(name, token)
    app = App(store, args.gitea_version, prefix, args.any_repo_name)

    tls, ca_file = None, None
    if args.https:
        ca_file, cert, key = certs.make(os.path.join(state, "tls"))
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(cert, key)
        tls.set_alpn_protocols(["http/1.1"])

    # Every thread inherits the blocked signals, so only sigwait below sees them.
    stop_signals = {signal.SIGTERM, signal.SIGINT}
    signal.pthread_sigmask(signal.SIG_BLOCK, stop_signals)

    server = GiteaHTTPServer((args.host, args.port), app, tls)
    control = ControlServer((args.host, args.control_port), app)
    port = server.server_address[1]
    store.base_url = f"{'https' if tls else 'http'}://{args.host}:{port}{prefix}"
    for s in (server, control):
        threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.05},
                         daemon=True).start()
    if args.watch_stdin:
        def watch():
            # The raw descriptor: a buffered reader blocked in this daemon
            # thread would make the interpreter abort at exit.
            while os.read(0, 4096):
                pass
            os.kill(os.getpid(), signal.SIGTERM)
        threading.Thread(target=watch, daemon=True).start()

    print(json.dumps({"url": store.base_url, "ca": ca_file,
                      "control": f"http://{args.host}:{control.server_address[1]}",
                      "port": port, "pid": os.getpid()}), flush=True)
    signal.sigwait(stop_signals)
    for s in (server, control):
        s.shutdown()
        s.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
