"""What users get besides the binary: the files `cmake --install` lays out,
each shell finding and using its installed completion script, the Debian
package with its contents and declared dependencies, and the manual page,
which must name every command and flag that the binary lists and every
setting with its default, as must the README's configuration table.

These tests need the build folder (for its install rules, CPack
configuration and generated files): VESK_BUILD_DIR, which the CTest entry
sets, or else the folder of the vesk binary under test.
"""

import gzip
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness
from test_completion import BASH_COMPLETION, Zsh

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Installed files below the prefix. zsh reads packages' functions from a
# folder of its own on Debian; elsewhere site-functions.
INSTALLED = {
    "bin/vesk",
    "share/bash-completion/completions/vesk",
    "share/fish/vendor_completions.d/vesk.fish",
    "share/man/man1/vesk.1.gz",
}
ZSH_FOLDER = {"/usr": "share/zsh/vendor-completions", "/usr/local": "share/zsh/site-functions"}
SCRIPTS = {"share/bash-completion/completions/vesk": "bash",
           "share/fish/vendor_completions.d/vesk.fish": "fish"}

# What the package needs at run time: programs it runs and the library it
# loads; the C library is added by dpkg-shlibdeps.
RUNTIME_DEPENDS = {"git", "openssh-client", "libcurl4", "libc6"}

CO_NAMES = ["commit", "completion", "config", "connect"]


def build_dir():
    folder = os.environ.get("VESK_BUILD_DIR") or os.path.dirname(harness.VESK)
    if not os.path.isfile(os.path.join(folder, "CMakeCache.txt")):
        raise unittest.SkipTest(
            f"no CMake build folder at {folder}: set VESK_BUILD_DIR to the folder vesk was "
            "built in (ctest does)")
    return folder


