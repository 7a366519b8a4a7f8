"""The ssh path to the home-lab server, through a real sshd.

vesk quotes every value it puts into a remote command text, so the command
texts below are the ones it builds for these paths (its unit tests hold the
same texts). Here they go through real ssh and a real login shell, which
must turn them back into exactly the given paths.
"""

import os
import pwd
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sshd"))

import harness  # noqa: E402
from sshd_fixture import SshServer  # noqa: E402


class SshTest(harness.VeskTestCase):

    def setUp(self):
        super().setUp()
        self.server = SshServer(os.path.join(self.dir, "sshd"))
        self.server.start()
        self.addCleanup(self.server.stop)
        self.target = f"{self.server.user}@{self.server.host}"

    def ssh(self, command, input=b""):
        return self.server.ssh("-o", "BatchMode=yes", self.target, command, input=input)

    def test_remote_shell_sees_its_own_home_and_reports_the_status(self):
        result = self.ssh("echo ~; echo to-stderr >&2; exit 3")
        self.assertEqual(
            (result.stdout, result.stderr, result.returncode),
            (f"{self.server.remote_home}\n".encode(), b"to-stderr\n", 3))
        self.assertEqual(self.server.argv_log(), [
            ["-o", "BatchMode=yes", self.target, "echo ~; echo to-stderr >&2; exit 3"]])

    def test_written_files_are_named_after_the_whole_value(self):
        cases = [
            ("caddy/conf.d/demo.caddy",
             "mkdir -p ~/caddy/conf.d && cat > ~/caddy/conf.d/demo.caddy",
             b"demo.home.arpa {\n\treverse_proxy localhost:8200\n}"),
            ("my projects/demo;touch pwned/.env",
             "mkdir -p ~/'my projects/demo;touch pwned' && "
             "cat > ~/'my projects/demo;touch pwned/.env'",
             b""),
            ("it's $(touch pwned)",
             "mkdir -p ~ && cat > ~/'it'\\''s $(touch pwned)'",
             b"x\n"),
        ]
        for relative, command, content in cases:
            with self.subTest(relative):
                result = self.ssh(command, input=content)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, b"", b""))
                with open(os.path.join(self.server.remote_home, relative), "rb") as f:
                    self.assertEqual(f.read(), content)

        self.assertEqual([argv[-1] for argv in self.server.argv_log()],
                         [command for _, command, _ in cases])
        # A command that got out of its quotes would have run in the
        # session's folder, the account's own home.
        for folder in (pwd.getpwuid(os.getuid()).pw_dir, self.server.remote_home):
            self.assertNotIn("pwned", os.listdir(folder))


if __name__ == "__main__":
    unittest.main()
