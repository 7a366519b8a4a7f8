"""newproject end to end in the sandbox: real git, the Gitea test server over
HTTPS, a real sshd standing in for the home-lab server, and a real Caddy.

The expected texts are written out here from small tables rather than taken
from vesk, so that a change to any text vesk writes shows up as a failure.
"""

import os
import pwd
import re
import shutil
import sys

import harness

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "sandbox"))
from sandbox import Sandbox  # noqa: E402
from test_repos import create_body  # noqa: E402

ARROW = "\u2192"
EM_DASH = "\u2014"


def fill(text, **values):
    """text with each {key} replaced by its value; other braces stay."""
    for key, value in values.items():
        text = text.replace("{" + key + "}", str(value))
    return text


# ---- starter files ---------------------------------------------------------

GITIGNORE_BASE = ".env\n.env.*\n!.env.example\n"
DOCKERIGNORE_BASE = ("# Kept out of the image: .git/config holds the Gitea token, .env secrets\n"
                     ".git\n.env\n.env.*\n")

STARTER = {
    "node": {
        ".gitignore": GITIGNORE_BASE + "node_modules/\ndist/\n.next/\n*.log\n",
        ".dockerignore": DOCKERIGNORE_BASE,
        "package.json": """\
{
  "name": "{name}",
  "version": "0.1.0",
  "scripts": {
    "dev": "ts-node src/index.ts",
    "build": "tsc",
    "start": "node dist/index.js"
  },
  "dependencies": {},
  "devDependencies": {
    "typescript": "^5.0.0",
    "ts-node": "^10.0.0",
    "@types/node": "^20.0.0"
  }
}
""",
        "tsconfig.json": """\
{
  "compilerOptions": {
    "target": "ES2020",
    "module": "commonjs",
    "outDir": "dist",
    "rootDir": "src",
    "strict": true,
    "esModuleInterop": true
  }
}
""",
        "src/index.ts": """\
import http from 'http';

const port = process.env.PORT ? parseInt(process.env.PORT) : 3000;

const server = http.createServer((_req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/plain' });
  res.end('Hello World\\n');
});

server.listen(port, () => {
  console.log(`Server running on port ${port}`);
});
""",
        "Dockerfile": """\
FROM node:20-alpine AS builder
WORKDIR /app
COPY package*.json ./
RUN npm install
COPY . .
RUN npm run build

FROM node:20-alpine
WORKDIR /app
COPY --from=builder /app/dist ./dist
COPY --from=builder /app/node_modules ./node_modules
EXPOSE 3000
CMD ["node", "dist/index.js"]
""",
    },
    "python": {
        ".gitignore": GITIGNORE_BASE
        + "__pycache__/\n*.pyc\n.venv/\nvenv/\n*.egg-info/\ndist/\nbuild/\n",
        ".dockerignore": DOCKERIGNORE_BASE,
        "requirements.txt": "# Add dependencies here\nflask\n",
        "app.py": """\
from flask import Flask

app = Flask(__name__)


@app.route("/")
def index():
    return "Hello World"


if __name__ == "__main__":
    app.run(host="0.0.0.0", port=8000)
""",
        "Dockerfile": """\
FROM python:3.12-slim
WORKDIR /app
COPY requirements.txt .
RUN pip install --no-cache-dir -r requirements.txt
COPY . .
EXPOSE 8000
CMD ["python", "app.py"]
""",
    },
    "go": {
        ".gitignore": GITIGNORE_BASE + "*.exe\n*.test\n*.out\n/vendor/\n",
        ".dockerignore": DOCKERIGNORE_BASE,
        "go.mod": "module {name}\n\ngo 1.22\n",
        "main.go": """\
package main

import (
\t"fmt"
\t"net/http"
\t"os"
)

func main() {
\tport := os.Getenv("PORT")
\tif port == "" {
\t\tport = "8080"
\t}
\thttp.HandleFunc("/", func(w http.ResponseWriter, r *http.Request) {
\t\tfmt.Fprintln(w, "Hello World")
\t})
\tfmt.Println("Listening on :" + port)
\tif err := http.ListenAndServe(":"+port, nil); err != nil {
\t\tfmt.Fprintln(os.Stderr, err)
\t\tos.Exit(1)
\t}
}
""",
        "Dockerfile": """\
FROM golang:1.22-alpine AS builder
WORKDIR /app
COPY go.* ./
RUN go mod download
COPY . .
RUN CGO_ENABLED=0 go build -o app .

FROM scratch
COPY --from=builder /app/app /app
EXPOSE 8080
CMD ["/app"]
""",
    },
    "static": {
        ".gitignore": GITIGNORE_BASE + "dist/\n.cache/\n",
        ".dockerignore": DOCKERIGNORE_BASE + ".gitignore\n.dockerignore\nDockerfile\nREADME.md\n",
        "index.html": """\
<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="UTF-8">
  <meta name="viewport" content="width=device-width, initial-scale=1.0">
  <title>{name}</title>
</head>
<body>
  <h1>{name}</h1>
</body>
</html>
""",
        "Dockerfile": "FROM nginx:alpine\nCOPY . /usr/share/nginx/html\nEXPOSE 80\n",
    },
}


