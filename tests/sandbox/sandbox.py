"""vesk's main job on one machine: everything `vesk newproject` reaches,
started on loopback in one folder and stopped again afterwards.

    from sandbox import Sandbox

    with Sandbox(vesk="build/release/vesk", docker=True) as sb:
        r = sb.run_vesk("newproject", "demo", "-t", "static")
        sb.start_service("demo")       # on the "server": cp .env.example .env, compose up
        status, body = sb.wait_for_site("demo.home.arpa")

The parts, each in its own folder under `root`:

- gitea/  the Gitea test server over HTTPS; vesk and git trust its CA through
          SSL_CERT_FILE and GIT_SSL_CAINFO (`gitea`, a GiteaServer);
- sshd/   a real OpenSSH server standing in for the home-lab server; the
          `ssh` that vesk finds first on PATH is the fixture's wrapper, which
          logs each argument vector (`sshd`, an SshServer). Its sessions'
          HOME is `remote_home`, so "~/..." on the "server" lands there, and
          they trust the Gitea CA too, for the clone on the server. Their
          PATH is a Debian server's (no /usr/local), so `docker` there is
          Debian's docker.io client, and DOCKER_HOST names the engine below;
- caddy/  a real Caddy on unprivileged loopback ports with its own local CA,
          importing the snippets of "~/caddy/conf.d" on the "server" from
          "~/caddy/Caddyfile" there (`caddy`, a CaddyServer);
- proxy   an HTTPS proxy on loopback (`proxy`, a ConnectProxy) that sends
          "<name>.home.arpa:443" to Caddy's HTTPS port: with public_env()
          added to its environment, vesk reaches https://<name>.home.arpa/
          as a user's machine does, trusting Caddy's CA besides Gitea's;
- home/   HOME for vesk: .vesk.json pointing at all of the above (`config`),
          and a .gitconfig naming the committer;
- work/   where vesk runs unless told otherwise.

With docker=True the server has a real container engine (`docker`, a
DockerEngine of tests/docker: Debian's dockerd, started when none runs), and
`start_service` does what the README tells the user to do on the server
after newproject: in the service folder, `cp .env.example .env` and
`docker compose up -d --build` (Debian 12's `docker-compose` where the
`docker compose` plugin is missing), over the sandbox's ssh; vesk deploy
does the same by itself. The service
then publishes its port on the host, where the Caddy snippet that vesk
wrote forwards to (proxy_host is 127.0.0.1). The base images are local
stand-ins (scripts/base-images), built first when missing. stop() takes
every service folder's service down and removes the images and containers its
builds made, also when a test failed.

A root given by the caller is never removed: the caller decides (the test
harness keeps a failed test's folder). Without one the sandbox makes a
temporary folder and removes it at the end, unless the `with` block failed
or `keep` was set, in which case it says where the folder is.
"""

import json
import os
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass

_TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
for _part in ("gitea_server", "sshd", "caddy", "docker"):
    sys.path.insert(0, os.path.join(_TESTS, _part))

from caddy_fixture import CaddyServer  # noqa: E402
from connect_proxy import ConnectProxy  # noqa: E402
from docker_fixture import DockerEngine  # noqa: E402
from gitea_control import GiteaServer  # noqa: E402
from sshd_fixture import SshServer  # noqa: E402

DOMAIN = "home.arpa"