def cache_value(name):
    with open(os.path.join(build_dir(), "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    return None


def cmake_tool(name):
    """cmake or cpack of the version that configured the build folder."""
    cmake = cache_value("CMAKE_COMMAND") or shutil.which("cmake")
    return os.path.join(os.path.dirname(cmake), name)


def project_version():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt")) as f:
        return re.search(r"^project\(vesk VERSION (\S+)", f.read(), re.M)[1]


def tool_env():
    env = dict(os.environ)
    env.pop("DESTDIR", None)
    return env


def install(destdir, prefix):
    """`cmake --install` of the build folder into destdir; the prefix
    folder inside it."""
    proc = subprocess.run([cmake_tool("cmake"), "--install", build_dir(), "--prefix", prefix],
                          env=dict(tool_env(), DESTDIR=destdir),
                          capture_output=True, text=True, timeout=120)
    if proc.returncode != 0:
        raise AssertionError(f"cmake --install failed:\n{proc.stdout}{proc.stderr}")
    return destdir + prefix


def files_under(root):
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def expected_files(prefix):
    return INSTALLED | {ZSH_FOLDER[prefix] + "/_vesk"}


class InstallTest(harness.VeskTestCase):

    def test_layout_and_contents(self):
        help_text = self.vesk("--help").out
        with open(os.path.join(build_dir(), "generated", "vesk.1"), "rb") as f:
            page = f.read()
        for prefix in ("/usr/local", "/usr"):
            with self.subTest(prefix=prefix):
                root = install(os.path.join(self.dir, "dest" + prefix.replace("/", "-")), prefix)
                self.assertEqual(files_under(root), expected_files(prefix))
                self.assertTrue(os.access(os.path.join(root, "bin/vesk"), os.X_OK))
                # What was generated at build time is what this binary says.
                scripts = dict(SCRIPTS, **{ZSH_FOLDER[prefix] + "/_vesk": "zsh"})
                for path, shell in scripts.items():
                    with open(os.path.join(root, path), "rb") as f:
                        self.assertEqual(f.read(), self.vesk("completion", shell).out, path)
                with gzip.open(os.path.join(root, "share/man/man1/vesk.1.gz")) as f:
                    self.assertEqual(f.read(), page)
                installed = subprocess.run([os.path.join(root, "bin/vesk"), "--help"],
                                           env=self.env, capture_output=True, timeout=30)
                self.assertEqual((installed.returncode, installed.stdout, installed.stderr),
                                 (0, help_text, b""))


# Loads vesk's completion the way bash-completion does on the first TAB
# (from XDG_DATA_DIRS), then calls it as bash would and prints COMPREPLY.
BASH_LAZY_DRIVER = r"""
compopt() { :; }
source /usr/share/bash-completion/bash_completion
__load_completion vesk || { echo "bash-completion found no script for vesk"; exit 3; }
registered=$(complete -p vesk) || exit 3
function=${registered#*-F }
function=${function%% *}
COMP_LINE="vesk co"
COMP_POINT=${#COMP_LINE}
COMP_WORDS=(vesk co)
COMP_CWORD=1
"$function" vesk co vesk
printf '%s\n' "${COMPREPLY[@]}"
"""


class InstalledCompletionTest(harness.VeskTestCase):
    """Each shell, pointed at the installed tree as it would be at
    /usr/local, finds vesk's script there by itself and completes `vesk co`
    with the installed vesk."""

    def setUp(self):
        super().setUp()
        self.prefix = install(os.path.join(self.dir, "dest"), "/usr/local")
        self.share = os.path.join(self.prefix, "share")
        self.env["PATH"] = os.path.join(self.prefix, "bin") + os.pathsep + self.env["PATH"]
        self.work = os.path.join(self.dir, "work")
        os.makedirs(self.work)

    def need(self, program):
        if shutil.which(program) is None:
            self.fail(f"{program} is not installed (scripts/install-deps installs it)")

    def test_bash(self):
        self.need("bash")
        if not os.path.exists(BASH_COMPLETION):
            self.fail("bash-completion is not installed (scripts/install-deps installs it)")
        proc = subprocess.run(["bash", "--norc", "--noprofile", "-c", BASH_LAZY_DRIVER],
                              cwd=self.work, env=dict(self.env, XDG_DATA_DIRS=self.share),
                              capture_output=True, text=True, timeout=30)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""), proc.stdout)
        self.assertEqual(proc.stdout.splitlines(), CO_NAMES)

    def test_fish(self):
        self.need("fish")
        proc = subprocess.run(["fish", "-c", "complete -C 'vesk co'"],
                              cwd=self.work, env=dict(self.env, XDG_DATA_DIRS=self.share),
                              capture_output=True, text=True, timeout=30)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""), proc.stdout)
        self.assertEqual([line.split("\t")[0] for line in proc.stdout.splitlines()], CO_NAMES)

    def test_zsh(self):
        self.need("zsh")
        self.need("tmux")
        folder = os.path.join(self.share, "zsh", "site-functions")
        zsh = Zsh(self, f"fpath=({folder} $fpath)\nautoload -U compinit && compinit -u -D\n",
                  self.work)
        self.assertEqual(zsh.complete("vesk co"), "% vesk co#end\n" + "\n".join([
            "commit      -- Stage all changes and commit",
            "completion  -- Generate the autocompletion script for the specified shell",
            "config      -- Set your Gitea URL, username, and API token",
            "connect     -- Create a Gitea repo for the current directory and push"]))


