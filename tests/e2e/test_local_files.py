"""A settings file that is no ordinary file, and standard output that cannot
take vesk's text. vesk must neither hang nor crash: it says what went wrong
on standard error (nothing, when the reader of its output has gone) and ends
with status 1. Every run has a timeout, so a hang fails the test."""

import json
import os
import stat
import subprocess

from test_cli import run_error, usage
from test_config import NOTHING_SHOWN, prompts
from test_repos import GiteaTestCase

NO_CONFIG = "no config found \u2014 run 'vesk config' first"
TOO_LARGE = "invalid config: the file is larger than 1 MiB"

# Where standard output goes.
CAPTURED = "captured"
FULL = "/dev/full"            # every write fails with ENOSPC
CLOSED = "closed"             # no descriptor 1 at all
READER_GONE = "reader gone"   # a pipe whose reading end is closed


class LocalFilesTest(GiteaTestCase):
    def setUp(self):
        super().setUp()
        self.settings = os.path.join(self.home, ".vesk.json")
        with open(self.settings) as f:
            self.good_settings = f.read()
        self.fifo = os.path.join(self.home, "fifo")
        self.gitea.add_repo("alice", "demo")

    def run_vesk(self, *args, stdout=CAPTURED, cwd=None):
        """Runs vesk with standard input at its end and standard output as
        named; returns (status, stdout text or "" when not captured, stderr
        text)."""
        preexec = None
        ours = None
        if stdout == CAPTURED:
            target = subprocess.PIPE
        elif stdout == FULL:
            target = ours = os.open("/dev/full", os.O_WRONLY)
        elif stdout == CLOSED:
            target = subprocess.DEVNULL
            preexec = lambda: os.close(1)  # noqa: E731
        else:
            read_end, target = os.pipe()
            os.close(read_end)
            ours = target
        try:
            # Python ignores SIGPIPE itself but gives the child the default
            # back, as a shell would.
            proc = subprocess.run(self.vesk_command(*args), cwd=cwd or self.dir, env=self.env,
                                  input=b"", stdout=target, stderr=subprocess.PIPE,
                                  preexec_fn=preexec, timeout=60)
        finally:
            if ours is not None:
                os.close(ours)
        out = (proc.stdout or b"").decode("utf-8", "surrogateescape")
        err = proc.stderr.decode("utf-8", "surrogateescape")
        self.assertNotIn(self.gitea.token, out + err)
        return proc.returncode, out, err

    def clear_settings(self):
        """Removes whatever is at the settings path and what it leads to."""
        for path in (self.settings, self.fifo):
            if os.path.isdir(path) and not os.path.islink(path):
                os.rmdir(path)
            elif os.path.lexists(path):
                os.remove(path)

    def make_settings(self, kind):
        """Puts at the settings path the thing `kind` names."""
        self.clear_settings()
        if kind == "fifo":
            os.mkfifo(self.settings)
        elif kind == "link to /dev/zero":
            os.symlink("/dev/zero", self.settings)
        elif kind == "link to fifo":
            os.mkfifo(self.fifo)
            os.symlink("fifo", self.settings)
        elif kind == "folder":
            os.mkdir(self.settings)
        elif kind == "huge":
            # Good settings, token and all, then 4 GiB that take no room on
            # the disk.
            with open(self.settings, "w") as f:
                f.write(self.good_settings)
            os.truncate(self.settings, 4 << 30)
        else:
            raise ValueError(kind)

    def test_settings_that_are_no_ordinary_file(self):
        saved = f"Config saved to {self.settings}\n"

        def save_error(path, reason):
            return (f"Error: saving config: writing {path}: {reason}\n"
                    f"{usage('config')}\n")

        # (settings, command, status, stdout, stderr)
        cases = [
            ("fifo", "list", 1, "", run_error(NO_CONFIG, "list")),
            ("link to /dev/zero", "list", 1, "", run_error(NO_CONFIG, "list")),
            ("link to fifo", "list", 1, "", run_error(NO_CONFIG, "list")),
            ("folder", "list", 1, "", run_error(NO_CONFIG, "list")),
            ("huge", "list", 1, "", run_error(TOO_LARGE, "list")),
            # config offers nothing from such a file, and replaces only an
            # ordinary one: a pipe may be how the user feeds it on purpose.
            # (Not tried on a link to a device: as root, a fault would put
            # the settings in place of the device.)
            ("fifo", "config", 1, prompts(NOTHING_SHOWN),
             save_error(self.settings, "not a regular file")),
            ("link to fifo", "config", 1, prompts(NOTHING_SHOWN),
             save_error(self.fifo, "not a regular file")),
            ("folder", "config", 1, prompts(NOTHING_SHOWN),
             save_error(self.settings, "Is a directory")),
            ("huge", "config", 0, prompts(NOTHING_SHOWN) + saved, ""),
        ]
        for kind, command, status, out, err in cases:
            with self.subTest(settings=kind, command=command):
                self.make_settings(kind)
                self.assertEqual(self.run_vesk(command), (status, out, err))
                if kind.endswith("fifo"):  # still there, through the link too
                    self.assertTrue(stat.S_ISFIFO(os.stat(self.settings).st_mode))
                if kind == "huge" and command == "config":
                    self.assertLess(os.path.getsize(self.settings), 1000)
        # Nothing reached the server: each run stopped at the settings.
        self.assertEqual(self.api_log(), [])

    def test_standard_output_that_takes_nothing(self):
        list_out = self.run_vesk("list")
        self.assertEqual(list_out[0], 0, list_out[2])
        self.assertIn("demo", list_out[1])

        def write_error(reason):
            return f"Error: writing to standard output: {reason}\n"

        commands = [["list"], ["completion", "bash"], ["--help"], ["help", "list"],
                    ["config"]]
        outputs = [(FULL, write_error("No space left on device")),
                   (CLOSED, write_error("Bad file descriptor")),
                   # Like `vesk list | head -1` once head has its line.
                   (READER_GONE, "")]
        for args in commands:
            for stdout, err in outputs:
                with self.subTest(args=args, stdout=stdout):
                    self.assertEqual(self.run_vesk(*args, stdout=stdout), (1, "", err))
        # config went on all the same and saved what it had.
        with open(self.settings) as f:
            self.assertEqual(json.load(f)["token"], self.gitea.token)

    def test_a_failing_command_reports_only_its_own_error(self):
        # clone prints its first line, then git finds the folder taken.
        os.mkdir(os.path.join(self.dir, "demo"))
        with open(os.path.join(self.dir, "demo", "keep"), "w") as f:
            f.write("x")
        for stdout in (CAPTURED, FULL, CLOSED, READER_GONE):
            with self.subTest(stdout=stdout):
                status, out, err = self.run_vesk("clone", "demo", stdout=stdout)
                self.assertEqual(status, 1)
                self.assertEqual(out, "Cloning alice/demo...\n" if stdout == CAPTURED else "")
                self.assertEqual(err.count("Error: "), 1, err)
                self.assertNotIn("standard output", err)