def starter_files(name, stack):
    files = {"README.md": f"# {name}\n"}
    files.update({path: fill(text, name=name) for path, text in STARTER[stack].items()})
    return {path: text.encode() for path, text in files.items()}


# ---- service files ---------------------------------------------------------

CONTAINER_PORT = {"node": 3000, "python": 8000, "go": 8080, "static": 80}

COMPOSE_BUILT = """\
services:
  app:
    image: ${IMAGE:-registry.home.arpa/homelab/{name}:latest}
    build: {projects}/{name}
    restart: unless-stopped
    ports:
      - "{port}:{container_port}"
    env_file: .env
"""

COMPOSE_STATIC = """\
services:
  web:
    image: ${IMAGE:-registry.home.arpa/homelab/{name}:latest}
    build: {projects}/{name}
    restart: unless-stopped
    ports:
      - "{port}:{container_port}"
"""

ENV_TAIL = {
    "node": "PORT=3000\n# DATABASE_URL=\n# SECRET_KEY=\n",
    "python": "PORT=8000\n# DATABASE_URL=\n# SECRET_KEY=\n",
    "go": "PORT=8080\n# DATABASE_URL=\n",
    "static": "",
}


def compose_file(name, stack, port, projects="~/projects"):
    text = COMPOSE_STATIC if stack == "static" else COMPOSE_BUILT
    return fill(text, name=name, projects=projects, port=port,
                container_port=CONTAINER_PORT[stack]).encode()


def env_example(name, stack):
    return (f"# {name} environment\n# Copy to .env and fill in values\n\n"
            + ENV_TAIL[stack]).encode()


def caddy_snippet(name, port):
    return f"{name}.home.arpa {{\n\treverse_proxy 127.0.0.1:{port}\n}}\n".encode()


# ---- what vesk prints ------------------------------------------------------

# Lines that git (init, commit, push) writes to the standard output it shares
# with vesk; everything else there is vesk's own.
GIT_LINE = re.compile(
    r"Initialized empty Git repository in .*/\.git/"
    r"|\[main \(root-commit\) [0-9a-f]+\] Initial commit"
    r"| \d+ files? changed(, \d+ insertions?\(\+\))?(, \d+ deletions?\(-\))?"
    r"| create mode \d{6} .+"
    r"|branch 'main' set up to track 'origin/main'\.")


def own_lines(stdout):
    return "".join(line for line in stdout.splitlines(keepends=True)
                   if not GIT_LINE.fullmatch(line.rstrip("\n")))


