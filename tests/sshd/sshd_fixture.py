"""A real OpenSSH server on loopback, standing in for the home-lab server.

SshServer starts Debian's /usr/sbin/sshd in the foreground on a free
unprivileged port of 127.0.0.1, with its own configuration, host key and
authorised client key, all in one folder. The login user is the current
user; the remote sessions get a folder of the fixture as HOME, so "~/..."
on the "server" lands there and nothing of the account's real home is read
or written through "~".

The ssh client takes its user configuration from the account (getpwuid),
not from HOME, so a test cannot point it at a configuration through the
environment. Instead `bin_dir` holds an `ssh` that adds the fixture's client
configuration (-F) to whatever it is given, records each argument vector,
and runs the real /usr/bin/ssh. Put `bin_dir` first on PATH of the program
under test:

    from sshd_fixture import SshServer

    with SshServer(os.path.join(self.dir, "sshd")) as server:
        env["PATH"] = server.path(env["PATH"])
        # config: "ssh_user": server.user, "ssh_host": server.host
        ...run vesk...
        server.argv_log()   # [["-o", "BatchMode=yes", "root@server", "..."], ...]
        server.logins()     # connections that logged in: one per handshake
        os.path.join(server.remote_home, "caddy", "conf.d")   # what ~/caddy/conf.d became

Needs the openssh-server and openssh-client packages. When run as root,
sshd insists on its privilege separation folder /run/sshd, which Debian's
service would create at boot; the fixture creates it when it is missing.

The sessions' working folder is the account's real home: sshd changes into
the home of the password database before it applies the configured HOME.
Remote commands should therefore use "~/..." or absolute paths, as vesk's
configured folders do.
"""

import json
import os
import pwd
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time

SSHD = "/usr/sbin/sshd"
SSH = "/usr/bin/ssh"
SSH_KEYGEN = "/usr/bin/ssh-keygen"

_START_TIMEOUT = 10.0
_PORT_TRIES = 5


def _free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _config_word(value):
    """A value as one word of an ssh configuration file."""
    if any(c in value for c in '"\n'):
        raise ValueError(f"cannot be written to an ssh configuration: {value!r}")
    return f'"{value}"'