class DebianPackageTest(harness.VeskTestCase):
    """The .deb that CPack makes from the build folder, built once."""

    @classmethod
    def setUpClass(cls):
        if shutil.which("dpkg-deb") is None:
            raise unittest.SkipTest("dpkg-deb is missing: no Debian package can be checked")
        cls.out = tempfile.mkdtemp(prefix="package-", dir=harness.WORK_ROOT)
        proc = subprocess.run([cmake_tool("cpack"), "--config",
                               os.path.join(build_dir(), "CPackConfig.cmake"), "-B", cls.out],
                              cwd=build_dir(), env=tool_env(),
                              capture_output=True, text=True, timeout=600)
        debs = [name for name in os.listdir(cls.out) if name.endswith(".deb")]
        if proc.returncode != 0 or len(debs) != 1:
            shutil.rmtree(cls.out, ignore_errors=True)
            raise AssertionError(f"cpack made {debs}:\n{proc.stdout}{proc.stderr}")
        cls.deb = os.path.join(cls.out, debs[0])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def dpkg_deb(self, *args):
        return self.run_tool("dpkg-deb", *args, self.deb).stdout

    def test_name_and_control_fields(self):
        version = project_version()
        arch = self.run_tool("dpkg", "--print-architecture").stdout.strip()
        self.assertEqual(os.path.basename(self.deb), f"vesk_{version}_{arch}.deb")
        info = self.dpkg_deb("--info")
        for name, value in [("Package", "vesk"), ("Version", version),
                            ("Architecture", arch), ("Section", "vcs")]:
            self.assertIn(f"\n {name}: {value}\n", info)
        self.assertRegex(info, r"\n Maintainer: .+ <[^>]+@[^>]+>\n")
        # A summary line and an extended description of indented lines.
        self.assertRegex(info, r"\n Description: \S.*\n(  \S.*\n)+")

    def test_depends_on_what_vesk_runs_and_loads(self):
        info = self.dpkg_deb("--info")
        depends = re.search(r"\n Depends: (.*)\n", info)[1]
        names = {re.match(r"[^\s(]+", part.strip())[0] for part in depends.split(",")}
        self.assertLessEqual(RUNTIME_DEPENDS, names)
        # Sanitizer builds also need their runtimes; a release build needs
        # nothing else, in particular nothing that only the tests use.
        if cache_value("VESK_SANITIZE") != "ON":
            self.assertEqual(names, RUNTIME_DEPENDS)

    def test_contents(self):
        listing = self.dpkg_deb("--contents")
        files = {line.split()[-1].removeprefix("./") for line in listing.splitlines()
                 if not line.startswith("d")}
        self.assertEqual(files, {"usr/" + path for path in expected_files("/usr")})
        self.assertRegex(listing, r"\n-rwxr-xr-x root/root +\d+ [\d-]+ [\d:]+ \./usr/bin/vesk\n")

    def test_packaged_vesk_runs(self):
        root = os.path.join(self.dir, "root")
        self.run_tool("dpkg-deb", "--extract", self.deb, root)
        packaged = subprocess.run([os.path.join(root, "usr/bin/vesk"), "--help"], env=self.env,
                                  capture_output=True, timeout=30)
        self.assertEqual((packaged.returncode, packaged.stdout, packaged.stderr),
                         (0, self.vesk("--help").out, b""))

    def test_shells_look_where_the_package_puts_the_scripts(self):
        cases = [
            ("zsh", ["zsh", "-fc", "print -l $fpath"], "/usr/" + ZSH_FOLDER["/usr"]),
            ("fish", ["fish", "-c", "printf '%s\\n' $fish_complete_path"],
             "/usr/share/fish/vendor_completions.d"),
        ]
        for shell, argv, folder in cases:
            with self.subTest(shell=shell):
                if shutil.which(shell) is None:
                    self.fail(f"{shell} is not installed (scripts/install-deps installs it)")
                proc = subprocess.run(argv, env=self.env, capture_output=True, text=True,
                                      timeout=30)
                self.assertIn(folder, proc.stdout.splitlines())

    def test_apt_can_install_it_here(self):
        if shutil.which("apt-get") is None:
            self.fail("apt-get is missing")
        proc = subprocess.run(["apt-get", "install", "--simulate", "--no-install-recommends",
                               self.deb], env=tool_env(), capture_output=True, text=True,
                              timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertRegex(proc.stdout, r"\nInst vesk |vesk is already the newest version")


def rendered_page():
    """The built page as man shows it, 80 columns wide, and man's
    warnings."""
    if shutil.which("man") is None:
        raise unittest.SkipTest("man is missing (Debian package man-db)")
    page = os.path.join(build_dir(), "generated", "vesk.1")
    proc = subprocess.run(["man", "--warnings", "-l", page],
                          env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MANPAGER="cat",
                                   PAGER="cat"),
                          capture_output=True, text=True, timeout=60)
    return proc


def sections(text, level):
    """{heading: body} of a rendered page: level 0 for sections (flush left),
    3 for subsections (indented by three blanks)."""
    found = {}
    heading = None
    for line in text.splitlines():
        if re.match(" " * level + r"\S", line) and not line.startswith(" " * (level + 1)):
            heading = line.strip()
            found[heading] = []
        elif heading is not None:
            found[heading].append(line)
    return {k: "\n".join(v) for k, v in found.items()}