def expected_stdout(sb, name, stack, web, port, *, projects="~/projects",
                    reload_ok=True):
    user = sb.sshd.user
    reloaded = (f"   https://{name}.home.arpa {ARROW} localhost:{port}\n" if reload_ok else
                f"   Warning: Caddy reload failed {EM_DASH} reload manually when ready\n")
    return (f'==> Scaffolding "{name}" ({stack})\n\n'
            "[1/6] Creating local project directory...\n"
            "[2/6] Writing starter files...\n"
            "[3/6] Creating Gitea repo...\n"
            f"   {ARROW} {web}\n"
            "[4/6] Initial commit and push...\n"
            f"[5/6] Setting up server ({user}@server)...\n"
            f"   Cloned {ARROW} {projects}/{name}\n"
            f"   Homelab service {ARROW} ~/homelab/services/{name}\n"
            "[6/6] Adding Caddy config...\n"
            f"{reloaded}"
            "\nDone!\n"
            f"  Local:    ./{name}\n"
            f"  Gitea:    {web}\n"
            f"  server:   {projects}/{name}\n"
            f"  Service:  ~/homelab/services/{name}\n"
            f"  URL:      https://{name}.home.arpa\n"
            f"  Port:     {port}\n")


# The private folder of a run's shared ssh connection, below the user's
# runtime folder or the temporary one.
SHARE_FOLDER = re.compile(r"ControlPath=(/[^%]*/vesk-mux-[A-Za-z0-9]{6})/%C")


def share_folder(test, master_argv):
    """The folder named by the ControlPath of the call that opened the
    shared connection."""
    found = [m.group(1) for arg in master_argv if (m := SHARE_FOLDER.fullmatch(arg))]
    test.assertEqual(len(found), 1, master_argv)
    return found[0]


def files_under(folder):
    """{relative path: bytes} of every file below folder, .git left out."""
    found = {}
    for where, dirs, files in os.walk(folder):
        dirs[:] = [d for d in dirs if d != ".git"]
        for f in files:
            path = os.path.join(where, f)
            with open(path, "rb") as fh:
                found[os.path.relpath(path, folder)] = fh.read()
    return found


def survey_command(services="~/homelab/services"):
    """The part of step 5's look that counts the services and gathers the
    ports their compose files publish and the ports something listens on."""
    return (f'echo "vesk:count $(ls {services}/ 2>/dev/null | wc -l)"; '
            f"for f in {services}/*/docker-compose.yml; do [ -f \"$f\" ] || continue; "
            'd=${f%/*}; echo "vesk:service ${d##*/}"; sed \'s/^/|/\' "$f" 2>/dev/null; echo; '
            "done; echo vesk:listening; "
            "ss -Htln 2>/dev/null || cat /proc/net/tcp /proc/net/tcp6 2>/dev/null; true")


def look_command(name, projects="~/projects"):
    """The one remote command before step 5 acts: what the server holds of
    the project (clone, service files, snippets, folders), then the survey."""
    clone, service = f"{projects}/{name}", f"~/homelab/services/{name}"

    def file(key, path):
        return (f"if [ -f {path} ]; then echo 'vesk:file {key}'; sed 's/^/|/' {path}; echo; "
                "fi; ")

    def folder(key, path):
        return (f'd={path}; if [ -d "$d" ]; then if [ -w "$d" ]; then s=ready; else '
                's=readonly; fi; elif [ -e "$d" ]; then s=notfolder; else p=$d; '
                'while [ ! -e "$p" ]; do p=$(dirname -- "$p"); done; '
                'if [ -d "$p" ] && [ -w "$p" ]; then s=makeable; else s=blocked; fi; fi; '
                f'echo "vesk:folder {key} $s"; ')

    return (f"echo vesk:project; if [ -e {clone}/.git ]; then echo vesk:clone; "
            f"git -C {clone} config --get remote.origin.url 2>/dev/null | sed 's/^/|/'; "
            f'elif [ -d {clone} ] && [ -z "$(ls -A {clone} 2>/dev/null)" ]; then :; '
            f"elif [ -e {clone} ]; then echo vesk:other; fi; "
            f"[ -d {service} ] && echo vesk:servicefolder; "
            + file("compose", f"{service}/docker-compose.yml")
            + file("env", f"{service}/.env.example")
            + file("snippet", f"~/caddy/conf.d/{name}.caddy")
            + file("disabled", f"~/caddy/conf.d/{name}.caddy.disabled")
            + folder("projects", projects) + folder("services", "~/homelab/services")
            + folder("caddy", "~/caddy/conf.d") + survey_command())


