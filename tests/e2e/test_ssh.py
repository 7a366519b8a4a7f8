"""The ssh path to the home-lab server: vesk newproject through a real sshd
and a real login shell, with values that shell would read as syntax.

vesk quotes every value it puts into a remote command text; the login shell
on the "server" must turn each text back into exactly the given name, and
nothing in a value may run there. What arrives is read from the server's
files. The exact command texts, and a failing remote command, are checked
in test_newproject.py.
"""

import os
import pwd
import unittest

import harness
import test_newproject as np


class HostileNamesTest(np.NewProjectTestCase):

    any_repo_name = True

    def test_quotes_and_substitutions_arrive_as_one_name(self):
        # The same sandbox for every case: each run finds the services of the
        # runs before it and takes the next port.
        names = [
            "it's $(touch pwned)",
            "a`touch pwned`b",
            'x"; touch pwned; "y',
            "$HOME & touch pwned",
        ]
        account_pwned = os.path.join(pwd.getpwuid(os.getuid()).pw_dir, "pwned")
        pwned_before = np.file_state(account_pwned)
        # Caddy would read blanks and quotes in the snippet's first line as
        # site addresses of its own; what it makes of them is no matter here.
        projects = "~/it's projects"
        self.sb.write_config(caddy_reload_cmd="true", projects_dir=projects)
        for count, name in enumerate(names):
            with self.subTest(name):
                port = self.sb.port_start + count
                r = self.newproject(name, "-t", "go")
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(np.files_under(self.sb.remote_path("it's projects", name)),
                                 np.starter_files(name, "go"))
                self.assertEqual(
                    np.files_under(self.sb.remote_path("homelab", "services", name)),
                    {"docker-compose.yml": np.compose_file(name, "go", port,
                                                           projects=projects),
                     ".env.example": np.env_example(name, "go")})
                self.assertEqual(self.remote_file("caddy", "conf.d", name + ".caddy"),
                                 np.caddy_snippet(name, port))

        self.assertEqual(sorted(os.listdir(self.sb.remote_path("caddy", "conf.d"))),
                         sorted(name + ".caddy" for name in names))
        # A command that got out of its quotes would have run in the
        # session's folder, the account's own home, or below the sandbox.
        self.assertEqual(np.file_state(account_pwned), pwned_before)
        for _, dirs, files in os.walk(self.sb.root):
            self.assertNotIn("pwned", dirs + files)


if __name__ == "__main__":
    unittest.main()
