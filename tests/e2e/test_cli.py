"""The command line as a user meets it: help, usage, errors and statuses."""

import unittest

from harness import VeskTestCase, also_on_windows

COMMANDS = """\
  clone       Clone a Gitea repo (use owner/repo or just repo for your own)
  commit      Stage all changes and commit
  completion  Generate the autocompletion script for the specified shell
  config      Set your Gitea URL, username, and API token
  connect     Create a Gitea repo for the current directory and push
  deploy      Build and start a project's service on the server
  doctor      Check settings, Gitea, ssh, docker and Caddy
  help        Help about any command
  init        Create a local project folder and a new Gitea repo
  list        List your Gitea repos
  newproject  Full project scaffold: local + Gitea + server clone + homelab service + Caddy subdomain
  pull        Pull latest changes from Gitea
  push        Push current branch to Gitea
  remove      Take a project off the server: service, Caddy site and clone
  status      Show git status of the current directory
"""

ROOT_USAGE_NO_FLAGS = f"""\
Usage:
  vesk [command]

Available Commands:
{COMMANDS}
Use "vesk [command] --help" for more information about a command.
"""

ROOT_USAGE = f"""\
Usage:
  vesk [command]

Available Commands:
{COMMANDS}
Flags:
  -h, --help   help for vesk

Use "vesk [command] --help" for more information about a command.
"""

ROOT_HELP = ("vesk \u2014 create Gitea repos, commit, push, and pull without "
             "leaving the terminal.\n\n" + ROOT_USAGE)

NEWPROJECT_HELP = """\
Full project scaffold: local + Gitea + server clone + homelab service + Caddy subdomain

Usage:
  vesk newproject <name> [flags]

Flags:
      --deploy        Build, start and check the service after setting it up
  -d, --desc string   Repo description
      --dry-run       Check everything and print the plan; change nothing
  -h, --help          help for newproject
  -p, --private       Make the Gitea repo private (default true)
  -t, --type string   Stack type: node, python, go, static (required)
"""

COMPLETION_HELP = """\
Generate the autocompletion script for vesk for the specified shell.
See each sub-command's help for details on how to use the generated script.

Usage:
  vesk completion [command]

Available Commands:
  bash        Generate the autocompletion script for bash
  fish        Generate the autocompletion script for fish
  powershell  Generate the autocompletion script for powershell
  zsh         Generate the autocompletion script for zsh

Flags:
  -h, --help   help for completion

Use "vesk completion [command] --help" for more information about a command.
"""


def usage(use, name=None):
    """Usage text of a command whose only flag is the help flag."""
    name = name or use.split()[0]
    return (f"Usage:\n  vesk {use} [flags]\n\n"
            f"Flags:\n  -h, --help   help for {name}\n")


USAGES = {
    "clone": usage("clone <repo>"),
    "list": usage("list"),
    "status": usage("status"),
    "commit": """\
Usage:
  vesk commit [flags]

Flags:
  -h, --help             help for commit
  -m, --message string   Commit message
""",
    "connect": """\
Usage:
  vesk connect [flags]

Flags:
  -d, --desc string   Repo description
  -h, --help          help for connect
  -p, --private       Make the repo private
""",
    "doctor": """\
Usage:
  vesk doctor [flags]

Flags:
  -h, --help   help for doctor
""",
    "init": """\
Usage:
  vesk init <project-name> [flags]

Flags:
  -d, --desc string   Repo description
  -h, --help          help for init
  -p, --private       Make the repo private
""",
    "newproject": NEWPROJECT_HELP.split("\n\n", 1)[1],
    "remove": """\
Usage:
  vesk remove <name> [flags]

Flags:
  -h, --help      help for remove
      --repo      Also delete the Gitea repo
      --volumes   Also remove the service's volumes
  -y, --yes       Remove without asking for the name
""",
    "completion bash": """\
Usage:
  vesk completion bash

Flags:
  -h, --help              help for bash
      --no-descriptions   disable completion descriptions
""",
}


def run_error(message, command):
    return f"Error: {message}\n{USAGES[command]}\n"


def search_error(message):
    return f"Error: {message}\nRun 'vesk --help' for usage.\n"


@also_on_windows
class HelpTest(VeskTestCase):
    def test_root_help(self):
        for args in ([], ["-h"], ["--help"], ["help"], ["-h", "list"],
                     ["--", "list"], ["help", "-h=false"]):
            with self.subTest(args=args):
                self.assertRun(self.vesk(*args), 0, out=ROOT_HELP)

    def test_command_help(self):
        cases = [
            (["newproject", "-h"], NEWPROJECT_HELP),
            (["newproject", "--help"], NEWPROJECT_HELP),
            (["help", "newproject"], NEWPROJECT_HELP),
            (["help", "doctor"], "Checks the settings, the Gitea server and token, git, the ssh "
             "login and, on the server, git, docker compose, the folders, Caddy's import of its "
             "folder and the services' ports. One line per check, with a hint for each that "
             "fails; nothing is changed anywhere.\n\n" + USAGES["doctor"]),
            (["help", "remove"], "Take a project off the server: service, Caddy site and "
                                 "clone\n\n" + USAGES["remove"]),
            # The help flag wins over the argument rule.
            (["clone", "-h"], "Clone a Gitea repo (use owner/repo or just repo "
                              "for your own)\n\n" + USAGES["clone"]),
            (["help", "list", "extra"], "List your Gitea repos\n\n" + USAGES["list"]),
            (["completion"], COMPLETION_HELP),
            # completion has no action of its own, so any word shows its help.
            (["completion", "x"], COMPLETION_HELP),
            (["help", "help"], "Help provides help for any command in the "
                               "application.\nSimply type vesk help [path to "
                               "command] for full details.\n\n"
                               + usage("help [command]", "help")),
        ]
        for args, out in cases:
            with self.subTest(args=args):
                self.assertRun(self.vesk(*args), 0, out=out)

    def test_unknown_help_topic(self):
        for args, topic in [(["nosuch"], "[`nosuch`]"),
                            (["a", "b"], "[`a` `b`]"),
                            (["a\nb"], '["a\\nb"]'),
                            (["x`y"], '["x`y"]')]:
            with self.subTest(args=args):
                self.assertRun(self.vesk("help", *args), 0,
                               err=f"Unknown help topic {topic}\n"
                                   + ROOT_USAGE_NO_FLAGS)


