"""Shell completion: the answers of the request command that the scripts
call, and the generated scripts loaded into real shells and driven without a
person, asserting what a user would be offered."""

import json
import os
import re
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

import harness
from test_cli import COMMANDS

# "  clone       Clone a Gitea repo ..." -> "clone\tClone a Gitea repo ..."
ROOT_CANDIDATES = "".join(
    re.sub(r"^  (\S+) +", r"\1\t", line) + "\n" for line in COMMANDS.splitlines())
ROOT_NAMES = "".join(line.split("\t")[0] + "\n" for line in ROOT_CANDIDATES.splitlines())
NEWPROJECT = ("newproject\tFull project scaffold: local + Gitea + server clone + "
              "homelab service + Caddy subdomain\n")
NEWPROJECT_FLAGS = ["--deploy", "--desc", "-d", "--dry-run", "--help", "-h", "--private", "-p", "--type", "-t"]


def closing(names):
    return f"Completion ended with directive: {names}\n"


class CompleteRequestTest(harness.VeskTestCase):
    """What `vesk __complete` answers, byte for byte on both streams."""

    @harness.also_on_windows
    def test_answers(self):
        co = "".join(line + "\n" for line in ROOT_CANDIDATES.splitlines()
                     if line.startswith("co"))
        cases = [
            (["__complete", ""], ROOT_CANDIDATES + ":4\n", closing("NoFileComp")),
            (["__completeNoDesc", ""], ROOT_NAMES + ":4\n", closing("NoFileComp")),
            (["__complete", "co"], co + ":4\n", closing("NoFileComp")),
            # A flag value: the program has none to offer, the shell decides.
            (["__complete", "newproject", "-t", ""], ":0\n", closing("Default")),
            # The required flag is offered before anything else is typed.
            (["__complete", "commit", ""],
             "--message\tCommit message\n-m\tCommit message\n:0\n", closing("Default")),
            (["__complete", "newproject", "--t"],
             "--type\tStack type: node, python, go, static (required)\n:4\n",
             closing("NoFileComp")),
            (["__complete", "-"], "--help\thelp for vesk\n-h\thelp for vesk\n:4\n",
             closing("NoFileComp")),
            (["__complete", "help", "n"], NEWPROJECT + ":4\n", closing("NoFileComp")),
            (["__complete", "nosuch", ""], ":0\n",
             "[Debug] [Error] Unable to find a command for arguments: [nosuch]\n"
             + closing("Default")),
            # A project's name: nothing cheap to offer, and no file fits.
            (["__complete", "remove", ""], ":4\n", closing("NoFileComp")),
            (["__complete", "doctor", ""], ":4\n", closing("NoFileComp")),
            (["__complete", "remove", "--r"], "--repo\tAlso delete the Gitea repo\n:4\n",
             closing("NoFileComp")),
            # deploy's names are folders on the server, which a TAB does not
            # ask for; the local files are no names at all.
            (["__complete", "deploy", ""], ":4\n", closing("NoFileComp")),
            (["__complete", "deploy", "--ti"],
             "--timeout\tHow long to wait for the service to answer (90s, 2m, 1m30s, 1h)\n"
             ":4\n", closing("NoFileComp")),
            # The shell subcommands take no words; not even file names fit.
            (["__complete", "completion", "bash", "x", ""], ":4\n", closing("NoFileComp")),
            (["__complete", "completion", "bash", "x"], ":4\n", closing("NoFileComp")),
        ]
        for args, out, err in cases:
            with self.subTest(args=args):
                self.assertRun(self.vesk(*args), 0, out=out, err=err)

    @harness.also_on_windows
    def test_no_words_is_a_run_error(self):
        self.assertRun(self.vesk("__complete"), 1, err=(
            "Error: requires at least 1 arg(s), only received 0\n"
            "Usage:\n  vesk __complete [command-line]\n\n"
            "Flags:\n  -h, --help   help for __complete\n\n"))

    def test_errors_are_appended_to_the_debug_file(self):
        path = os.path.join(self.dir, "debug.log")
        line = "[Debug] [Error] Unable to find a command for arguments: [nosuch]\n"
        for _ in range(2):
            self.assertRun(self.vesk("__complete", "nosuch", "", env={
                "BASH_COMP_DEBUG_FILE": path}), 0, out=":0\n", err=line + closing("Default"))
        with open(path) as f:
            self.assertEqual(f.read(), line * 2)
        umask = os.umask(0)
        os.umask(umask)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o644 & ~umask)


