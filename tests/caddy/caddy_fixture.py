"""A real Caddy on loopback for tests and the sandbox.

It listens on unprivileged ports, issues certificates from its own local CA
(kept in the state folder, never installed into any trust store), reaches
no outside service, and imports the site snippets of its conf.d folder, the
way a home-lab Caddy does. `reload_command` reloads it through its admin
endpoint.
"""

import os
import shlex
import shutil
import socket
import ssl
import subprocess
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class CaddyServer:
    def __init__(self, state_dir, conf_dir=None):
        self.state_dir = os.path.abspath(state_dir)
        self.conf_dir = os.path.abspath(conf_dir or os.path.join(self.state_dir, "conf.d"))
        self.caddyfile = os.path.join(self.state_dir, "Caddyfile")
        self.storage = os.path.join(self.state_dir, "data")
        self.admin_port = free_port()
        self.http_port = free_port()
        self.https_port = free_port()
        self.proc = None
        self._log = None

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
        return ["env", f"HOME={self.state_dir}",
                f"XDG_DATA_HOME={self.env['XDG_DATA_HOME']}",
                f"XDG_CONFIG_HOME={self.env['XDG_CONFIG_HOME']}",
                shutil.which("caddy") or "caddy", "reload", "--config", self.caddyfile,
                "--adapter", "caddyfile", "--address", f"127.0.0.1:{self.admin_port}"]

    @property
    def root_ca(self):
        return os.path.join(self.storage, "pki", "authorities", "local", "root.crt")

    def start(self, timeout=30):
        os.makedirs(self.conf_dir, exist_ok=True)
        os.makedirs(self.storage, exist_ok=True)
        with open(self.caddyfile, "w") as f:
            f.write("{\n"
                    f"\tadmin 127.0.0.1:{self.admin_port}\n"
                    f"\thttp_port {self.http_port}\n"
                    f"\thttps_port {self.https_port}\n"
                    "\tlocal_certs\n"
                    "\tskip_install_trust\n"
                    f"\tstorage file_system {self.storage}\n"
                    "}\n"
                    f"import {self.conf_dir}/*.caddy\n")
        self._log = open(os.path.join(self.state_dir, "caddy.log"), "wb")
        self.proc = subprocess.Popen(
            ["caddy", "run", "--config", self.caddyfile, "--adapter", "caddyfile"],
            env=self.env, stdout=self._log, stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + timeout
        while True:
            try:
                urllib.request.urlopen(f"http://127.0.0.1:{self.admin_port}/config/", timeout=2)
                return self
            except (urllib.error.URLError, OSError):
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("caddy did not start:\n" + self.log_text())
                time.sleep(0.1)

    def reload(self):
        subprocess.run(self._reload_argv(), check=True, capture_output=True)

    def fetch(self, host, path="/", timeout=20):
        """GET https://host/path through this Caddy: (status, body bytes)."""
        deadline = time.monotonic() + timeout
        while not os.path.exists(self.root_ca):
            if time.monotonic() > deadline:
                raise RuntimeError("caddy made no local CA:\n" + self.log_text())
            time.sleep(0.1)
        context = ssl.create_default_context(cafile=self.root_ca)
        while True:
            try:
                with socket.create_connection(("127.0.0.1", self.https_port), timeout=5) as raw:
                    with context.wrap_socket(raw, server_hostname=host) as tls:
                        tls.sendall(f"GET {path} HTTP/1.1\r\nHost: {host}\r\n"
                                    "Connection: close\r\n\r\n".encode())
                        data = b""
                        while chunk := tls.recv(65536):
                            data += chunk
                head, _, body = data.partition(b"\r\n\r\n")
                return int(head.split()[1]), body
            except (ssl.SSLError, OSError):
                # The certificate for a new site is issued in the background
                # right after a reload.
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)

    def log_text(self):
        try:
            with open(os.path.join(self.state_dir, "caddy.log"), "rb") as f:
                return f.read().decode(errors="replace")[-4000:]
        except OSError:
            return ""

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self._log:
            self._log.close()
            self._log = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
