"""`vesk config` and the settings file, as a user meets them."""

import os
import resource
import signal
import stat
import subprocess
import time
import unittest

import harness
from harness import Completed, VeskTestCase
from test_cli import run_error, usage

LABELS = [
    "Gitea URL",
    "Username",
    "API Token",
    "SSH host (e.g. server)",
    "SSH user",
    "Projects dir on host",
    "Homelab repo dir on host",
    "Proxy host for Caddy (IP/hostname VPS uses to reach server)",
    "Caddy conf.d dir",
    "Caddy reload command",
    "Base domain",
    "Port range start",
]
# Printed before the question with that index.
SECTIONS = {3: "\n--- Homelab / server ---\n",
            8: "\n--- Caddy ---\n",
            11: "\n--- Port assignment ---\n"}


def question(i, shown):
    return f"{SECTIONS.get(i, '')}{LABELS[i]} [{shown}]: "


def prompts(shown):
    """All twelve questions, each showing the given text in its brackets."""
    return "".join(question(i, s) for i, s in enumerate(shown))


NOTHING_SHOWN = ["", "", "****"] + [""] * 9

DEFAULTS_FILE = """\
{
  "url": "",
  "token": "",
  "username": "",
  "ssh_host": "",
  "ssh_user": "",
  "projects_dir": "~/projects",
  "homelab_dir": "~/homelab",
  "proxy_host": "",
  "caddy_conf_dir": "~/caddy/conf.d",
  "caddy_reload_cmd": "sudo caddy reload",
  "domain": "home.arpa",
  "port_range_start": 8200
}"""

ANSWERS = [
    "https://git.example.com",
    "alice",
    "abcd1234efgh",
    "lab.lan",
    "  bob  ",
    "/srv/projects",
    "",
    "10.0.0.2",
    "",
    "sudo systemctl reload caddy && echo <ok>",
    "example.org",
    "8300abc",
]

# What the questions show while ANSWERS are typed from scratch: the proxy
# host offers the ssh host just answered.
ANSWERING_SHOWN = NOTHING_SHOWN[:7] + ["lab.lan"] + NOTHING_SHOWN[8:]

ANSWERED_FILE = r"""{
  "url": "https://git.example.com",
  "token": "abcd1234efgh",
  "username": "alice",
  "ssh_host": "lab.lan",
  "ssh_user": "bob",
  "projects_dir": "/srv/projects",
  "homelab_dir": "~/homelab",
  "proxy_host": "10.0.0.2",
  "caddy_conf_dir": "~/caddy/conf.d",
  "caddy_reload_cmd": "sudo systemctl reload caddy \u0026\u0026 echo \u003cok\u003e",
  "domain": "example.org",
  "port_range_start": 8300
}"""

# What the questions show once ANSWERED_FILE is saved.
ANSWERED_SHOWN = [
    "https://git.example.com", "alice", "abcd****", "lab.lan", "bob",
    "/srv/projects", "~/homelab", "10.0.0.2", "~/caddy/conf.d",
    "sudo systemctl reload caddy && echo <ok>", "example.org", "8300",
]

INCOMPLETE = "incomplete config \u2014 run 'vesk config' to fill in missing fields"
NO_CONFIG = "no config found \u2014 run 'vesk config' first"


class ConfigTestCase(VeskTestCase):
    def setUp(self):
        super().setUp()
        self.path = os.path.join(self.home, ".vesk.json")

    def saved(self):
        return f"Config saved to {self.shown_in_home('.vesk.json')}\n"

    def write_config(self, text):
        with open(self.path, "w", encoding="utf-8") as f:
            f.write(text)

    def read_config(self):
        with open(self.path, encoding="utf-8") as f:
            return f.read()

    def assertPrivate(self, path):
        # Windows keeps others out of a profile folder with its access list;
        # Wine maps no file modes to one.
        if not harness.WINE:
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)