def file_state(path):
    """Identity and modification time of a file, or None when missing."""
    try:
        st = os.stat(path)
    except FileNotFoundError:
        return None
    return st.st_ino, st.st_mtime_ns


class NewProjectTestCase(harness.VeskTestCase):
    """A test with its own sandbox."""

    any_repo_name = False

    def setUp(self):
        super().setUp()
        self.sb = Sandbox(os.path.join(self.dir, "sandbox"), vesk=harness.VESK,
                          any_repo_name=self.any_repo_name).start()
        self.addCleanup(self.sb.stop)

    def newproject(self, *args, env=None):
        """Runs vesk newproject with fresh logs; the token must show on
        neither stream, whatever happened."""
        self.sb.gitea.clear_log()
        self.sb.sshd.clear_argv_log()
        r = self.sb.run_vesk("newproject", *args, env=env)
        self.assertNotIn(self.sb.gitea.token, r.stdout + r.stderr)
        return r

    def ssh_commands(self):
        """The command texts ssh got. The run's first call opens the shared
        connection in a folder of vesk's own; every call after it goes
        through that connection, with exactly these options and the target
        before its command."""
        log = self.sb.sshd.argv_log()
        if not log:
            return []
        master, *calls = log
        folder = share_folder(self, master)
        target = f"{self.sb.sshd.user}@{self.sb.sshd.host}"
        self.assertEqual(master, ["-o", "BatchMode=yes", "-o", "ControlMaster=yes",
                                  "-o", f"ControlPath={folder}/%C", "-o", "ControlPersist=no",
                                  "-N", target])
        for argv in calls:
            self.assertEqual(argv[:-1], ["-o", "BatchMode=yes", "-o", "ControlMaster=no",
                                         "-o", f"ControlPath={folder}/%C", target])
        return [argv[-1] for argv in calls]

    def remote_file(self, *parts):
        with open(self.sb.remote_path(*parts), "rb") as f:
            return f.read()

    def head(self, *git_dir_args):
        return self.run_tool("git", *git_dir_args, "rev-parse", "main").stdout.strip()


