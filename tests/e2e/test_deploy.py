"""The service that `vesk newproject` sets up, started for real.

In the sandbox with a real container engine (Debian's dockerd and compose,
and the stand-in base images of scripts/base-images): vesk newproject, then
on the "server" what the README says to do next, then the new subdomain
through the sandbox's Caddy. What must hold for every stack: the site
answers with the starter's page, and no image that the build made, nor any
stage of it, holds git's folder (whose config carries the Gitea token) or
the environment file. Then `vesk deploy` and `newproject --deploy` doing
all of that themselves: a change pushed goes live, a change that does not
build leaves the old version serving, a service that never answers fails
after the time it was given. A machine where dockerd cannot run fails these
tests.
"""

import os
import subprocess
import sys
import unittest

import harness

for _part in ("sandbox", "docker"):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, _part))
from docker_fixture import DockerEngine  # noqa: E402
from sandbox import Sandbox  # noqa: E402
from test_newproject import ARROW, CONTAINER_PORT, own_lines, starter_files  # noqa: E402

# stack, what GET / answers (None: the starter's index.html), how many
# images the build leaves: the service's, and the builder stage's where the
# Dockerfile has one.
STACKS = [
    ("node", b"Hello World\n", 2),
    ("python", b"Hello World", 1),
    ("go", b"Hello World\n", 2),
    ("static", None, 1),
]

# What nginx must not hand out: the token, the secrets, the build's files.
NOT_SERVED = ["/.git/config", "/.git/HEAD", "/.env", "/Dockerfile", "/.dockerignore"]


class DeployTest(harness.VeskTestCase):

    def setUp(self):
        super().setUp()
        # The test's own hold on the engine, so that it still answers once
        # the sandbox has stopped.
        self.engine = DockerEngine().start()
        self.addCleanup(self.engine.stop)
        self.sb = Sandbox(os.path.join(self.dir, "sandbox"), vesk=harness.VESK,
                          docker=True).start()
        self.addCleanup(self.sb.stop)

    def test_each_stack_builds_starts_and_answers_through_caddy(self):
        seen = set()
        all_built = []
        for count, (stack, body, images) in enumerate(STACKS):
            with self.subTest(stack):
                name = f"demo-{stack}"
                r = self.sb.run_vesk("newproject", name, "-t", stack)
                self.assertEqual(r.status, 0, r.stderr)

                up = self.sb.start_service(name)
                self.assertEqual(up.status, 0, up.stdout + up.stderr)
                host = f"{name}.home.arpa"
                expected = body if body is not None else starter_files(name, stack)["index.html"]
                self.assertEqual(self.sb.wait_for_site(host), (200, expected))
                # Published on the port vesk gave it, which Caddy forwards to.
                self.assertIn(f":{self.sb.port_start + count}->{CONTAINER_PORT[stack]}/tcp",
                              self.sb.docker.docker("ps", "--format", "{{.Ports}}").stdout)

                if stack == "static":
                    for path in NOT_SERVED:
                        status, served = self.sb.fetch_site(host, path)
                        self.assertEqual(status, 404, path)
                        self.assertNotIn(self.sb.gitea.token.encode(), served)

                built = [i for i in self.sb.built_images() if i not in seen]
                seen.update(built)
                all_built += built
                self.assertEqual(len(built), images, built)
                for image in built:
                    self.assertEqual(self.sb.docker.find_in_image(image, [".git", ".env"]), [],
                                     image)

        # Taking the sandbox down leaves none of what the builds made.
        self.sb.stop()
        self.assertEqual([i for i in all_built if self.engine.image_exists(i)], [])


USAGE = """Usage:
  vesk deploy [name] [flags]

Flags:
  -h, --help             help for deploy
      --timeout string   How long to wait for the service to answer (90s, 2m, 1m30s, 1h) \
(default "2m")

"""


@harness.also_on_windows
class DeployArgumentsTest(harness.VeskTestCase):
    """Refused before any setting is read or anything is asked."""

    def test_bad_timeout_or_too_many_names(self):
        want = "want a duration from 1s to 24h, such as 90s, 2m, 1m30s or 1h"
        cases = [
            # arguments, message
            *[(["--timeout", value],
               f'invalid argument "{value}" for "--timeout" flag: {want}')
              for value in ["", "0", "1.5m", "2 m", "30s1m", "25h", "-5s", "2d"]],
            (["a", "b"], "accepts between 0 and 1 arg(s), received 2"),
        ]
        for args, message in cases:
            with self.subTest(args):
                self.assertRun(self.vesk("deploy", *args), 1,
                               err=f"Error: {message}\n{USAGE}")


def deploy_lines(name, commit, port, *, env_created=False, indent=""):
    """What deploy writes for its four steps when the service starts."""
    created = (f"   Created .env from .env.example {ARROW} fill in its values\n"
               if env_created else "")
    lines = (f"[1/4] Updating the clone...\n"
             f"   Clone {ARROW} ~/projects/{name} at {commit}\n"
             "[2/4] Building and starting the service...\n"
             f"{created}"
             f"   Started {ARROW} ~/homelab/services/{name}\n"
             f"[3/4] Waiting for the service on port {port}...\n"
             f"   Answered on localhost:{port}\n"
             f"[4/4] Checking https://{name}.home.arpa/...\n")
    return "".join(indent + line + "\n" for line in lines.splitlines())