@harness.also_on_windows
class ConfigCommandTest(ConfigTestCase):
    def test_first_run_at_end_of_input_takes_the_defaults(self):
        self.assertRun(self.vesk("list"), 1, err=run_error(NO_CONFIG, "list"))

        self.assertRun(self.vesk("config"), 0,
                       out=prompts(NOTHING_SHOWN) + self.saved())
        self.assertEqual(self.read_config(), DEFAULTS_FILE)
        self.assertPrivate(self.path)

        self.assertRun(self.vesk("list"), 1, err=run_error(INCOMPLETE, "list"))

    def test_piped_answers_are_saved_and_enter_keeps_them(self):
        stdin = "".join(a + "\n" for a in ANSWERS).encode()
        self.assertRun(self.vesk("config", stdin=stdin), 0,
                       out=prompts(ANSWERING_SHOWN) + self.saved())
        self.assertEqual(self.read_config(), ANSWERED_FILE)

        # The token is shown masked, never whole.
        self.assertRun(self.vesk("config", stdin=b"\n" * 12), 0,
                       out=prompts(ANSWERED_SHOWN) + self.saved())
        self.assertEqual(self.read_config(), ANSWERED_FILE)

    def test_enter_fills_empty_fields_and_drops_unknown_keys(self):
        self.write_config('{"URL": "https://g", "token": "tok", "username": "u", '
                          '"ssh_host": "lab", "port_range_start": -5, '
                          '"theme": "dark"}')
        os.chmod(self.path, 0o644)
        shown = ["https://g", "u", "****", "lab", "", "", "", "lab", "", "", "", "-5"]
        self.assertRun(self.vesk("config", stdin=b"\n" * 12), 0,
                       out=prompts(shown) + self.saved())
        self.assertEqual(self.read_config(), """\
{
  "url": "https://g",
  "token": "tok",
  "username": "u",
  "ssh_host": "lab",
  "ssh_user": "",
  "projects_dir": "~/projects",
  "homelab_dir": "~/homelab",
  "proxy_host": "lab",
  "caddy_conf_dir": "~/caddy/conf.d",
  "caddy_reload_cmd": "sudo caddy reload",
  "domain": "home.arpa",
  "port_range_start": -5
}""")
        self.assertPrivate(self.path)

    def test_linked_file_keeps_its_link(self):
        # Settings kept with other dotfiles and linked into the home folder:
        # the file behind the link gets the answers, the link stays.
        kept = os.path.join(self.dir, "dotfiles", "vesk.json")
        os.makedirs(os.path.dirname(kept))
        with open(kept, "w") as f:
            f.write("{}")
        os.symlink(kept, self.path)
        stdin = "".join(a + "\n" for a in ANSWERS).encode()
        self.assertRun(self.vesk("config", stdin=stdin), 0,
                       out=prompts(ANSWERING_SHOWN) + self.saved())
        self.assertEqual(os.readlink(self.path), kept)
        with open(kept, encoding="utf-8") as f:
            self.assertEqual(f.read(), ANSWERED_FILE)
        self.assertEqual(sorted(os.listdir(os.path.dirname(kept))), ["vesk.json"])

    def test_unusable_file_offers_nothing(self):
        for text in ['{"url": "https://g", "username": "u", "ssh_host": "lab"}',
                     '{"url": "https://g", "token": "tok", "username": "u",',
                     '{"url": "https://g", "token": "tok", "username": "u", '
                     '"port_range_start": "8200"}']:
            with self.subTest(text=text):
                self.write_config(text)
                self.assertRun(self.vesk("config"), 0,
                               out=prompts(NOTHING_SHOWN) + self.saved())
                self.assertEqual(self.read_config(), DEFAULTS_FILE)