class SshServer:
    """sshd on loopback with a client set up to reach it as `host`.

    root: folder for everything of the server (made if missing; kept after
    stop() so that a failed test can be looked at); a temporary folder that
    stop() removes when not given.
    host: the name under which the client reaches the server.
    remote_env: more variables for the remote sessions, e.g. {"PATH": ...}.
    banner: a text sshd sends before authentication, as a login banner;
    the client prints it on its standard error.
    """

    def __init__(self, root=None, host="server", remote_env=None, banner=None):
        self._own_root = root is None
        self.root = os.path.abspath(root or tempfile.mkdtemp(prefix="vesk-sshd-"))
        self.host = host
        self.user = pwd.getpwuid(os.getuid()).pw_name
        self.remote_home = os.path.join(self.root, "home")
        self.bin_dir = os.path.join(self.root, "bin")
        self.client_config = os.path.join(self.root, "ssh_config")
        self.port = None
        self._remote_env = dict(remote_env or {})
        self._banner = banner
        self._etc = os.path.join(self.root, "etc")
        self._log = os.path.join(self.root, "sshd.log")
        self._argv_log = os.path.join(self.root, "ssh-argv.jsonl")
        self._process = None

    # -- lifecycle ---------------------------------------------------------

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        try:
            self._start()
        except BaseException:
            self.stop()
            raise

    def _start(self):
        for folder in (self.root, self._etc, self.remote_home, self.bin_dir):
            os.makedirs(folder, exist_ok=True)
        if os.getuid() == 0 and not os.path.isdir("/run/sshd"):
            os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        host_key = self._keygen("host_key")
        client_key = self._keygen("client_key")
        shutil.copyfile(client_key + ".pub", os.path.join(self._etc, "authorized_keys"))
        with open(host_key + ".pub") as f:
            key_type, key = f.read().split()[:2]
        # Trusted under the host name itself (HostKeyAlias), so the entry
        # does not depend on the port.
        with open(os.path.join(self._etc, "known_hosts"), "w") as f:
            f.write(f"{self.host} {key_type} {key}\n")
        self._write_wrapper()

        for _ in range(_PORT_TRIES):
            self.port = _free_port()
            self._write_server_config(host_key)
            self._write_client_config(client_key)
            if self._launch():
                return
        raise RuntimeError(f"sshd did not start:\n{self.log_text()}")

    def stop(self):
        """Stops sshd; removes the folder if the fixture made it."""
        if self._process is not None:
            if self._process.poll() is None:
                self._process.send_signal(signal.SIGTERM)
                try:
                    self._process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    self._process.kill()
                    self._process.wait()
            self._process = None
        if self._own_root:
            shutil.rmtree(self.root, ignore_errors=True)

    # -- what tests use ----------------------------------------------------

    def path(self, path=None):
        """`path` (default: this process's PATH) with the wrapper first."""
        if path is None:
            path = os.environ.get("PATH", "/usr/bin:/bin")
        return f"{self.bin_dir}:{path}" if path else self.bin_dir

    def argv_log(self):
        """The argument vectors the wrapper got, one list per call, in order."""
        try:
            with open(self._argv_log) as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def clear_argv_log(self):
        if os.path.exists(self._argv_log):
            os.remove(self._argv_log)

    def ssh(self, *args, input=b"", timeout=30):
        """Runs the wrapper like a program under test would; CompletedProcess."""
        return subprocess.run([os.path.join(self.bin_dir, "ssh"), *args], input=input,
                              capture_output=True, timeout=timeout)

    def logins(self):
        """How many connections have logged in so far: one ssh handshake
        each, whether the connection then runs one command or many."""
        return self.log_text().count("Accepted publickey for ")

    def log_text(self):
        try:
            with open(self._log, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    # -- setting up --------------------------------------------------------

    def _keygen(self, name):
        path = os.path.join(self._etc, name)
        for old in (path, path + ".pub"):
            if os.path.exists(old):
                os.remove(old)
        subprocess.run([SSH_KEYGEN, "-q", "-t", "ed25519", "-N", "", "-C", name, "-f", path],
                       check=True, capture_output=True)
        return path

    def _write_server_config(self, host_key):
        env = {"HOME": self.remote_home, **self._remote_env}
        lines = [
            f"Port {self.port}",
            "ListenAddress 127.0.0.1",
            f"HostKey {_config_word(host_key)}",
            f"PidFile {_config_word(os.path.join(self.root, 'sshd.pid'))}",
            f"AuthorizedKeysFile {_config_word(os.path.join(self._etc, 'authorized_keys'))}",
            f"AllowUsers {self.user}",
            "PubkeyAuthentication yes",
            "PasswordAuthentication no",
            "KbdInteractiveAuthentication no",
            "UsePAM no",
            # The fixture's folders belong to whoever runs the tests and may
            # sit below world-writable ones such as /tmp.
            "StrictModes no",
            "PermitRootLogin prohibit-password",
            # Only the first SetEnv line counts, so all variables go on one.
            "SetEnv " + " ".join(_config_word(f"{k}={v}") for k, v in env.items()),
            "PrintMotd no",
            "PrintLastLog no",
            "X11Forwarding no",
            "AllowAgentForwarding no",
            "AllowTcpForwarding no",
            "LogLevel VERBOSE",
        ]
        if self._banner is not None:
            banner = os.path.join(self._etc, "banner")
            with open(banner, "w") as f:
                f.write(self._banner)
            lines.append(f"Banner {_config_word(banner)}")
        with open(os.path.join(self._etc, "sshd_config"), "w") as f:
            f.write("\n".join(lines) + "\n")

    def _write_client_config(self, client_key):
        lines = [
            f"Host {self.host}",
            "  HostName 127.0.0.1",
            f"  Port {self.port}",
            f"  HostKeyAlias {self.host}",
            f"  IdentityFile {_config_word(client_key)}",
            "  IdentitiesOnly yes",
            "  IdentityAgent none",
            f"  UserKnownHostsFile {_config_word(os.path.join(self._etc, 'known_hosts'))}",
            "  GlobalKnownHostsFile /dev/null",
            "  StrictHostKeyChecking yes",
            "  UpdateHostKeys no",
            "  CheckHostIP no",
            "  ControlMaster no",
            "  ControlPath none",
            "  ConnectTimeout 10",
            # The post-quantum default costs a fifth of a second per
            # connection here, and which exchange is used makes no
            # difference to what the tests look at.
            "  KexAlgorithms curve25519-sha256",
        ]
        with open(self.client_config, "w") as f:
            f.write("\n".join(lines) + "\n")

    def _write_wrapper(self):
        # -S: no site module; every ssh call of a test pays Python's start-up.
        script = (
            f"#!{sys.executable} -S\n"
            "import json, os, sys\n"
            f"with open({self._argv_log!r}, 'a') as log:\n"
            "    log.write(json.dumps(sys.argv[1:]) + '\\n')\n"
            f"os.execv({SSH!r}, [{SSH!r}, '-F', {self.client_config!r}, *sys.argv[1:]])\n"
        )
        wrapper = os.path.join(self.bin_dir, "ssh")
        with open(wrapper, "w") as f:
            f.write(script)
        os.chmod(wrapper, os.stat(wrapper).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)

    def _launch(self):
        """Starts sshd; False when it could not bind its port."""
        log = open(self._log, "ab")
        try:
            self._process = subprocess.Popen(
                [SSHD, "-D", "-e", "-f", os.path.join(self._etc, "sshd_config")],
                stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        finally:
            log.close()
        listening = f"Server listening on 127.0.0.1 port {self.port}."
        deadline = time.monotonic() + _START_TIMEOUT
        while time.monotonic() < deadline:
            if listening in self.log_text():
                return True
            if self._process.poll() is not None:
                self._process = None
                if "Address already in use" in self.log_text():
                    return False
                raise RuntimeError(f"sshd exited at start:\n{self.log_text()}")
            time.sleep(0.02)
        self._kill()
        raise RuntimeError(f"sshd did not listen within {_START_TIMEOUT}s:\n{self.log_text()}")

    def _kill(self):
        if self._process is not None and self._process.poll() is None:
            self._process.kill()
            self._process.wait()
        self._process = None
