"""A real Caddy on loopback for tests and the sandbox.

It listens on unprivileged ports of 127.0.0.1, issues certificates from its
own local CA (kept in the state folder, never installed into any trust
store), reaches no outside service, and imports the site snippets of its
conf.d folder, the way a home-lab Caddy does. `reload_command` reloads it
through its admin endpoint, as a shell command for a remote session.

    with CaddyServer(os.path.join(self.dir, "caddy"), conf_dir=...) as caddy:
        ...write conf_dir/demo.caddy, run caddy.reload_command...
        status, body = caddy.fetch("demo.home.arpa")

The state folder is kept after stop(), so a failed test can be looked at;
caddy.log in it holds Caddy's own log.
"""

import http.client
import os
import shlex
import shutil
import socket
import ssl
import subprocess
import time
import urllib.error
import urllib.request

_PORT_TRIES = 5


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _caddyfile_word(value):
    """A value as one token of a Caddyfile."""
    if any(c in value for c in '"\n\\'):
        raise ValueError(f"cannot be written to a Caddyfile: {value!r}")
    return f'"{value}"'


class CaddyServer:
    def __init__(self, state_dir, conf_dir=None, caddyfile=None):
        self.state_dir = os.path.abspath(state_dir)
        self.conf_dir = os.path.abspath(conf_dir or os.path.join(self.state_dir, "conf.d"))
        self.caddyfile = os.path.abspath(caddyfile or os.path.join(self.state_dir, "Caddyfile"))
        self.storage = os.path.join(self.state_dir, "data")
        self.program = shutil.which("caddy") or "/usr/bin/caddy"
        self.admin_port = self.http_port = self.https_port = None
        self.proc = None
        self._log = None
        # No proxy from the environment may stand between us and loopback.
        self._opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    @property
    def env(self):
        """Caddy keeps its own files under the state folder, whoever runs it."""
        return {"HOME": self.state_dir, "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                "XDG_DATA_HOME": os.path.join(self.state_dir, "xdg-data"),
                "XDG_CONFIG_HOME": os.path.join(self.state_dir, "xdg-config")}

    @property
    def reload_command(self):
        """The command that reloads this Caddy, as a shell command text."""
        return " ".join(shlex.quote(a) for a in self._reload_argv())

    def _reload_argv(self):
        env = self.env
        return ["env", f"HOME={env['HOME']}", f"XDG_DATA_HOME={env['XDG_DATA_HOME']}",
                f"XDG_CONFIG_HOME={env['XDG_CONFIG_HOME']}",
                self.program, "reload", "--config", self.caddyfile,
                "--adapter", "caddyfile", "--address", f"127.0.0.1:{self.admin_port}"]

    @property
    def root_ca(self):
        return os.path.join(self.storage, "pki", "authorities", "local", "root.crt")

    # -- life cycle ----------------------------------------------------------

    def start(self, timeout=30):
        try:
            for _ in range(_PORT_TRIES):
                if self._launch(timeout):
                    return self
            raise RuntimeError("caddy found no free ports:\n" + self.log_text())
        except BaseException:
            self.stop()
            raise

    def _write_caddyfile(self):
        with open(self.caddyfile, "w") as f:
            f.write("{\n"
                    f"\tadmin 127.0.0.1:{self.admin_port}\n"
                    f"\thttp_port {self.http_port}\n"
                    f"\thttps_port {self.https_port}\n"
                    # Every site listens on loopback only.
                    "\tdefault_bind 127.0.0.1\n"
                    "\tlocal_certs\n"
                    "\tskip_install_trust\n"
                    f"\tstorage file_system {_caddyfile_word(self.storage)}\n"
                    # No UDP listener for HTTP/3: nothing here speaks it.
                    "\tservers {\n\t\tprotocols h1 h2\n\t}\n"
                    "}\n"
                    f"import {_caddyfile_word(self.conf_dir + '/*.caddy')}\n")

    def _launch(self, timeout):
        """Starts Caddy on fresh ports; False when one of them was taken."""
        os.makedirs(self.conf_dir, exist_ok=True)
        os.makedirs(self.storage, exist_ok=True)
        self.admin_port, self.http_port, self.https_port = (free_port() for _ in range(3))
        self._write_caddyfile()
        self._log = open(os.path.join(self.state_dir, "caddy.log"), "ab")
        self.proc = subprocess.Popen(
            [self.program, "run", "--config", self.caddyfile, "--adapter", "caddyfile"],
            env=self.env, stdout=self._log, stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + timeout
        while True:
            try:
                self._opener.open(f"http://127.0.0.1:{self.admin_port}/config/", timeout=2)
                return True
            except (urllib.error.URLError, OSError):
                if self.proc.poll() is not None:
                    self._close_log()
                    self.proc = None
                    if "address already in use" in self.log_text():
                        return False
                    raise RuntimeError("caddy exited at start:\n" + self.log_text()) from None
                if time.monotonic() > deadline:
                    raise RuntimeError("caddy did not start:\n" + self.log_text()) from None
                time.sleep(0.05)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None
        self._close_log()

    def _close_log(self):
        if self._log:
            self._log.close()
            self._log = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- use -----------------------------------------------------------------

    def reload(self):
        subprocess.run(self._reload_argv(), check=True, capture_output=True)

    def fetch(self, host, path="/", timeout=20):
        """GET https://host/path through this Caddy, trusting only its local
        CA: (status, body bytes)."""
        deadline = time.monotonic() + timeout
        while not os.path.exists(self.root_ca):
            if time.monotonic() > deadline:
                raise RuntimeError("caddy made no local CA:\n" + self.log_text())
            time.sleep(0.05)
        context = ssl.create_default_context(cafile=self.root_ca)
        while True:
            try:
                raw = socket.create_connection(("127.0.0.1", self.https_port), timeout=5)
                try:
                    tls = context.wrap_socket(raw, server_hostname=host)
                except BaseException:
                    raw.close()
                    raise
                conn = http.client.HTTPConnection(host, self.https_port, timeout=5)
                conn.sock = tls
                try:
                    conn.request("GET", path, headers={"Host": host, "Connection": "close"})
                    response = conn.getresponse()
                    return response.status, response.read()
                finally:
                    conn.close()
            except (ssl.SSLError, OSError, http.client.HTTPException):
                # The certificate for a new site is issued in the background
                # right after a reload.
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)

    def log_text(self):
        try:
            with open(os.path.join(self.state_dir, "caddy.log"), "rb") as f:
                return f.read().decode(errors="replace")[-4000:]
        except OSError:
            return ""