class SaveFailureTest(ConfigTestCase):
    """A save that cannot complete leaves the previous file as it was.

    Tests run as root, where folder permissions stop nothing; a limit on the
    size of written files plays the full disk (the write fails) or the crash
    (the kernel kills vesk with SIGXFSZ) half-way through the file.
    """

    PREVIOUS = ANSWERED_FILE.replace("alice", "carol")

    def setUp(self):
        super().setUp()
        self.write_config(self.PREVIOUS)
        os.chmod(self.path, 0o600)

    def vesk_with_size_limit(self, xfsz):
        def limit():
            signal.signal(signal.SIGXFSZ, xfsz)
            resource.setrlimit(resource.RLIMIT_FSIZE, (64, 64))

        proc = subprocess.run([harness.VESK, "config"], cwd=self.dir, env=self.env,
                              input=b"", capture_output=True, timeout=60,
                              preexec_fn=limit)
        return Completed(proc.returncode, proc.stdout, proc.stderr)

    def assertUnchanged(self):
        self.assertEqual(self.read_config(), self.PREVIOUS)
        self.assertPrivate(self.path)

    def test_failed_write_is_reported(self):
        result = self.vesk_with_size_limit(signal.SIG_IGN)
        self.assertRun(result, 1, out=prompts(ANSWERED_SHOWN[:1] + ["carol"]
                                              + ANSWERED_SHOWN[2:]),
                       err=f"Error: saving config: writing {self.path}: "
                           f"File too large\n{usage('config')}\n")
        self.assertUnchanged()
        self.assertEqual(os.listdir(self.home), [".vesk.json"])

    def test_killed_while_writing(self):
        result = self.vesk_with_size_limit(signal.SIG_DFL)
        self.assertEqual(result.status, -signal.SIGXFSZ, result.stderr)
        self.assertUnchanged()


@harness.also_on_windows
class TerminalTest(ConfigTestCase):
    """One run at a real terminal: each question must be on the screen
    before vesk waits for its answer, and typed answers arrive one by one."""

    TIMEOUT = 10

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                              env=self.tmux_env, capture_output=True, text=True,
                              check=True)

    @staticmethod
    def as_shown(text):
        """`text` as a terminal screen holds it: no blanks at line ends."""
        return "\n".join(line.rstrip() for line in text.split("\n")).rstrip("\n")

    def screen(self):
        # Once vesk has ended, tmux notes it below its output; the history
        # (-S -) is included as that note may scroll the first line away.
        lines = self.tmux("capture-pane", "-p", "-S", "-", "-t", "vesk").stdout.split("\n")
        lines = [line for line in lines if not line.startswith("Pane is dead")]
        return self.as_shown("\n".join(lines))

    def wait_for_screen_end(self, text):
        deadline = time.monotonic() + self.TIMEOUT
        while not self.screen().endswith(self.as_shown(text)):
            if time.monotonic() > deadline:
                self.fail(f"never saw {text!r}; screen:\n{self.screen()}")
            time.sleep(0.02)

    def test_questions_at_a_terminal(self):
        self.socket = f"vesk-e2e-{os.getpid()}"
        self.tmux_env = dict(self.env, TERM="xterm")
        self.tmux("new-session", "-d", "-s", "vesk", "-x", "500", "-y", "50",
                  "-c", self.dir, *self.vesk_command("config"),
                  ";", "set-option", "-t", "vesk", "remain-on-exit", "on")
        self.addCleanup(subprocess.run,
                        ["tmux", "-L", self.socket, "kill-server"],
                        env=self.tmux_env, capture_output=True)

        transcript = ""
        for i, answer in enumerate(ANSWERS):
            transcript += question(i, ANSWERING_SHOWN[i])
            self.wait_for_screen_end(transcript)
            if answer:
                self.tmux("send-keys", "-t", "vesk", "-l", answer)
            self.tmux("send-keys", "-t", "vesk", "Enter")
            transcript += answer + "\n"
        transcript += self.saved()
        self.wait_for_screen_end(transcript)

        self.assertEqual(self.screen(), self.as_shown(transcript))
        self.assertEqual(self.read_config(), ANSWERED_FILE)


if __name__ == "__main__":
    unittest.main()