class StackTypesTest(NewProjectTestCase):

    def test_each_stack_type_end_to_end(self):
        # In one sandbox, one after the other: each run finds the services of
        # the runs before it, so the first (no services folder yet) gets the
        # base port and the last, which finds three, the base + 3.
        cases = [
            # stack, name, more arguments, private, description
            ("node", "Shop-API", ["-d", "Shop & <more>"], True, "Shop & <more>"),
            ("python", "notes", [], True, ""),
            ("go", "relay", ["--private=false"], False, ""),
            ("static", "demo", [], True, ""),
        ]
        gitea, base = self.sb.gitea, self.sb.port_start
        for count, (stack, name, args, private, description) in enumerate(cases):
            with self.subTest(stack):
                port = base + count
                r = self.newproject(name, "-t", stack, *args)
                self.assertEqual(r.status, 0, r.stderr)
                web = f"{gitea.url}/alice/{name}"
                self.assertEqual(own_lines(r.stdout),
                                 expected_stdout(self.sb, name, stack, web, port))

                api = gitea.log(kind="api")
                # The name is looked up before anything is made.
                self.assertEqual([(e["method"], e.target) for e in api],
                                 [("GET", "/api/v1/version"),
                                  ("GET", f"/api/v1/repos/alice/{name}"),
                                  ("POST", "/api/v1/user/repos")])
                self.assertEqual(api[2]["body"], create_body(name, description, private))

                self.assertEqual(self.ssh_commands(), [
                    look_command(name),
                    f"mkdir -p ~/projects && git clone {gitea.auth_url('alice', name)} "
                    f"~/projects/{name} && chmod 600 ~/projects/{name}/.git/config",
                    f"mkdir -p ~/homelab/services/{name} && "
                    f"cat > ~/homelab/services/{name}/docker-compose.yml",
                    f"mkdir -p ~/homelab/services/{name} && "
                    f"cat > ~/homelab/services/{name}/.env.example",
                    f"mkdir -p ~/caddy/conf.d && cat > ~/caddy/conf.d/{name}.caddy",
                    self.sb.caddy.reload_command,
                ])

                local = os.path.join(self.sb.work, name)
                remote = self.sb.remote_path("projects", name)
                self.assertEqual(files_under(local), starter_files(name, stack))
                self.assertEqual(files_under(remote), starter_files(name, stack))
                # One commit, pushed to Gitea and cloned from there.
                self.assertEqual(self.run_tool("git", "-C", local, "log", "--format=%s").stdout,
                                 "Initial commit\n")
                heads = {self.head("-C", local), self.head("-C", remote),
                         self.head("--git-dir", gitea.repo_path("alice", name))}
                self.assertEqual(len(heads), 1)

                service = ("homelab", "services", name)
                self.assertEqual(self.remote_file(*service, "docker-compose.yml"),
                                 compose_file(name, stack, port))
                self.assertEqual(self.remote_file(*service, ".env.example"),
                                 env_example(name, stack))
                self.assertEqual(self.remote_file("caddy", "conf.d", name + ".caddy"),
                                 caddy_snippet(name, port))


class PortAndReloadTest(NewProjectTestCase):

    def test_port_base_and_failing_reload(self):
        base = self.sb.port_start
        # The sandbox's Caddy is not asked to forward to ports outside the
        # sandbox's range: "true" stands in for its reload there.
        cases = [
            # label, config changes, port, reloaded
            ("base 0 means 8200", {"port_range_start": 0, "caddy_reload_cmd": "true"},
             8200, True),
            ("reload fails", {"caddy_reload_cmd": "echo refused >&2; exit 1"}, base, False),
        ]
        for i, (label, changes, port, reloaded) in enumerate(cases):
            with self.subTest(label):
                # Each run finds no services folder.
                shutil.rmtree(self.sb.remote_path("homelab"), ignore_errors=True)
                self.sb.write_config(**changes)
                name = f"p{i}"
                r = self.newproject(name, "-t", "go")
                self.assertEqual(r.status, 0, r.stderr)
                web = f"{self.sb.gitea.url}/alice/{name}"
                self.assertEqual(own_lines(r.stdout), expected_stdout(
                    self.sb, name, "go", web, port, reload_ok=reloaded))
                self.assertEqual(self.remote_file("homelab", "services", name,
                                                  "docker-compose.yml"),
                                 compose_file(name, "go", port))
                self.assertEqual(self.remote_file("caddy", "conf.d", name + ".caddy"),
                                 caddy_snippet(name, port))