# Variables kept from the caller's environment for vesk; everything else is
# dropped so that the caller's git, ssh or locale settings cannot change what
# happens. TERM only matters when vesk writes to a terminal.
_KEEP = ("PATH", "TMPDIR", "TERM", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")

_BASE_IMAGES = os.path.join(os.path.dirname(_TESTS), "scripts", "base-images")

# PATH of the "server"'s sessions: a Debian server's, without this machine's
# /usr/local, where other tools may stand in front of Debian's.
_SERVER_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"

# `compose`: the `docker compose` plugin where the server has it, else the
# separate docker-compose program, which is what Debian 12 has.
_COMPOSE_FUNCTION = ("compose() { if docker compose version >/dev/null 2>&1;"
                     ' then docker compose "$@"; else docker-compose "$@"; fi; };')

# Where the services' host ports start looking; a run takes the first block
# of this many free ports, so a few projects fit before one could collide.
_PORT_SEARCH = range(18200, 20000, 20)


def _port_free(port):
    with socket.socket() as s:
        # As a listening server binds: a port whose last connection is
        # still winding down (TIME_WAIT) counts as free.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


def _free_port_block():
    width = _PORT_SEARCH.step
    for base in _PORT_SEARCH:
        if all(_port_free(p) for p in range(base, base + width)):
            return base
    raise RuntimeError(f"no {width} free ports in a row between "
                       f"{_PORT_SEARCH.start} and {_PORT_SEARCH.stop}")


@dataclass
class Completed:
    status: int
    out: bytes
    err: bytes

    @property
    def stdout(self):
        return self.out.decode("utf-8", "surrogateescape")

    @property
    def stderr(self):
        return self.err.decode("utf-8", "surrogateescape")


class Sandbox:
    """Gitea, sshd and Caddy on loopback with a vesk config for them.

    root: folder for everything (see the module's description).
    vesk: the binary run_vesk() runs.
    any_repo_name: the Gitea server creates repositories under any name.
    remote_env, ssh_banner: more variables for the sessions on the "server",
    and a login banner its sshd sends (see SshServer).
    docker: the server runs a container engine, for start_service().
    """

    def __init__(self, root=None, *, vesk=None, any_repo_name=False, remote_env=None,
                 ssh_banner=None, docker=False):
        self._own_root = root is None
        self.root = os.path.abspath(root) if root else None
        self.vesk = os.path.abspath(vesk) if vesk else None
        self.keep = False
        self._any_repo_name = any_repo_name
        self._remote_env = dict(remote_env or {})
        self._ssh_banner = ssh_banner
        self._want_docker = docker
        self.docker = None
        self.gitea = self.sshd = self.caddy = self.proxy = None
        self.home = self.work = None
        self.port_start = None
        self.config = {}
        self.env = {}
        self._services = []  # service folders start_service() was asked to start
        self._taken_down = set()  # service folders take_services_down() has done
        self._images_before = None

    # -- life cycle ----------------------------------------------------------

    def __enter__(self):
        return self.start()

    def __exit__(self, exc_type, exc, tb):
        if exc_type is not None and not issubclass(exc_type, KeyboardInterrupt):
            self.keep = True
        self.stop()

    def start(self):
        try:
            self._start()
        except BaseException as e:
            # The logs of a part that would not start are worth a look.
            if not isinstance(e, KeyboardInterrupt):
                self.keep = True
            self.stop()
            raise
        return self

    def _start(self):
        if self._own_root:
            self.root = tempfile.mkdtemp(prefix="vesk-sandbox-")
        self.home = os.path.join(self.root, "home")
        self.work = os.path.join(self.root, "work")
        for folder in (self.root, self.home, self.work):
            os.makedirs(folder, exist_ok=True)

        if self._want_docker:
            self.docker = DockerEngine().start()
            # Builds what is missing (minutes, once per machine), else
            # returns at once.
            subprocess.run([sys.executable, _BASE_IMAGES, "--quiet"], check=True,
                           stdin=subprocess.DEVNULL)
        self.gitea = GiteaServer(os.path.join(self.root, "gitea"),
                                 any_repo_name=self._any_repo_name).start()
        self.sshd = SshServer(os.path.join(self.root, "sshd"), remote_env={
            "PATH": _SERVER_PATH,
            "DOCKER_HOST": DockerEngine.host,
            # git on the "server" clones from the Gitea server over HTTPS.
            "GIT_SSL_CAINFO": self.gitea.ca_file,
            "GIT_CONFIG_NOSYSTEM": "1",
            "GIT_TERMINAL_PROMPT": "0",
            "LC_ALL": "C.UTF-8",
            **self._remote_env,
        }, banner=self._ssh_banner)
        self.sshd.start()
        # The Caddyfile beside the snippets' folder, where a server's admin
        # would keep it and where `vesk doctor` looks for its import line.
        self.caddy = CaddyServer(os.path.join(self.root, "caddy"),
                                 conf_dir=self.remote_path("caddy", "conf.d"),
                                 caddyfile=self.remote_path("caddy", "Caddyfile")).start()
        self.proxy = ConnectProxy(DOMAIN, self.caddy.https_port).start()
        self.port_start = _free_port_block()
        if self.docker is not None:
            # Whatever vesk builds from here on is the sandbox's to remove.
            self._images_before = set(self._leaf_images())

        self.config = {
            "url": self.gitea.url,
            "token": self.gitea.token,
            "username": self.gitea.user,
            "ssh_host": self.sshd.host,
            "ssh_user": self.sshd.user,
            "projects_dir": "~/projects",
            "homelab_dir": "~/homelab",
            # Caddy reaches the stand-in services on loopback, not through
            # the ssh host alias, which only the ssh client knows.
            "proxy_host": "127.0.0.1",
            "caddy_conf_dir": "~/caddy/conf.d",
            "caddy_reload_cmd": self.caddy.reload_command,
            "domain": DOMAIN,
            "port_range_start": self.port_start,
        }
        self.write_config()
        with open(os.path.join(self.home, ".gitconfig"), "w") as f:
            f.write("[user]\n\tname = Sandbox User\n\temail = sandbox@example.com\n")

        self.env = {k: os.environ[k] for k in _KEEP if k in os.environ}
        self.env.update({
            "PATH": self.sshd.path(os.environ.get("PATH", "/usr/bin:/bin")),
            "HOME": self.home,
            "LC_ALL": "C.UTF-8",
            "GIT_CONFIG_NOSYSTEM": "1",
            # git never takes a folder above the sandbox for a working copy.
            "GIT_CEILING_DIRECTORIES": self.root,
            "GIT_TERMINAL_PROMPT": "0",
            **self.gitea.client_env(),
        })

    def stop(self):
        """Stops everything that runs (idempotent), each part even when
        another fails to stop; removes the folder when it is ours to remove
        and not kept."""
        errors = []
        try:
            self.take_services_down()
        except Exception as e:  # noqa: BLE001 - stop the others first
            errors.append(e)
        for part in (self.proxy, self.caddy, self.sshd, self.gitea, self.docker):
            if part is not None:
                try:
                    part.stop()
                except Exception as e:  # noqa: BLE001 - stop the others first
                    errors.append(e)
        if self._own_root and self.root and os.path.isdir(self.root):
            if self.keep:
                sys.stderr.write(f"sandbox: kept {self.root}\n")
            else:
                shutil.rmtree(self.root, ignore_errors=True)
        if errors:
            raise errors[0]

    # -- use -----------------------------------------------------------------

    def write_config(self, home=None, **changes):
        """Writes .vesk.json into home (default: the sandbox's) from `config`
        with `changes` applied; a change to None leaves the key out."""
        config = dict(self.config)
        for key, value in changes.items():
            if value is None:
                config.pop(key, None)
            else:
                config[key] = value
        path = os.path.join(home or self.home, ".vesk.json")
        with open(path, "w") as f:
            json.dump(config, f, indent=2, ensure_ascii=False)
        os.chmod(path, 0o600)
        return config

    def public_env(self):
        """Variables that send vesk's requests for https://<name>.home.arpa/
        through `proxy` to Caddy, everything else (the Gitea server, for
        vesk and its git) directly, and make it trust Caddy's local CA as
        well as Gitea's."""
        bundle = os.path.join(self.root, "public-ca.pem")
        deadline = time.monotonic() + 30
        while not os.path.exists(self.caddy.root_ca):
            if time.monotonic() > deadline:
                raise RuntimeError("caddy made no local CA:\n" + self.caddy.log_text())
            time.sleep(0.05)
        with open(bundle, "wb") as out:
            for part in (self.gitea.ca_file, self.caddy.root_ca):
                with open(part, "rb") as f:
                    out.write(f.read().rstrip(b"\n") + b"\n")
        gitea_host = self.gitea.url.split("://", 1)[1].split("/", 1)[0].rsplit(":", 1)[0]
        return {"https_proxy": self.proxy.url, "no_proxy": f"{gitea_host},localhost",
                "SSL_CERT_FILE": bundle}

    def remote_path(self, *parts):
        """Where "~/<parts>" on the "server" is on this machine."""
        return os.path.join(self.sshd.remote_home, *parts)

    def run_vesk(self, *args, cwd=None, env=None, capture=True, input=b"", timeout=120):
        """Runs vesk in `work` (or cwd) with `env` plus env; Completed. With
        capture=False both streams go where this process's go, and come back
        empty."""
        if not self.vesk:
            raise RuntimeError("Sandbox was made without a vesk binary")
        full_env = dict(self.env)
        full_env.update(env or {})
        kwargs = {"capture_output": True} if capture else {}
        proc = subprocess.run([self.vesk, *args], cwd=cwd or self.work, env=full_env,
                              input=input, timeout=timeout, **kwargs)
        return Completed(proc.returncode, proc.stdout or b"", proc.stderr or b"")

    def start_service(self, name, *, capture=True, timeout=900):
        """On the "server", over ssh, what the README says to do after
        `vesk newproject name`: in ~/homelab/services/<name>,
        `cp .env.example .env` and compose `up -d --build`; Completed. With
        capture=False the output goes where this process's goes."""
        if self.docker is None:
            raise RuntimeError("Sandbox was made without docker=True")
        if self._images_before is None:
            self._images_before = set(self._leaf_images())
        folder = self.remote_path("homelab", "services", name)
        self._services.append(folder)
        command = (f"{_COMPOSE_FUNCTION} cd ~/homelab/services/{shlex.quote(name)}"
                   " && cp .env.example .env && compose up -d --build")
        kwargs = {"capture_output": True} if capture else {}
        proc = subprocess.run([os.path.join(self.sshd.bin_dir, "ssh"), "-o", "BatchMode=yes",
                               f"{self.sshd.user}@{self.sshd.host}", command],
                              stdin=subprocess.DEVNULL, timeout=timeout, **kwargs)
        return Completed(proc.returncode, proc.stdout or b"", proc.stderr or b"")

    def built_images(self):
        """Ids of the images that start_service's builds left: the services'
        own and, from the legacy builder, the last image of each earlier
        build stage."""
        if self._images_before is None:
            return []
        return [i for i in self._leaf_images() if i not in self._images_before]

    def fetch_site(self, host, path="/"):
        """GET https://host/path through the sandbox's Caddy: (status, body)."""
        return self.caddy.fetch(host, path)

    def wait_for_site(self, host, path="/", timeout=60):
        """fetch_site until it answers 200 or `timeout` seconds have passed: a
        container that has just started may take a moment to listen, and
        Caddy answers 502 until it does. The last answer."""
        deadline = time.monotonic() + timeout
        while True:
            status, body = self.fetch_site(host, path)
            if status == 200 or time.monotonic() > deadline:
                return status, body
            time.sleep(0.2)

    # -- inside --------------------------------------------------------------

    def _leaf_images(self):
        out = self.docker.docker("images", "--quiet", "--no-trunc").stdout
        return list(dict.fromkeys(out.split()))

    def take_services_down(self):
        """compose down for every service start_service() touched, then away
        with what their builds left: containers of failed build steps and the
        untagged images of build stages."""
        # With an engine, a service folder that vesk deploy gave its .env
        # may hold a running service; without one, none does.
        services = self.remote_path("homelab", "services") if self.docker and self.sshd else None
        if services and os.path.isdir(services):
            self._services += [os.path.join(services, n) for n in sorted(os.listdir(services))
                               if os.path.exists(os.path.join(services, n, ".env"))
                               and os.path.join(services, n) not in self._taken_down]
        if not self._services:
            return
        failures = []
        env = {"PATH": _SERVER_PATH, "HOME": self.sshd.remote_home,
               "DOCKER_HOST": DockerEngine.host}
        for folder in dict.fromkeys(self._services):
            if not os.path.exists(os.path.join(folder, "docker-compose.yml")):
                continue
            run = subprocess.run(["sh", "-c", _COMPOSE_FUNCTION + ' compose "$@"', "compose",
                                  "down", "--rmi", "all", "--volumes", "--remove-orphans"],
                                 cwd=folder, env=env, capture_output=True, text=True)
            if run.returncode != 0:
                failures.append(f"compose down in {folder}:\n{run.stdout}{run.stderr}")
        self._taken_down.update(self._services)
        self._services.clear()
        for image in self.built_images():
            for container in self.docker.docker("ps", "--all", "--quiet", "--filter",
                                                f"ancestor={image}").stdout.split():
                self.docker.docker("rm", "--force", container, check=False)
            run = self.docker.docker("rmi", "--force", image, check=False)
            if run.returncode != 0 and "No such image" not in run.stderr:
                failures.append(f"docker rmi {image}:\n{run.stderr}")
        self._images_before = None
        if failures:
            raise RuntimeError("\n".join(failures))