class ScriptTextTest(harness.VeskTestCase):
    """What every script must contain, whichever shell it is for."""

    def test_scripts_name_the_program_and_the_request(self):
        registration = {
            "bash": "complete -F __vesk_complete vesk",
            "zsh": "compdef _vesk vesk",
            "fish": "complete -c vesk -f",
            "powershell": "Register-ArgumentCompleter -Native -CommandName 'vesk'",
        }
        for shell, registers in registration.items():
            for flags, request in (([], "__complete"), (["--no-descriptions"], "__completeNoDesc")):
                with self.subTest(shell=shell, flags=flags):
                    result = self.vesk("completion", shell, *flags)
                    self.assertEqual((result.status, result.stderr), (0, ""))
                    self.assertIn(registers, result.stdout)
                    self.assertRegex(result.stdout, rf"\W{request}\W")
                    other = "__completeNoDesc" if request == "__complete" else "__complete\\W"
                    self.assertNotRegex(result.stdout, other)
                    self.assertNotIn("@@", result.stdout)


# A stand-in for vesk: logs the words it was run with, one line a run, and
# answers what the test wrote into its answer file. It drives the directive
# bits that vesk's own commands never set.
STUB = """#!/bin/sh
for word in "$@"; do printf '[%s]' "$word"; done >>'{log}'
echo >>'{log}'
cat '{answer}'
"""


class ShellTestCase(harness.VeskTestCase):
    """A folder with a few files to complete, vesk on PATH as `vesk`, and a
    stand-in vesk that logs and answers what it is told."""

    shell = None

    def setUp(self):
        super().setUp()
        self.program = self.find_program()
        self.bin = os.path.join(self.dir, "bin")
        os.makedirs(self.bin)
        os.symlink(harness.VESK, os.path.join(self.bin, "vesk"))
        self.env["PATH"] = self.bin + os.pathsep + self.env.get("PATH", "")

        self.files = os.path.join(self.dir, "files")
        os.makedirs(os.path.join(self.files, "docs", "inner"))
        for name in ("main.go", "notes.txt", "readme.md"):
            open(os.path.join(self.files, name), "w").close()

        self.stub_log = os.path.join(self.dir, "stub.log")
        self.stub_answer = os.path.join(self.dir, "stub.answer")
        stub_bin = os.path.join(self.home, "bin")
        os.makedirs(stub_bin)
        self.stub = os.path.join(stub_bin, "vesk")
        with open(self.stub, "w") as f:
            f.write(STUB.format(log=self.stub_log, answer=self.stub_answer))
        os.chmod(self.stub, 0o755)

    def find_program(self):
        """The shell's program."""
        program = shutil.which(self.shell)
        if program is None:
            self.fail(f"{self.shell} is not installed (scripts/install-deps installs it)")
        return program

    def script(self, *flags):
        result = self.vesk("completion", self.shell, *flags)
        self.assertEqual(result.status, 0, result.stderr)
        path = os.path.join(self.dir, f"vesk-{self.shell}{''.join(flags)}")
        with open(path, "w") as f:
            f.write(result.stdout)
        return path

    def answer(self, text):
        with open(self.stub_answer, "w") as f:
            f.write(text)
        open(self.stub_log, "w").close()

    def stub_runs(self):
        with open(self.stub_log) as f:
            return f.read().splitlines()

    def stub_on_path(self):
        """Puts the stand-in first on PATH, as `vesk`."""
        self.env["PATH"] = os.path.dirname(self.stub) + os.pathsep + self.env["PATH"]


# Calls the function that the script registered for vesk the way bash does on
# TAB, then prints COMPREPLY one entry a line and the options the script set.
# compopt works only while readline runs a completion, so a stand-in records
# what the script asks of it.
BASH_DRIVER = r"""
compopt() {
    while (( $# )); do
        case $1 in -o) options+=("$2"); shift 2 ;; *) shift ;; esac
    done
}
options=()
if [[ $1 == with ]]; then
    source /usr/share/bash-completion/bash_completion
    declare -F _init_completion >/dev/null || { echo "bash-completion did not load"; exit 3; }
fi
source "$2"
registered=$(complete -p vesk) || exit 3
function=${registered#*-F }
function=${function%% *}
COMP_LINE=$3
COMP_POINT=${#COMP_LINE}
shift 3
COMP_WORDS=("$@")
COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
"$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
(( ${#COMPREPLY[@]} == 0 )) || printf '%s\n' "${COMPREPLY[@]}"
echo "options: ${options[*]}"
"""

BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"


def bash_words(line):
    """COMP_WORDS as bash splits the line: at blanks, and around "=" and ":"
    (two of COMP_WORDBREAKS), which become words of their own."""
    words = re.findall(r"[=:]+|[^\s=:]+", line)
    if not line or line[-1].isspace():
        words.append("")
    return words


