"""The service that `vesk newproject` sets up, started for real.

In the sandbox with a real container engine (Debian's dockerd and compose,
and the stand-in base images of scripts/base-images): vesk newproject, then
on the "server" what the README says to do next, then the new subdomain
through the sandbox's Caddy. What must hold for every stack: the site
answers with the starter's page, and no image that the build made, nor any
stage of it, holds git's folder (whose config carries the Gitea token) or
the environment file. A machine where dockerd cannot run fails these tests.
"""

import os
import sys
import unittest

import harness

for _part in ("sandbox", "docker"):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, _part))
from docker_fixture import DockerEngine  # noqa: E402
from sandbox import Sandbox  # noqa: E402
from test_newproject import CONTAINER_PORT, starter_files  # noqa: E402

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


if __name__ == "__main__":
    unittest.main()
