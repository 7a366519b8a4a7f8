"""A real Docker engine for the sandbox, its tests and scripts.

DockerEngine makes sure that Debian's dockerd (docker.io) answers on the
default socket, /var/run/docker.sock, for as long as it is in use:

    from docker_fixture import DockerEngine

    with DockerEngine() as engine:
        engine.docker("images")          # Debian's client, by absolute path
        env["DOCKER_HOST"] = engine.host  # for anything else that talks to it

When a dockerd already answers there (the machine's own service), it is
used and never stopped. Otherwise the fixture starts one as root with the
default data root, /var/lib/docker, and stops it when the last user of it
is done. The default data root is deliberate: the stand-in base images of
scripts/base-images take minutes to build, and they are kept there from one
run to the next, where a machine with a docker service of its own keeps its
images too. A folder of the fixture's own would mean building them again
for every run, or a second engine beside the machine's.

Several processes may use the engine at once (a test run and the demo, say).
Each holds a shared lock on USERS while it uses it; one that started dockerd
writes its pid to PID_FILE. Whoever stops last and finds PID_FILE stops that
dockerd, so it ends even when the process that started it was killed, and a
dockerd that was running before, without PID_FILE, is left alone.

Needs root (dockerd manages mounts, namespaces and iptables) and the
docker.io package.
"""

import fcntl
import os
import signal
import subprocess
import tarfile
import time

DOCKERD = "/usr/sbin/dockerd"
# Debian's client speaks the engine's API version; another docker client on
# PATH need not.
DOCKER = "/usr/bin/docker"
SOCKET = "/var/run/docker.sock"

STATE_DIR = "/run/vesk-dockerd"
MUTEX = os.path.join(STATE_DIR, "mutex.lock")
USERS = os.path.join(STATE_DIR, "users.lock")
PID_FILE = os.path.join(STATE_DIR, "dockerd.pid")
LOG = os.path.join(STATE_DIR, "dockerd.log")

_START_TIMEOUT = 60.0
_STOP_TIMEOUT = 30.0