class BashTest(ShellTestCase):
    shell = "bash"

    def setUp(self):
        super().setUp()
        self.driver = os.path.join(self.dir, "driver.bash")
        with open(self.driver, "w") as f:
            f.write(BASH_DRIVER)
        self.modes = ["without"]
        if os.path.exists(BASH_COMPLETION):
            self.modes.append("with")
        self.script_path = self.script()

    def complete(self, mode, line, env=None):
        """(COMPREPLY, options) for the line, with the cursor at its end."""
        full_env = dict(self.env, **(env or {}))
        proc = subprocess.run(
            ["bash", "--norc", "--noprofile", self.driver, mode, self.script_path,
             line, *bash_words(line)],
            cwd=self.files, env=full_env, capture_output=True, text=True, timeout=30)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""), proc.stdout)
        *reply, options = proc.stdout.splitlines()
        return reply, options.removeprefix("options:").split()

    def test_what_vesk_offers(self):
        cases = [
            ("vesk co", ["commit", "completion", "config", "connect"], []),
            ("vesk newproject -", NEWPROJECT_FLAGS, []),
            ("vesk help n", ["newproject"], []),
            ("vesk commit ", ["--message", "-m"], []),
            # No value to offer for a flag: bash falls back to file names.
            ("vesk newproject demo -t ", [], ["default"]),
            ("vesk newproject --type=", [], ["default"]),
            # Nothing fits here, not even a file name.
            ("vesk completion bash ", [], []),
            ("vesk remove ", [], []),
            ("vesk r", ["remove"], []),
            ("vesk d", ["deploy", "doctor"], []),
            ("vesk doctor ", [], []),
        ]
        for mode in self.modes:
            for line, reply, options in cases:
                with self.subTest(mode=mode, line=line):
                    self.assertEqual(self.complete(mode, line), (reply, options))

    def test_directives(self):
        self.stub_on_path()
        cases = [
            # answer, line, COMPREPLY, options; sorted() where bash sorts anyway
            ("prefix\tdescription\n:2\n", "vesk x pre", ["prefix"], ["nospace"]),
            ("zeta\nalpha\n:32\n", "vesk x ", ["zeta", "alpha"], ["nosort"]),
            ("one\ntwo\n:1\n", "vesk x ", [], []),
            # Candidates that do not fit the word are not offered.
            ("one\ntwo\n:0\n", "vesk x t", ["two"], []),
            ("one\n:4\n", "vesk x t", [], []),
            # None fits: as if there were none, so file names.
            ("one\n:0\n", "vesk x t", [], ["default"]),
            # An answer without a directive line (not this program, say).
            ("Usage: something else\n", "vesk x ", [], []),
            ("go\nmd\n:8\n", "vesk x ", ["docs", "main.go", "readme.md"], ["filenames"]),
            # No extension given: any file.
            (":8\n", "vesk x ", ["docs", "main.go", "notes.txt", "readme.md"], ["filenames"]),
            (":16\n", "vesk x ", ["docs"], ["filenames"]),
            ("docs\n:16\n", "vesk x ", ["inner/"], ["nospace"]),
            # bash replaces only what follows the last ":", so that much of
            # the word is taken off.
            ("a:b:cd\na:b:ce\n:4\n", "vesk x a:b:c", ["cd", "ce"], []),
        ]
        for mode in self.modes:
            for answer, line, reply, options in cases:
                with self.subTest(mode=mode, line=line, answer=answer):
                    self.answer(answer)
                    got, got_options = self.complete(mode, line)
                    if "filenames" in options:
                        got = sorted(got)
                    self.assertEqual((got, got_options), (reply, options))

    def test_words_reach_the_program_as_typed(self):
        self.stub_on_path()
        cases = [
            ("vesk x ", "[__complete][x][]"),
            ("vesk newproject --type=go", "[__complete][newproject][--type=go]"),
            ("vesk a:b c:", "[__complete][a:b][c:]"),
            ("vesk commit -m msg --desc=", "[__complete][commit][-m][msg][--desc=]"),
        ]
        for mode in self.modes:
            for line, run in cases:
                with self.subTest(mode=mode, line=line):
                    self.answer(":0\n")
                    self.complete(mode, line)
                    self.assertEqual(self.stub_runs(), [run])

    def test_runs_the_command_word_as_typed(self):
        # The stand-in is not on PATH here; "~/" is the user's home.
        for mode in self.modes:
            with self.subTest(mode=mode):
                self.answer("alpha\n:4\n")
                self.assertEqual(self.complete(mode, "~/bin/vesk x a"), (["alpha"], []))
                self.assertEqual(self.stub_runs(), ["[__complete][x][a]"])

    def test_descriptions_when_bash_lists(self):
        self.stub_on_path()
        self.answer("alpha\tfirst one\nbeta\tsecond\ngamma\n:4\n")
        env = {"COMP_TYPE": "63", "COLUMNS": "80"}
        for mode in self.modes:
            with self.subTest(mode=mode):
                self.assertEqual(self.complete(mode, "vesk x ", env), (
                    ["alpha  (first one)", "beta   (second)", "gamma"], []))

    def test_debug_file(self):
        path = os.path.join(self.dir, "debug.log")
        for mode in self.modes:
            with self.subTest(mode=mode):
                self.complete(mode, "vesk nosuch ", {"BASH_COMP_DEBUG_FILE": path})
                with open(path) as f:
                    text = f.read()
                os.remove(path)
                self.assertIn("[Debug] [Error] Unable to find a command for arguments: "
                              "[nosuch]\n", text)
                self.assertIn("vesk nosuch", text)