class RefusedBeforeAnythingTest(NewProjectTestCase):

    def test_bad_type_or_missing_ssh_settings(self):
        no_config = os.path.join(self.dir, "empty-home")
        os.makedirs(no_config)
        ssh_missing = f"homelab SSH not configured {EM_DASH} run 'vesk config' to set " \
                      "ssh_host and ssh_user"
        cases = [
            # label, type arguments, config changes, environment, message
            ("no type", [], {}, None, "--type/-t is required: node, python, go, static"),
            # The type is checked before the configuration is even read.
            ("no type, no config", [], {}, {"HOME": no_config},
             "--type/-t is required: node, python, go, static"),
            ("capitalised type", ["-t", "Go"], {}, None,
             f'unknown type "Go" {EM_DASH} valid: node, python, go, static'),
            ("no ssh_host", ["-t", "go"], {"ssh_host": None}, None, ssh_missing),
            ("empty ssh_user", ["-t", "go"], {"ssh_user": ""}, None, ssh_missing),
        ]
        for label, type_args, changes, env, message in cases:
            with self.subTest(label):
                self.sb.write_config(**changes)
                r = self.newproject("demo", *type_args, env=env)
                self.assertEqual((r.status, r.stdout), (1, ""))
                self.assertEqual(r.stderr.split("\nUsage:")[0], "Error: " + message)
                self.assertEqual(os.listdir(self.sb.work), [])
                self.assertEqual(self.sb.gitea.log(), [])
                self.assertEqual(self.sb.sshd.argv_log(), [])


class RemoteFailureTest(NewProjectTestCase):

    def test_other_files_where_the_clone_goes_end_the_run_untouched(self):
        taken = self.sb.remote_path("projects", "demo")
        os.makedirs(taken)
        with open(os.path.join(taken, "old.txt"), "w") as f:
            f.write("left from before\n")
        r = self.newproject("demo", "-t", "static")
        self.assertEqual(r.status, 1)
        self.assertTrue(r.stdout.endswith(
            f"[5/6] Setting up server ({self.sb.sshd.user}@server)...\n"), r.stdout)
        self.assertIn('\nError: "~/projects/demo" on server holds other files and is no clone: '
                      "remove it or choose another name\n", r.stderr)
        self.assertEqual(self.ssh_commands(), [look_command("demo")])
        self.assertEqual(os.listdir(taken), ["old.txt"])
        self.assertFalse(os.path.exists(self.sb.remote_path("homelab", "services", "demo")))
        self.assertFalse(os.path.exists(self.sb.remote_path("caddy", "conf.d", "demo.caddy")))


class OddNamesTest(NewProjectTestCase):
    """Values that the remote shell would read as more than one word."""

    any_repo_name = True

    def test_name_with_shell_syntax_arrives_as_one_name(self):
        name = "demo;touch pwned"
        account_pwned = os.path.join(pwd.getpwuid(os.getuid()).pw_dir, "pwned")
        # Left there by something else, it must at least stay untouched.
        pwned_before = file_state(account_pwned)
        # Caddy reads the blank in the snippet's first line as a second site
        # address; what it makes of that is no matter here.
        self.sb.write_config(caddy_reload_cmd="true")
        r = self.newproject(name, "-t", "go")
        self.assertEqual(r.status, 0, r.stderr)
        web = f"{self.sb.gitea.url}/alice/demo%3Btouch%20pwned"
        self.assertEqual(own_lines(r.stdout),
                         expected_stdout(self.sb, name, "go", web, self.sb.port_start))
        clone = self.sb.gitea.auth_url("alice", name)
        self.assertEqual(self.ssh_commands()[1:5], [
            f"mkdir -p ~/projects && git clone {clone} ~/'projects/demo;touch pwned' && "
            "chmod 600 ~/'projects/demo;touch pwned/.git/config'",
            "mkdir -p ~/'homelab/services/demo;touch pwned' && "
            "cat > ~/'homelab/services/demo;touch pwned/docker-compose.yml'",
            "mkdir -p ~/'homelab/services/demo;touch pwned' && "
            "cat > ~/'homelab/services/demo;touch pwned/.env.example'",
            "mkdir -p ~/caddy/conf.d && cat > ~/'caddy/conf.d/demo;touch pwned.caddy'",
        ])

        self.assertEqual(files_under(self.sb.remote_path("projects", name)),
                         starter_files(name, "go"))
        self.assertEqual(
            files_under(self.sb.remote_path("homelab", "services", name)),
            {"docker-compose.yml": compose_file(name, "go", self.sb.port_start),
             ".env.example": env_example(name, "go")})
        self.assertEqual(os.listdir(self.sb.remote_path("caddy", "conf.d")),
                         [name + ".caddy"])
        # A command that got out of its quotes would have run in the
        # session's folder, the account's own home, or below the sandbox.
        self.assertEqual(file_state(account_pwned), pwned_before)
        for _, dirs, files in os.walk(self.sb.root):
            self.assertNotIn("pwned", dirs + files)

    def test_projects_dir_with_a_blank(self):
        projects = "~/my projects"
        self.sb.write_config(projects_dir=projects)
        r = self.newproject("demo", "-t", "go")
        self.assertEqual(r.status, 0, r.stderr)
        port = self.sb.port_start
        web = f"{self.sb.gitea.url}/alice/demo"
        self.assertEqual(own_lines(r.stdout), expected_stdout(
            self.sb, "demo", "go", web, port, projects=projects))
        self.assertEqual(self.ssh_commands()[1], (
            f"mkdir -p ~/'my projects' && git clone {self.sb.gitea.auth_url('alice', 'demo')} "
            "~/'my projects/demo' && chmod 600 ~/'my projects/demo/.git/config'"))
        self.assertEqual(files_under(self.sb.remote_path("my projects", "demo")),
                         starter_files("demo", "go"))
        self.assertEqual(self.remote_file("homelab", "services", "demo", "docker-compose.yml"),
                         compose_file("demo", "go", port, projects=projects))