@also_on_windows
class SearchErrorTest(VeskTestCase):
    def test_unknown_commands(self):
        did_you_mean = "\n\nDid you mean this?\n\tpush\n\tpull\n"
        cases = [
            (["pus"], 'unknown command "pus" for "vesk"' + did_you_mean),
            # Names match with letter case, suggestions without.
            (["Push"], 'unknown command "Push" for "vesk"' + did_you_mean),
            (["co"], 'unknown command "co" for "vesk"\n\nDid you mean this?\n'
                     "\tconnect\n\tconfig\n\tcommit\n\tcompletion\n"),
            (["nosuch"], 'unknown command "nosuch" for "vesk"'),
            # help is never suggested.
            (["hepl"], 'unknown command "hepl" for "vesk"'),
            # At the root no flag is known, so "-p" takes "newproject" as its
            # value and "demo" is the command word.
            (["-p", "newproject", "demo"], 'unknown command "demo" for "vesk"'),
            (["--help", "list", "extra"], 'unknown command "extra" for "vesk"'),
            (["bad\tword"], 'unknown command "bad\\tword" for "vesk"'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertRun(self.vesk(*args), 1, err=search_error(message))


@also_on_windows
class RunErrorTest(VeskTestCase):
    def test_argument_rules_and_required_flags(self):
        cases = [
            (["clone"], "accepts 1 arg(s), received 0", "clone"),
            (["clone", "a", "b"], "accepts 1 arg(s), received 2", "clone"),
            (["commit"], 'required flag(s) "message" not set', "commit"),
            (["remove", "--yes"], "accepts 1 arg(s), received 0", "remove"),
            (["doctor", "x"], 'unknown command "x" for "vesk doctor"', "doctor"),
            (["remove", "a", "b"], "accepts 1 arg(s), received 2", "remove"),
            # A bool flag never takes the next word.
            (["newproject", "demo", "-t", "go", "--private", "false"],
             "accepts 1 arg(s), received 2", "newproject"),
            (["completion", "bash", "x"],
             'unknown command "x" for "vesk completion bash"', "completion bash"),
        ]
        for args, message, command in cases:
            with self.subTest(args=args):
                self.assertRun(self.vesk(*args), 1, err=run_error(message, command))

    def test_flag_parse_errors(self):
        bad_private = ('invalid argument "{0}" for "-p, --private" flag: '
                       'parseBool: parsing "{0}": invalid syntax')
        cases = [
            (["list", "--desc", "x"], "unknown flag: --desc", "list"),
            (["connect", "--Private"], "unknown flag: --Private", "connect"),
            (["connect", "-px"], "unknown shorthand flag: 'x' in -x", "connect"),
            (["connect", "-P"], "unknown shorthand flag: 'P' in -P", "connect"),
            (["init", "-odd"], "unknown shorthand flag: 'o' in -odd", "init"),
            (["clone", "-1"], "unknown shorthand flag: '1' in -1", "clone"),
            # "-p=" sets private, then "=" is read as a shorthand.
            (["connect", "-p="], "unknown shorthand flag: '=' in -=", "connect"),
            (["connect", "-\u00e9"], "unknown shorthand flag: '\u00c3' in -\u00e9",
             "connect"),
            # A parse failure wins over a help request, wherever it stands.
            (["commit", "-h", "-x"], "unknown shorthand flag: 'x' in -x", "commit"),
            (["commit", "-x", "-h"], "unknown shorthand flag: 'x' in -x", "commit"),
            (["commit", "--message"], "flag needs an argument: --message", "commit"),
            (["commit", "-m"], "flag needs an argument: 'm' in -m", "commit"),
            (["list", "---x"], "bad flag syntax: ---x", "list"),
            (["list", "--=x"], "bad flag syntax: --=x", "list"),
            (["connect", "--private=yes"], bad_private.format("yes"), "connect"),
            (["connect", "-p=yes"], bad_private.format("yes"), "connect"),
            (["connect", "--private="], bad_private.format(""), "connect"),
            (["list", "--help=maybe"],
             'invalid argument "maybe" for "-h, --help" flag: parseBool: '
             'parsing "maybe": invalid syntax', "list"),
            (["completion", "bash", "--no-descriptions=2"],
             'invalid argument "2" for "--no-descriptions" flag: parseBool: '
             'parsing "2": invalid syntax', "completion bash"),
        ]
        for args, message, command in cases:
            with self.subTest(args=args):
                self.assertRun(self.vesk(*args), 1, err=run_error(message, command))

    def test_root_has_no_version_flag(self):
        self.assertRun(self.vesk("--version"), 1,
                       err=f"Error: unknown flag: --version\n{ROOT_USAGE}\n")


if __name__ == "__main__":
    unittest.main()