class FishTest(ShellTestCase):
    shell = "fish"

    def complete(self, script, line, env=None):
        """fish's answer for the line: one "value" or "value<TAB>description"
        a line."""
        proc = subprocess.run(
            ["fish", "--no-config", "-c", "source $argv[1]; complete -C $argv[2]",
             script, line],
            cwd=self.files, env=dict(self.env, **(env or {})),
            capture_output=True, text=True, timeout=30)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""), proc.stdout)
        return proc.stdout.splitlines()

    def test_what_vesk_offers(self):
        script = self.script()
        flags = {"--deploy": "Build, start and check the service after setting it up",
                 "--desc": "Repo description",
                 "--dry-run": "Check everything and print the plan; change nothing",
                 "--help": "help for newproject",
                 "--private": "Make the Gitea repo private",
                 "--type": "Stack type: node, python, go, static (required)"}
        flag_lines = [f"{f}\t{flags[f]}" for f in flags] + [
            f"-{f[2]}\t{flags[f]}" for f in flags if f not in ("--deploy", "--dry-run")]
        files = ["docs/", "main.go", "notes.txt", "readme.md"]
        cases = [
            ("vesk co", [line for line in ROOT_CANDIDATES.splitlines()
                         if line.startswith("co")]),
            ("vesk newproject -", flag_lines),
            ("vesk help n", [NEWPROJECT.rstrip("\n")]),
            ("vesk commit ", ["--message\tCommit message", "-m\tCommit message"]),
            ("vesk newproject demo -t ", files),
            ("vesk completion bash ", []),
        ]
        for line, offered in cases:
            with self.subTest(line=line):
                got = self.complete(script, line)
                if offered is files:
                    got = [g.split("\t")[0] for g in got]
                self.assertEqual(sorted(got), sorted(offered))

    def test_without_descriptions(self):
        self.assertEqual(sorted(self.complete(self.script("--no-descriptions"), "vesk co")),
                         ["commit", "completion", "config", "connect"])

    def test_directives(self):
        script = self.script()
        self.stub_on_path()
        cases = [
            # answer, line, offered, whether the order is the answer's own
            # A second candidate that extends the only one keeps fish from
            # adding a blank.
            ("prefix\tdescription\n:2\n", "vesk x pre",
             ["prefix\tdescription", "prefix."], True),
            ("zeta\nalpha\n:32\n", "vesk x ", ["zeta", "alpha"], True),
            ("zeta\nalpha\n:0\n", "vesk x ", ["alpha", "zeta"], True),
            ("one\ntwo\n:1\n", "vesk x ", [], False),
            ("one\ntwo\n:0\n", "vesk x t", ["two"], False),
            ("one\ntwo\n:0\n", "vesk x ma", ["main.go"], False),
            (":4\n", "vesk x ", [], False),
            ("Usage: something else\n", "vesk x ", [], False),
            (":0\n", "vesk x ", ["docs/", "main.go", "notes.txt", "readme.md"], False),
            ("go\nmd\n:8\n", "vesk x ", ["docs/", "main.go", "readme.md"], False),
            (":8\n", "vesk x ", ["docs/", "main.go", "notes.txt", "readme.md"], False),
            (":16\n", "vesk x ", ["docs/"], False),
            ("docs\n:16\n", "vesk x ", ["inner/"], False),
        ]
        for answer, line, offered, ordered in cases:
            with self.subTest(line=line, answer=answer):
                self.answer(answer)
                got = self.complete(script, line)
                self.assertEqual(got if ordered else sorted(got), offered)
                # Both completion entries share one answer.
                self.assertEqual(len(self.stub_runs()), 1)

    def test_words_reach_the_program_as_typed(self):
        script = self.script()
        cases = [
            ("~/bin/vesk x a", "[__complete][x][a]", ["alpha"]),
            ("~/bin/vesk x ", "[__complete][x][]", ["alpha"]),
            ("~/bin/vesk commit -m 'a b' --desc=", "[__complete][commit][-m][a b][--desc=]",
             []),
        ]
        for line, run, offered in cases:
            with self.subTest(line=line):
                self.answer("alpha\n:4\n")
                self.assertEqual(self.complete(script, line), offered)
                self.assertEqual(self.stub_runs(), [run])

    def test_debug_file(self):
        path = os.path.join(self.dir, "debug.log")
        self.complete(self.script(), "vesk nosuch ", {"BASH_COMP_DEBUG_FILE": path})
        with open(path) as f:
            text = f.read()
        self.assertIn("[Debug] [Error] Unable to find a command for arguments: [nosuch]\n", text)
        self.assertIn("nosuch", text.replace("[nosuch]", ""))