class CaddyRefusalTest(NewProjectTestCase):
    """A reload that fails after the new snippet: the snippet's fault or not."""

    def test_refused_site_is_set_aside(self):
        conf = self.sb.remote_path("caddy", "conf.d")
        # The home lab's own Gitea site, which a project named "git" collides with.
        with open(os.path.join(conf, "gitea.caddy"), "w") as f:
            f.write('git.home.arpa {\n\trespond "gitea"\n}\n')
        self.sb.caddy.reload()
        base = self.sb.port_start
        cases = [
            # label, name, config changes, status, step 6's line, error's start
            ("refused", "git", {}, 1,
             f"   Caddy refused the new site {EM_DASH} its snippet is set aside as "
             "~/caddy/conf.d/git.caddy.disabled\n",
             "Error: Caddy refused the new site git.home.arpa: "),
            # The refused snippet, disabled, stands in no later reload's way.
            ("next project", "next", {}, 0,
             f"   https://next.home.arpa {ARROW} localhost:{base + 1}\n", ""),
            ("reload fails anyway", "third", {"caddy_reload_cmd": "echo 'Error: no' >&2; false"},
             0, f"   Warning: Caddy reload failed {EM_DASH} reload manually when ready\n", ""),
        ]
        for i, (label, name, changes, status, line, err) in enumerate(cases):
            with self.subTest(label):
                self.sb.write_config(**changes)
                r = self.newproject(name, "-t", "go")
                self.assertEqual(r.status, status, r.stderr)
                web = f"{self.sb.gitea.url}/alice/{name}"
                expected = expected_stdout(self.sb, name, "go", web, base + i)
                self.assertEqual(own_lines(r.stdout), expected.replace(
                    f"   https://{name}.home.arpa {ARROW} localhost:{base + i}\n", line))
                errors = [e for e in r.stderr.splitlines() if e.startswith("Error: ")]
                if status:
                    # Caddy's own words follow ours.
                    self.assertEqual(len(errors), 1, r.stderr)
                    self.assertTrue(errors[0].startswith(err), errors)
                    self.assertIn("ambiguous site definition: git.home.arpa", errors[0])
                else:
                    self.assertEqual(errors, [])
        self.assertEqual(sorted(os.listdir(conf)), [
            "git.caddy.disabled", "gitea.caddy", "next.caddy", "third.caddy"])
        self.assertEqual(self.remote_file("caddy", "conf.d", "git.caddy.disabled"),
                         caddy_snippet("git", base))
        self.assertEqual(self.sb.caddy.fetch("git.home.arpa"), (200, b"gitea"))