class DeployCommandTest(harness.VeskTestCase):
    """newproject --deploy, then deploy after each push, as a user goes on.

    The projects have names of their own: compose names its networks after
    the service folder, and the engine is shared with whatever else runs."""

    def setUp(self):
        super().setUp()
        self.engine = DockerEngine().start()
        self.addCleanup(self.engine.stop)
        self.sb = Sandbox(os.path.join(self.dir, "sandbox"), vesk=harness.VESK,
                          docker=True).start()
        self.addCleanup(self.sb.stop)
        self.public = self.sb.public_env()

    def vesk(self, *args, cwd=None, env=None):
        r = self.sb.run_vesk(*args, cwd=cwd, env=env, timeout=900)
        self.assertNotIn(self.sb.gitea.token, r.stdout + r.stderr)
        return r

    def push_main_go(self, folder, text):
        with open(os.path.join(folder, "main.go"), "w") as f:
            f.write(text)
        for args in (["commit", "-qam", "Change main.go"], ["push", "-q"]):
            self.sb_git(folder, *args)
        return self.sb_git(folder, "log", "-1", "--format=%h %s").strip()

    def sb_git(self, folder, *args):
        run = subprocess.run(["git", "-C", folder, *args], env=self.sb.env,
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        return run.stdout

    def served(self):
        return self.sb.wait_for_site("rollout.home.arpa", timeout=5)

    def test_newproject_deploy_then_changes_pushed_and_deployed(self):
        port = self.sb.port_start
        r = self.vesk("newproject", "rollout", "-t", "go", "--deploy", env=self.public)
        self.assertEqual(r.status, 0, r.stdout + r.stderr)
        local = os.path.join(self.sb.work, "rollout")
        first = self.sb_git(local, "log", "-1", "--format=%h %s").strip()
        steps = own_lines(r.stdout)
        self.assertIn("[6/7] Adding Caddy config...\n", steps)
        self.assertIn("[7/7] Deploying...\n" +
                      deploy_lines("rollout", first, port, env_created=True, indent="   "), steps)
        self.assertTrue(steps.endswith(f"  Port:     {port}\n"
                                       "  Live:     https://rollout.home.arpa/\n"), steps)
        self.assertEqual(self.served(), (200, b"Hello World\n"))

        changed = starter_files("rollout", "go")["main.go"].replace(b"Hello World", b"Hello Deploy")
        commit = self.push_main_go(local, changed.decode())
        r = self.vesk("deploy", cwd=local, env=self.public)
        self.assertRun(r, 0, '==> Deploying "rollout"\n\n' + deploy_lines("rollout", commit, port) +
                       "\nLive: https://rollout.home.arpa/\n")
        self.assertEqual(self.served(), (200, b"Hello Deploy\n"))

        # What this machine makes of the public address once the service
        # runs; only a name that does not resolve here is no failure.
        gitea_only = {"SSL_CERT_FILE": self.sb.gitea.ca_file}
        cases = [
            # label, environment, status, end of stdout, stderr's first line
            ("no proxy: not resolvable", {}, 0,
             f"[4/4] Checking https://rollout.home.arpa/...\n   Note: rollout.home.arpa is not "
             "resolvable here (Could not resolve host: rollout.home.arpa); the service runs on "
             "server\n", ""),
            ("Caddy's CA not trusted", dict(self.public, **gitea_only), 1,
             "[4/4] Checking https://rollout.home.arpa/...\n",
             "Error: https://rollout.home.arpa/: TLS failed: SSL certificate problem: "
             "unable to get local issuer certificate"),
        ]
        for label, env, status, tail, error in cases:
            with self.subTest(label):
                r = self.vesk("deploy", "rollout", env=env)
                self.assertEqual(r.status, status, r.stdout + r.stderr)
                self.assertTrue(r.stdout.endswith(tail), r.stdout)
                self.assertEqual(r.stderr.split("\n")[0], error)

        # A change that does not compile: the build fails with the
        # compiler's words, and the running version goes on serving.
        broken = changed.replace(b"fmt.Fprintln(w,", b"fmt.Fprintln(w")
        commit = self.push_main_go(local, broken.decode())
        r = self.vesk("deploy", env=self.public, cwd=local)
        self.assertEqual(r.status, 1, r.stdout + r.stderr)
        self.assertIn(f"   Clone {ARROW} ~/projects/rollout at {commit}\n", r.stdout)
        self.assertIn("   Last lines of the build:\n", r.stdout)
        self.assertRegex(r.stdout, r"\n     .*main\.go:\d+:\d+: syntax error")
        self.assertEqual(r.stderr.split("\n")[0],
                         "Error: building and starting the service on server: exit status 1")
        self.assertEqual(self.served(), (200, b"Hello Deploy\n"))

    def test_a_service_that_never_answers_fails_with_its_log(self):
        r = self.vesk("newproject", "sleepy", "-t", "go")
        self.assertEqual(r.status, 0, r.stdout + r.stderr)
        local = os.path.join(self.sb.work, "sleepy")
        # Listens, but not on the port that the compose file publishes.
        elsewhere = starter_files("sleepy", "go")["main.go"].replace(
            b'port := os.Getenv("PORT")', b'port := "9999"')
        self.push_main_go(local, elsewhere.decode())
        r = self.vesk("deploy", "--timeout", "3s", cwd=local, env=self.public)
        self.assertEqual(r.status, 1, r.stdout + r.stderr)
        port = self.sb.port_start
        self.assertIn(f"[3/4] Waiting for the service on port {port}...\n"
                      "   Last lines of the service's log:\n", r.stdout)
        self.assertRegex(r.stdout, r"\n     .*Listening on :9999\n")
        self.assertEqual(r.stderr.split("\n")[0],
                         f"Error: the service did not answer on port {port} within 3s")


if __name__ == "__main__":
    unittest.main()