class Zsh:
    """An interactive zsh in a tmux pane of its own server, typed into with
    send-keys and read with capture-pane."""

    PROMPT = "% "
    # Typed after TAB: once it shows, zsh has finished the completion.
    MARK = "#end"

    def __init__(self, test, zshrc, cwd):
        self.test = test
        # The server's socket goes into a folder of its own (a short path:
        # sockets have a length limit), removed with everything in it.
        sockets = tempfile.mkdtemp(prefix="vesk-tmux-")
        test.addCleanup(shutil.rmtree, sockets, ignore_errors=True)
        zdotdir = os.path.join(test.dir, "zdotdir")
        os.makedirs(zdotdir, exist_ok=True)
        with open(os.path.join(zdotdir, ".zshrc"), "w") as f:
            f.write(f"PS1='%% '\n{zshrc}")
        self.env = dict(test.env, ZDOTDIR=zdotdir, TERM="xterm", TMUX_TMPDIR=sockets)
        self.tmux("new-session", "-d", "-x", "200", "-y", "50", "-c", cwd, "zsh -i")
        test.addCleanup(self.tmux, "kill-server")
        self.wait_for(lambda screen: screen.startswith(self.PROMPT.rstrip()))

    def tmux(self, *args):
        return subprocess.run(["tmux", "-f", "/dev/null", *args],
                              env=self.env, capture_output=True, text=True, timeout=30)

    def screen(self):
        lines = self.tmux("capture-pane", "-p").stdout.splitlines()
        return "\n".join(line.rstrip() for line in lines).strip("\n")

    def wait_for(self, done, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            screen = self.screen()
            if done(screen):
                return screen
            if time.monotonic() > deadline:
                self.test.fail(f"zsh did not get there; its screen:\n{screen}")
            time.sleep(0.05)

    def complete(self, line, tabs=1):
        """The screen after typing the line and pressing TAB: the edited
        line (with MARK where the cursor was), then what zsh listed."""
        self.tmux("send-keys", "C-u", "C-l")
        self.wait_for(lambda screen: screen == self.PROMPT.rstrip())
        self.tmux("send-keys", "-l", line)
        self.tmux("send-keys", *["Tab"] * tabs)
        self.tmux("send-keys", "-l", self.MARK)
        return self.wait_for(lambda screen: self.MARK in screen)


class ZshTest(ShellTestCase):
    shell = "zsh"

    def setUp(self):
        super().setUp()
        if shutil.which("tmux") is None:
            self.fail("tmux is not installed (scripts/install-deps installs it)")

    def from_fpath(self, *flags):
        """A zsh that loads the script from $fpath, as an installed one is."""
        folder = os.path.join(self.dir, "functions")
        os.makedirs(folder)
        shutil.copy(self.script(*flags), os.path.join(folder, "_vesk"))
        return Zsh(self, f"fpath=({folder} $fpath)\n"
                         "autoload -U compinit && compinit -u -D\n", self.files)

    def test_what_vesk_offers(self):
        zsh = self.from_fpath()
        flag_list = "\n".join([
            "--deploy       -- Build, start and check the service after setting it up",
            "--desc     -d  -- Repo description",
            "--dry-run      -- Check everything and print the plan; change nothing",
            "--help     -h  -- help for newproject",
            "--private  -p  -- Make the Gitea repo private",
            "--type     -t  -- Stack type: node, python, go, static (required)"])
        cases = [
            ("vesk co", 1, "% vesk co#end\n" + "\n".join([
                "commit      -- Stage all changes and commit",
                "completion  -- Generate the autocompletion script for the specified shell",
                "config      -- Set your Gitea URL, username, and API token",
                "connect     -- Create a Gitea repo for the current directory and push"])),
            ("vesk newproject -", 1, "% vesk newproject -#end\n" + flag_list),
            ("vesk help n", 1, "% vesk help newproject #end"),
            # The first TAB inserts what both share, the second lists them.
            ("vesk commit ", 2, "% vesk commit -#end\n--message  -m  -- Commit message"),
            ("vesk newproject demo -t ", 1,
             "% vesk newproject demo -t #end\ndocs/      main.go    notes.txt  readme.md"),
            ("vesk completion bash ", 1, "% vesk completion bash #end"),
        ]
        for line, tabs, screen in cases:
            with self.subTest(line=line):
                self.assertEqual(zsh.complete(line, tabs), screen)

    def test_sourced_after_compinit(self):
        zsh = Zsh(self, "autoload -U compinit && compinit -u -D\n"
                        f"source {self.script('--no-descriptions')}\n", self.files)
        self.assertEqual(zsh.complete("vesk co"),
                         "% vesk co#end\ncommit      completion  config      connect")

    def test_directives(self):
        self.stub_on_path()
        zsh = self.from_fpath()
        cases = [
            ("prefix\tdescription\n:2\n", "vesk x pre", "% vesk x prefix#end"),
            ("zeta\nalpha\n:32\n", "vesk x ", "% vesk x #end\nzeta   alpha"),
            ("zeta\nalpha\n:0\n", "vesk x ", "% vesk x #end\nalpha  zeta"),
            ("one\ntwo\n:1\n", "vesk x ", "% vesk x #end"),
            (":4\n", "vesk x ", "% vesk x #end"),
            ("one\ntwo\n:0\n", "vesk x ma", "% vesk x main.go #end"),
            ("go\nmd\n:8\n", "vesk x ", "% vesk x #end\ndocs/      main.go    readme.md"),
            ("docs\n:16\n", "vesk x ", "% vesk x inner/#end"),
        ]
        for answer, line, screen in cases:
            with self.subTest(line=line, answer=answer):
                self.answer(answer)
                self.assertEqual(zsh.complete(line), screen)
                self.assertEqual(len(self.stub_runs()), 1)

    def test_words_reach_the_program_as_typed(self):
        zsh = self.from_fpath()
        cases = [
            ("~/bin/vesk x a", "[__complete][x][a]", "% ~/bin/vesk x alpha #end"),
            ("~/bin/vesk commit -m 'a b' --desc=", "[__complete][commit][-m][a b][--desc=]",
             "% ~/bin/vesk commit -m 'a b' --desc=#end"),
        ]
        for line, run, screen in cases:
            with self.subTest(line=line):
                self.answer("alpha\n:4\n")
                self.assertEqual(zsh.complete(line), screen)
                self.assertEqual(self.stub_runs(), [run])



# Loads the script as README.md says, then asks for each case what TAB would:
# TabExpansion2 on the line and the cursor position. Prints as JSON, for each
# case, the matches (completion text, list item, tool tip) and the runs the
# stand-in logged.
PWSH_DRIVER = r"""
param($Cases)
$plan = Get-Content -Raw -LiteralPath $Cases | ConvertFrom-Json
# Many profiles turn strict mode on, and the script then runs under it.
Set-StrictMode -Version Latest
if ($plan.legacy) { $PSNativeCommandArgumentPassing = 'Legacy' }
& $plan.vesk completion powershell @($plan.flags) | Out-String | Invoke-Expression
$results = foreach ($case in $plan.cases) {
    if ($null -ne $case.answer) { [System.IO.File]::WriteAllText($plan.answer, $case.answer) }
    [System.IO.File]::WriteAllText($plan.log, '')
    $completion = TabExpansion2 -inputScript $case.line -cursorColumn $case.cursor
    [pscustomobject]@{
        matches = @($completion.CompletionMatches | ForEach-Object {
            , @($_.CompletionText, $_.ListItemText, $_.ToolTip) })
        runs = @(Get-Content -LiteralPath $plan.log)
    }
}
ConvertTo-Json -Depth 5 -Compress -InputObject @($results)
"""

# Where a line of a case holds it, the cursor; elsewhere it is at the end.
CURSOR = "^"
# What the script offers where nothing may be offered: PowerShell offers file
# names when a completer offers nothing, and a completion cannot be empty.
BLANK = [(" ", " ", " ")]


def named(*names):
    """Matches without descriptions: PowerShell needs a tool tip, so it is
    the name."""
    return [(name, name, name) for name in names]


def own_files(*names):
    """PowerShell's own file names, as (text, list item): their tool tip is
    the full path, which is left out of the comparison."""
    return [(f"./{name}", name) for name in names]


def comparable(got, offered):
    """The matches got, without tool tips where PowerShell's own file names
    are expected."""
    if offered and len(offered[0]) == 2:
        return [match[:2] for match in got]
    return got


class PowerShellTest(ShellTestCase):
    shell = "powershell"

    def find_program(self):
        # scripts/install-deps installs PowerShell as a .NET tool of the user
        # who runs it, out of PATH.
        for program in (shutil.which("pwsh"), os.path.expanduser("~/.dotnet/tools/pwsh")):
            if program and os.access(program, os.X_OK):
                return program
        self.fail("pwsh is not installed, neither on PATH nor in ~/.dotnet/tools "
                  "(scripts/install-deps installs it)")

    def setUp(self):
        super().setUp()
        self.driver = os.path.join(self.dir, "driver.ps1")
        with open(self.driver, "w") as f:
            f.write(PWSH_DRIVER)
        open(os.path.join(self.files, "docs", "my notes.md"), "w").close()

    def complete(self, cases, flags=(), env=None, legacy=False):
        """For each (answer, line), with answer None for vesk itself: the
        matches of TAB at the line's cursor, as (text, list item, tool tip),
        and the runs of the stand-in."""
        plan = {"vesk": harness.VESK, "flags": list(flags), "legacy": legacy,
                "answer": self.stub_answer, "log": self.stub_log, "cases": []}
        for answer, line in cases:
            cursor = line.find(CURSOR)
            if cursor < 0:
                cursor = len(line)
            plan["cases"].append({"answer": answer, "line": line.replace(CURSOR, ""),
                                  "cursor": cursor})
        path = os.path.join(self.dir, "cases.json")
        with open(path, "w") as f:
            json.dump(plan, f)
        proc = subprocess.run(
            [self.program, "-NoProfile", "-NonInteractive", "-Command",
             f". '{self.driver}' '{path}'"],
            cwd=self.files, env=dict(self.env, **(env or {})),
            capture_output=True, text=True, timeout=120)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""), proc.stdout)
        return [([tuple(m) for m in result["matches"]], result["runs"])
                for result in json.loads(proc.stdout)]

    def test_what_vesk_offers(self):
        commands = dict(line.split("\t") for line in ROOT_CANDIDATES.splitlines())
        co = [(name, name, commands[name]) for name in sorted(commands) if name.startswith("co")]
        flags = {"--deploy": "Build, start and check the service after setting it up",
                 "--desc": "Repo description",
                 "--dry-run": "Check everything and print the plan; change nothing",
                 "--help": "help for newproject",
                 "--private": "Make the Gitea repo private",
                 "--type": "Stack type: node, python, go, static (required)"}
        flag_matches = [(f, f, flags[f]) for f in flags] + [
            (f"-{f[2]}", f"-{f[2]}", flags[f]) for f in flags
            if f not in ("--deploy", "--dry-run")]
        newproject = NEWPROJECT.rstrip("\n").split("\t")[1]
        message = [("--message", "--message", "Commit message"), ("-m", "-m", "Commit message")]
        cases = [
            ("vesk co", co),
            ("vesk newproject -", flag_matches),
            # A sole candidate gets the blank that bash would add.
            ("vesk help n", [("newproject ", "newproject", newproject)]),
            # The required flag and no file names.
            ("vesk commit ", message),
            # No value to offer for a flag: PowerShell's own file names.
            ("vesk newproject demo -t ",
             own_files("docs", "main.go", "notes.txt", "readme.md")),
            # PowerShell matches file names against the whole word, "--type="
            # with it, where bash takes the part after "=": none fits.
            ("vesk newproject --type=", []),
            ("vesk completion bash ", BLANK),
            # The word ends at the cursor.
            ("vesk co^fg newproject", co),
            # Quotes around the word are not part of it.
            ("vesk help 'n", [("newproject ", "newproject", newproject)]),
        ]
        results = self.complete([(None, line) for line, _ in cases])
        for (line, offered), (got, _) in zip(cases, results):
            with self.subTest(line=line):
                self.assertEqual(comparable(got, offered), offered)

    def test_without_descriptions(self):
        [(got, _)] = self.complete([(None, "vesk co")], flags=["--no-descriptions"])
        self.assertEqual(got, named("commit", "completion", "config", "connect"))

    def test_directives(self):
        self.stub_on_path()
        cases = [
            ("prefix\tdescription\n:2\n", "vesk x pre", [("prefix", "prefix", "description")]),
            ("one\ntwo\n:0\n", "vesk x t", [("two ", "two", "two")]),
            ("zeta\nalpha\n:32\n", "vesk x ", named("zeta", "alpha")),
            ("zeta\nalpha\n:0\n", "vesk x ", named("alpha", "zeta")),
            ("one\ntwo\n:1\n", "vesk x ", BLANK),
            (":4\n", "vesk x ", BLANK),
            # Nothing fits and file names are ruled out: the word is offered
            # back unchanged.
            ("one\n:4\n", "vesk x t", named("t")),
            ("Usage: something else\n", "vesk x ", BLANK),
            # None fits: as if there were none, so PowerShell's file names.
            ("one\ntwo\n:0\n", "vesk x ma", own_files("main.go")),
            (":0\n", "vesk x ", own_files("docs", "main.go", "notes.txt", "readme.md")),
            ("go\nmd\n:8\n", "vesk x ", [("docs/", "docs/", "docs/"), *named("main.go", "readme.md")]),
            (":8\n", "vesk x ", [("docs/", "docs/", "docs/"),
                                 *named("main.go", "notes.txt", "readme.md")]),
            ("md\n:8\n", "vesk x docs/", [
                ("docs/inner/", "docs/inner/", "docs/inner/"),
                ("'docs/my notes.md'", "docs/my notes.md", "docs/my notes.md")]),
            (":16\n", "vesk x ", named("docs/")),
            ("docs\n:16\n", "vesk x ", named("inner/")),
            # What PowerShell would read otherwise goes in quotes; outside
            # Windows it expands wildcards and a leading "~" of a word.
            ("with space\nit's\nx,y\nm*\n~x\na~b\n:36\n", "vesk x ", [
                ("'with space'", "with space", "with space"), ("'it''s'", "it's", "it's"),
                ("'x,y'", "x,y", "x,y"), ("'m*'", "m*", "m*"), ("'~x'", "~x", "~x"),
                *named("a~b")]),
            ("alpha b\nalpha\n:4\n", "vesk x 'al", [
                ("alpha", "alpha", "alpha"), ("'alpha b'", "alpha b", "alpha b")]),
        ]
        results = self.complete([(answer, line) for answer, line, _ in cases])
        for (answer, line, offered), (got, runs) in zip(cases, results):
            with self.subTest(line=line, answer=answer):
                self.assertEqual(comparable(got, offered), offered)
                self.assertEqual(len(runs), 1)

    def test_words_reach_the_program_as_typed(self):
        # The stand-in is not on PATH; "~/" is the user's home.
        cases = [
            ("~/bin/vesk x ", "[__complete][x][]"),
            ("~/bin/vesk x a", "[__complete][x][a]"),
            ("~/bin/vesk newproject --type=go", "[__complete][newproject][--type=go]"),
            ("~/bin/vesk a:b c:", "[__complete][a:b][c:]"),
            ("~/bin/vesk commit -m 'a b' --desc=", "[__complete][commit][-m][a b][--desc=]"),
            ('~/bin/vesk x "a b" it`\'s ', "[__complete][x][a b][it's][]"),
            ("~/bin/vesk x 'al", "[__complete][x][al]"),
            ("~/bin/vesk co^fg newproject", "[__complete][co]"),
            ("~/bin/vesk x 'al^' y", "[__complete][x][al]"),
            ("echo hi | ~/bin/vesk x a", "[__complete][x][a]"),
        ]
        # Before PowerShell 7.3, and in its Legacy mode since, an empty word
        # is lost on its way to a program unless the script quotes it.
        for legacy in (False, True):
            results = self.complete([("alpha\n:4\n", line) for line, _ in cases], legacy=legacy)
            for (line, run), (_, runs) in zip(cases, results):
                with self.subTest(legacy=legacy, line=line):
                    self.assertEqual(runs, [run])

    def test_debug_file(self):
        path = os.path.join(self.dir, "debug.log")
        self.complete([(None, "vesk nosuch ")], env={"BASH_COMP_DEBUG_FILE": path})
        with open(path) as f:
            text = f.read()
        self.assertIn("[Debug] [Error] Unable to find a command for arguments: [nosuch]\n", text)
        self.assertIn("nosuch", text.replace("[nosuch]", ""))


if __name__ == "__main__":
    unittest.main()
