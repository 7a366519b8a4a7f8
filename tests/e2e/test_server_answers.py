"""What a hostile or broken server sends: its text reaches the terminal
escaped, and no answer can make vesk print, hold or wait without bound."""

import json
import os
import subprocess

import harness
from test_repos import EM_DASH, GiteaTestCase

# The most of an answer's body that vesk reads, and of one piece of server
# text that it puts into a message.
BODY_LIMIT = 4 << 20
TEXT_LIMIT = 4096

# What terminals act on: clear the screen, write the clipboard (OSC 52, ended
# by BEL), go back to the line's start, CSI as one C1 character, reverse the
# text that follows.
CLEAR = "\x1b[2J"
CLIPBOARD = "\x1b]52;c;aGk=\x07"


def row(name, visibility, url):
    return f"{name:<30}  {visibility:<8}  {url}\n"


def table(*rows):
    return row("NAME", "PRIVATE", "URL") + row("----", "-------", "---") + "".join(rows)


class ServerAnswersTest(GiteaTestCase):

    def list_url(self):
        return self.gitea.url + "/api/v1/user/repos?limit=50&page=1"

    def run_cases(self, cases):
        """Each case: (label, setup, vesk arguments, status, stdout, stderr
        before any usage text); setup arranges the server's faults."""
        for label, setup, args, status, out, err in cases:
            with self.subTest(label):
                self.gitea.clear_faults()
                setup()
                r = self.vesk(*args)
                self.assertEqual((r.stdout, r.stderr.split("\nUsage:")[0], r.status),
                                 (out, err, status))
                self.assertNotIn(self.gitea.token, r.stdout + r.stderr)

    @harness.also_on_windows
    def test_server_text_reaches_the_terminal_escaped(self):
        base = self.gitea.url + "/alice/"
        hostile_list = json.dumps([
            {"name": "clear" + CLEAR, "private": False,
             "html_url": base + "a\r" + CLIPBOARD, "description": CLEAR},
            {"name": "tab\there", "private": True, "html_url": base + "\u202etxt.exe"},
            {"name": "csi\u009b31m", "html_url": base + "nbsp\u00a0ok"},
            {"name": "café-日本", "html_url": base + "café-日本"},
        ])
        page = "<html>\x1b[31mBad\x07 gateway \udcff\udcfe\r\n</html>\n"
        unknown = ("Unknown API Error: {}\nRequest: '/api/v1/repos/alice/demo' "
                   "with 'GET' method and '{}' body")
        self.run_cases([
            ("names and addresses in the list",
             lambda: self.gitea.set_fault("/user/repos$", status=200, body=hostile_list),
             ["list"], 0, table(
                 row(r"clear\x1b[2J", "public", base + r"a\r\x1b]52;c;aGk=\a"),
                 row(r"tab\there", "private", base + r"\u202etxt.exe"),
                 row(r"csi\u009b31m", "public", base + "nbsp\u00a0ok"),
                 row("café-日本", "public", base + "café-日本")), ""),
            ("error message",
             lambda: self.gitea.set_fault(
                 "/repos/alice/demo$", status=404,
                 body=json.dumps({"message": "gone" + CLEAR + "\rfake\u202e\u0085"})),
             ["clone", "demo"], 1, "",
             r"Error: repo alice/demo not found: gone\x1b[2J\rfake\u202e\u0085"),
            # ASCII only: how the bytes above it are read differs between
            # the HTTP libraries, though none of them acts on a terminal.
            ("reason phrase",
             lambda: self.gitea.set_fault("/repos/alice/demo$", status=500, body="null",
                                          reason="Kaboom" + CLEAR + "\r\x7f"),
             ["clone", "demo"], 1, "",
             r"Error: repo alice/demo not found: 500 Kaboom\x1b[2J\r\x7f: null"),
            # Line breaks of a page stay; everything else that acts is escaped.
            ("error page",
             lambda: self.gitea.set_fault("/repos/alice/demo$", status=502, body=page,
                                          content_type="text/html"),
             ["clone", "demo"], 1, "",
             "Error: repo alice/demo not found: " + unknown.format(
                 502, "<html>\\x1b[31mBad\\a gateway \\xff\\xfe\r\n</html>\n")),
            ("version",
             lambda: self.gitea.set_fault("/version$", version="1.22" + CLIPBOARD),
             ["list"], 1, "", r"Error: connecting to Gitea: unknown version: 1.22\x1b]52;c;aGk=\a"),
        ])

    def test_progress_lines_show_the_servers_address_escaped(self):
        repo = self.gitea.add_repo("alice", "demo", with_readme=False)
        shown = self.gitea.url + "/alice/demo" + CLEAR + "\u202e"
        self.gitea.set_fault("/user/repos$", method="POST", status=201, body=json.dumps(
            dict(repo, html_url=shown)))
        r = self.vesk("init", "demo")
        self.assertEqual(r.status, 0, r.stderr)
        escaped = self.gitea.url + r"/alice/demo\x1b[2J\u202e"
        self.assertLinesInOrder(r.stdout, [
            "Created Gitea repo: " + escaped, "",
            f"Done! cd demo  {EM_DASH} your repo is live at {escaped}"])
        self.assertNotIn("\x1b", r.stdout + r.stderr)
        self.assertNotIn(self.gitea.token, r.stdout + r.stderr)

    @harness.also_on_windows
    def test_answers_are_bounded(self):
        too_large = 'Get "{}": answer body larger than 4 MiB'
        long_message = "m" * 100_000
        # Far past the body limit: read up to it, shown up to the text limit.
        page_head = "<html>"
        page_shown = page_head + "x" * (TEXT_LIMIT - len(page_head))
        many = json.dumps([{"name": f"r{i}", "html_url": f"https://h/r{i}"} for i in range(60)])
        self.run_cases([
            ("endless body",
             lambda: self.gitea.set_stream_fault("/user/repos$", '{"name":"x"},', body="["),
             ["list"], 1, "", "Error: listing repos: " + too_large.format(self.list_url())),
            ("body just over the limit",
             lambda: self.gitea.set_stream_fault("/version$", " ", count=BODY_LIMIT - 1,
                                                 body='{"version":"1.22.0"}'),
             ["list"], 1, "", "Error: connecting to Gitea: " + too_large.format(
                 self.gitea.url + "/api/v1/version")),
            ("50 MB error page",
             lambda: self.gitea.set_stream_fault("/user/repos$", "x" * 1000, count=50_000,
                                                 body=page_head, status=502,
                                                 content_type="text/html"),
             ["list"], 1, "",
             "Error: listing repos: Unknown API Error: 502\nRequest: '/api/v1/user/repos' "
             f"with 'GET' method and '{page_shown} ... "
             f"[more than {BODY_LIMIT - TEXT_LIMIT} bytes left out]' body"),
            ("long message",
             lambda: self.gitea.set_fault("/user/repos$", status=500,
                                          body=json.dumps({"message": long_message})),
             ["list"], 1, "", "Error: listing repos: " + "m" * TEXT_LIMIT
             + f" ... [{len(long_message) - TEXT_LIMIT} bytes left out]"),
            ("page size ignored",
             lambda: self.gitea.set_fault("/user/repos$", status=200, body=many),
             ["list"], 0, table(*(row(f"r{i}", "public", f"https://h/r{i}")
                                  for i in range(50))), ""),
            # A million rows that fit under the body limit: 50 are read.
            ("a million rows",
             lambda: self.gitea.set_stream_fault("/user/repos$", "{},", count=999_999,
                                                 body="[", tail="{}]"),
             ["list"], 0, table(*[row("", "public", "")] * 50), ""),
            # Slow but moving: waited for, as the stall limit allows.
            ("trickle",
             lambda: self.gitea.set_stream_fault("/user/repos$", " ", count=4, body="[",
                                                 tail="]", interval=0.5),
             ["list"], 0, "No repos found.\n", ""),
        ])

    def test_memory_stays_bounded_by_the_body_limit(self):
        """Peak resident size of `vesk list` against a body without end,
        over that of a run against an ordinary answer: no more than the body
        limit and a small constant."""
        # A sanitizer build keeps freed memory aside to catch late uses,
        # which would count every allocation ever made; it is told not to.
        env = dict(self.env, ASAN_OPTIONS=":".join(
            filter(None, [self.env.get("ASAN_OPTIONS"), "quarantine_size_mb=0"])))

        def peak_kib():
            proc = subprocess.Popen(self.vesk_command("list"), cwd=self.dir, env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(status)
            return proc.returncode, usage.ru_maxrss  # KiB on Linux

        status, ordinary = peak_kib()
        self.assertEqual(status, 0)
        self.gitea.set_stream_fault("/user/repos$", " " * 1000, body="[")
        status, endless = peak_kib()
        self.assertEqual(status, 1)
        grown = endless - ordinary
        print(f"\n  vesk list peak resident size: {ordinary} KiB for an ordinary answer, "
              f"{endless} KiB for an endless one (+{grown} KiB; body limit "
              f"{BODY_LIMIT // 1024} KiB)")
        self.assertLess(grown, BODY_LIMIT // 1024 + 1024)