def entries(body):
    """{tag: text} of the tagged paragraphs of a section whose tags are
    names like port_range_start: the tag at the section's indent (7), its
    text at 14, on the tag's line when the tag is short enough. The text's
    white space is made single blanks."""
    found = {}
    tag = None
    lines = body.splitlines()
    for i, line in enumerate(lines):
        m = re.match(r"^( {7}([a-z_]+) *)(\S.*)?$", line)
        following = lines[i + 1] if i + 1 < len(lines) else ""
        if m and (len(m[1]) == 14 if m[3] else following.startswith(" " * 14)):
            tag = m[2]
            found[tag] = m[3] or ""
        elif tag is not None and line.startswith(" " * 14):
            found[tag] += " " + line
        else:
            tag = None
    return {k: " ".join(v.split()) for k, v in found.items()}


def help_tree(vesk, path=()):
    """[(path, usage lines, flag lines)] of every command that `vesk --help`
    lists, read straight from the help texts."""
    text = subprocess.run([vesk, *path, "--help"], capture_output=True, text=True,
                          timeout=30).stdout
    usage = re.search(r"^Usage:\n((?:  .*\n)+)", text, re.M)[1].split("\n")
    flags = re.search(r"^Flags:\n((?:  .*\n)+)", text, re.M)
    flag_lines = [re.split(r"   +", line.strip())[0] for line in flags[1].splitlines()] \
        if flags else []
    tree = [(path, [u.strip() for u in usage if u.strip()], flag_lines)]
    listed = re.search(r"^Available Commands:\n((?:  .*\n)+)", text, re.M)
    for line in (listed[1].splitlines() if listed else []):
        tree += help_tree(vesk, (*path, line.split()[0]))
    return tree


class ManPageTest(harness.VeskTestCase):

    def setUp(self):
        super().setUp()
        self.man = rendered_page()
        self.page = self.man.stdout

    def test_renders_without_warnings(self):
        self.assertEqual((self.man.returncode, self.man.stderr), (0, ""))
        self.assertIn(f"vesk {project_version()}", self.page.splitlines()[-1])

    def test_names_every_command_and_flag(self):
        commands = sections(sections(self.page, 0)["COMMANDS"], 3)
        tree = help_tree(harness.VESK)
        self.assertEqual(sorted(commands), sorted(" ".join(p) for p, _, _ in tree if p))
        synopsis = " ".join(sections(self.page, 0)["SYNOPSIS"].split())
        for path, usage, flags in tree:
            name = " ".join(path)
            with self.subTest(command=name or "vesk"):
                # The root's own flags are told of in the prose.
                body = " ".join((commands[name] if path else self.page).split())
                for line in usage:
                    # Placeholders lose their angle brackets in the page.
                    self.assertIn(re.sub(r"<([^>]+)>", r"\1", line), body)
                    if len(path) < 2:
                        self.assertIn(re.sub(r"<([^>]+)>", r"\1", line), synopsis)
                for flag in flags:
                    self.assertIn(flag, body)

    def test_names_every_setting_with_its_default(self):
        # What `vesk config` writes when every answer is empty: each key,
        # and the defaults it fills in.
        self.assertEqual(self.vesk("config").status, 0)
        with open(os.path.join(self.home, ".vesk.json")) as f:
            written = json.load(f)
        documented = entries(sections(self.page, 0)["CONFIGURATION"])
        self.assertEqual(set(documented), set(written))
        for key, value in written.items():
            with self.subTest(key=key):
                if value not in ("", 0):
                    self.assertIn(f"Default {value}", documented[key])


class ReadmeTest(harness.VeskTestCase):

    def test_configuration_table_names_every_setting_with_its_default(self):
        self.assertEqual(self.vesk("config").status, 0)
        with open(os.path.join(self.home, ".vesk.json")) as f:
            written = json.load(f)
        with open(os.path.join(SOURCE_DIR, "README.md")) as f:
            readme = f.read()
        rows = {m[1]: m[2] for m in re.finditer(r"^\| `([a-z_]+)` \| ([^|]*) \|", readme, re.M)}
        self.assertEqual(set(rows), set(written))
        for key, value in written.items():
            with self.subTest(key=key):
                if value not in ("", 0):
                    self.assertIn(f"`{value}`", rows[key])


if __name__ == "__main__":
    unittest.main()
