"""vesk commit, push, pull and status against real git repositories."""

import os

import harness


def usage(command, flags=""):
    return (f"Usage:\n  vesk {command} [flags]\n\nFlags:\n"
            f"{flags}  -h, --help   help for {command}\n\n")


class GitCommandsTest(harness.VeskTestCase):

    def setUp(self):
        super().setUp()
        # A bare repository as origin and a working copy with one commit on
        # main, already pushed.
        self.origin = os.path.join(self.dir, "origin.git")
        self.work = os.path.join(self.dir, "work")
        self.run_tool("git", "init", "-q", "--bare", "-b", "main", self.origin)
        self.run_tool("git", "init", "-q", "-b", "main", self.work)
        self.git("remote", "add", "origin", self.origin)
        self.write("readme.txt", "first\n")
        self.git("add", "-A")
        self.git("commit", "-q", "-m", "first")
        self.git("push", "-q", "origin", "main")

    def git(self, *args, cwd=None):
        return self.run_tool("git", *args, cwd=cwd or self.work).stdout

    def write(self, name, text, folder=None):
        with open(os.path.join(folder or self.work, name), "w") as f:
            f.write(text)

    def test_commit_stages_every_change(self):
        self.write("readme.txt", "second\n")
        self.write("new.txt", "new\n")
        # Quotes, a dash and blanks reach git untouched: no shell in between.
        message = 'fix: "quoted" \u2014 $HOME; done'
        result = self.vesk("commit", "-m", message, cwd=self.work)
        self.assertEqual((result.status, result.stderr), (0, ""))
        self.assertEqual(self.git("log", "-1", "--format=%s"), message + "\n")
        self.assertEqual(self.git("show", "--name-only", "--format=", "HEAD"),
                         "new.txt\nreadme.txt\n")
        self.assertEqual(self.git("status", "--porcelain"), "")

    def test_commit_with_empty_message_runs_no_git(self):
        self.write("new.txt", "new\n")
        result = self.vesk("commit", "-m", "", cwd=self.work)
        self.assertEqual((result.status, result.stdout), (1, ""))
        self.assertTrue(result.stderr.startswith(
            'Error: commit message required \u2014 use -m "your message"\nUsage:\n'),
            result.stderr)
        self.assertEqual(self.git("status", "--porcelain"), "?? new.txt\n")

    def test_commit_with_nothing_to_commit_reports_the_git_step(self):
        result = self.vesk("commit", "-m", "empty", cwd=self.work)
        self.assertEqual(result.status, 1)
        self.assertTrue(result.stderr.startswith(
            "Error: git commit -m empty: exit status 1\nUsage:\n"), result.stderr)

    def test_push_sends_the_current_branch_and_tracks_it(self):
        self.git("checkout", "-q", "-b", "feature/x")
        self.write("new.txt", "new\n")
        self.git("add", "-A")
        self.git("commit", "-q", "-m", "on feature")
        result = self.vesk("push", cwd=self.work)
        self.assertEqual(result.status, 0, result.stderr)
        self.assertEqual(self.git("rev-parse", "refs/heads/feature/x", cwd=self.origin),
                         self.git("rev-parse", "HEAD"))
        self.assertEqual(self.git("rev-parse", "--abbrev-ref", "feature/x@{upstream}"),
                         "origin/feature/x\n")

    def test_pull_brings_a_commit_made_elsewhere(self):
        other = os.path.join(self.dir, "other")
        self.run_tool("git", "clone", "-q", self.origin, other)
        self.write("theirs.txt", "theirs\n", folder=other)
        self.git("add", "-A", cwd=other)
        self.git("commit", "-q", "-m", "theirs", cwd=other)
        self.git("push", "-q", "origin", "main", cwd=other)

        result = self.vesk("pull", cwd=self.work)
        self.assertEqual(result.status, 0, result.stderr)
        self.assertEqual(self.git("rev-parse", "HEAD"),
                         self.git("rev-parse", "HEAD", cwd=other))
        self.assertTrue(os.path.exists(os.path.join(self.work, "theirs.txt")))

    def test_status_shows_gits_own_report(self):
        self.write("new.txt", "new\n")
        result = self.vesk("status", cwd=self.work)
        self.assertEqual((result.status, result.stderr), (0, ""))
        self.assertIn("On branch main\n", result.stdout)
        self.assertIn("new.txt", result.stdout)

    def test_push_and_pull_outside_a_working_copy_fall_back_to_main(self):
        outside = os.path.join(self.dir, "outside")
        os.makedirs(outside)
        # The branch that cannot be read costs no message of its own: the
        # only complaint is git's for the step that failed.
        cases = [
            (["push"], "Error: git push -u origin main: exit status 128\n"),
            (["pull"], "Error: git pull origin main: exit status 128\n"),
        ]
        for args, error in cases:
            with self.subTest(args=args):
                result = self.vesk(*args, cwd=outside)
                ours = error + usage(args[0])
                self.assertEqual((result.status, result.stdout), (1, ""))
                self.assertTrue(result.stderr.endswith(ours), result.stderr)
                theirs = result.stderr[:-len(ours)]
                self.assertTrue(theirs.startswith("fatal: not a git repository"), theirs)
                self.assertEqual(theirs.count("fatal:"), 1, theirs)

    def test_status_outside_a_working_copy_exact(self):
        outside = os.path.join(self.dir, "outside")
        os.makedirs(outside)
        result = self.vesk("status", cwd=outside)
        self.assertRun(
            result, 1, "",
            "fatal: not a git repository (or any of the parent directories): .git\n"
            "Error: git status: exit status 128\n" + usage("status"))

    def test_git_missing_from_path(self):
        empty = os.path.join(self.dir, "empty-bin")
        os.makedirs(empty)
        self.write("new.txt", "new\n")
        not_found = ': exec: "git": executable file not found in $PATH\n'
        cases = [
            (["push"], "Error: git push -u origin main" + not_found),
            (["pull"], "Error: git pull origin main" + not_found),
            (["commit", "-m", "msg"], "Error: git add -A" + not_found),
        ]
        for args, first_line in cases:
            with self.subTest(args=args):
                result = self.vesk(*args, cwd=self.work, env={"PATH": empty})
                self.assertEqual((result.status, result.stdout), (1, ""))
                self.assertEqual(result.stderr.splitlines(keepends=True)[0], first_line)
        result = self.vesk("status", cwd=self.work, env={"PATH": empty})
        self.assertRun(result, 1, "", "Error: git status" + not_found + usage("status"))
        self.assertEqual(self.git("status", "--porcelain"), "?? new.txt\n")