class DockerEngine:
    host = "unix://" + SOCKET

    def __init__(self):
        self._users = None
        self.started = False

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def env(self):
        """Environment for docker clients: this engine, whatever else is
        configured."""
        return {"DOCKER_HOST": self.host}

    # -- life cycle ----------------------------------------------------------

    def start(self):
        if os.geteuid() != 0:
            raise RuntimeError("dockerd runs as root only; run the tests as root")
        if not os.access(DOCKERD, os.X_OK):
            raise RuntimeError(f"no {DOCKERD}: install docker.io (scripts/install-deps)")
        os.makedirs(STATE_DIR, exist_ok=True)
        with _locked(MUTEX):
            self._users = open(USERS, "a")
            fcntl.flock(self._users, fcntl.LOCK_SH)
            try:
                if not self.answers():
                    self._launch()
            except BaseException:
                self._release()
                raise
        return self

    def stop(self):
        """Stops dockerd when a fixture started it and nobody else uses it."""
        if self._users is None:
            return
        with _locked(MUTEX):
            self._release()
            with open(USERS, "a") as users:
                try:
                    fcntl.flock(users, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except BlockingIOError:
                    return  # another process still uses it
                _stop_started_dockerd()

    def answers(self):
        """Whether the engine answers on the socket."""
        if not os.path.exists(SOCKET):
            return False
        run = subprocess.run([DOCKER, "-H", self.host, "version", "--format",
                              "{{.Server.Version}}"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             stdin=subprocess.DEVNULL)
        return run.returncode == 0

    # -- use -----------------------------------------------------------------

    def docker(self, *args, check=True, capture=True, input=None, timeout=600):
        """Runs Debian's docker client against this engine; CompletedProcess
        with text output."""
        run = subprocess.run([DOCKER, "-H", self.host, *args], input=input, text=True,
                             capture_output=capture, timeout=timeout)
        if check and run.returncode != 0:
            raise RuntimeError(f"docker {' '.join(args)} failed ({run.returncode}):\n"
                               f"{run.stdout or ''}{run.stderr or ''}")
        return run

    def image_exists(self, reference):
        return self.docker("image", "inspect", reference, check=False).returncode == 0

    def find_in_image(self, image, names):
        """Paths in `image`'s file system whose last part is one of `names`,
        absolute. Runs find in a container of the image, without network;
        an image that has no find (FROM scratch) is listed whole."""
        expression = []
        for name in names:
            expression += [*(["-o"] if expression else []), "-name", name]
        run = self.docker("run", "--rm", "--network", "none", "--entrypoint", "find", image,
                          "/", "-xdev", "(", *expression, ")", "-print", check=False)
        if run.returncode == 0:
            return run.stdout.split()
        if run.returncode != 127:  # not "no such program"
            raise RuntimeError(f"find in {image} failed ({run.returncode}):\n{run.stderr}")
        return ["/" + path for path in self.image_files(image)
                if path.rstrip("/").rsplit("/", 1)[-1] in names]

    def image_files(self, image):
        """Every path in `image`'s file system, as relative names ("app/x"):
        the image's container exported as a tar stream and listed, which
        works for images without any program in them too (FROM scratch)."""
        container = self.docker("create", image, "/listing-only").stdout.strip()
        try:
            export = subprocess.Popen([DOCKER, "-H", self.host, "export", container],
                                      stdout=subprocess.PIPE)
            with tarfile.open(fileobj=export.stdout, mode="r|") as tar:
                names = [member.name.removeprefix("./") for member in tar]
            export.stdout.close()
            if export.wait() != 0:
                raise RuntimeError(f"docker export of {image} failed")
            return names
        finally:
            self.docker("rm", "--force", container, check=False)

    # -- inside --------------------------------------------------------------

    def _launch(self):
        log = open(LOG, "ab")
        try:
            # A session of its own: a Ctrl-C meant for the tests does not
            # reach it; stop() ends it in order.
            process = subprocess.Popen([DOCKERD, "-H", self.host], stdin=subprocess.DEVNULL,
                                       stdout=log, stderr=log, start_new_session=True)
        finally:
            log.close()
        with open(PID_FILE, "w") as f:
            f.write(f"{process.pid}\n")
        self.started = True
        deadline = time.monotonic() + _START_TIMEOUT
        while not self.answers():
            if process.poll() is not None:
                os.remove(PID_FILE)
                raise RuntimeError(f"dockerd exited with status {process.returncode} "
                                   f"at start:\n{_tail(LOG)}")
            if time.monotonic() > deadline:
                _stop_started_dockerd()
                raise RuntimeError(f"dockerd did not answer within {_START_TIMEOUT:.0f}s:\n"
                                   f"{_tail(LOG)}")
            time.sleep(0.1)

    def _release(self):
        if self._users is not None:
            self._users.close()
            self._users = None


class _locked:
    def __init__(self, path):
        self._path = path

    def __enter__(self):
        self._file = open(self._path, "a")
        fcntl.flock(self._file, fcntl.LOCK_EX)

    def __exit__(self, *exc):
        self._file.close()


def _stop_started_dockerd():
    try:
        with open(PID_FILE) as f:
            pid = int(f.read().strip())
    except (FileNotFoundError, ValueError):
        return
    # A pid left by a dockerd that has gone may belong to another program
    # by now.
    if os.path.realpath(f"/proc/{pid}/exe") == DOCKERD:
        # dockerd stops its containers and its containerd on SIGTERM.
        os.kill(pid, signal.SIGTERM)
        deadline = time.monotonic() + _STOP_TIMEOUT
        while _alive(pid) and time.monotonic() < deadline:
            time.sleep(0.1)
        if _alive(pid):
            os.kill(pid, signal.SIGKILL)
        _reap(pid)
    os.remove(PID_FILE)


def _alive(pid):
    _reap(pid)
    try:
        with open(f"/proc/{pid}/stat") as f:
            # A zombie of another parent is gone for our purposes.
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, IndexError):
        return False


def _reap(pid):
    try:
        os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        pass


def _tail(path, lines=30):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except FileNotFoundError:
        return ""
