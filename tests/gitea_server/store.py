"""Users and repositories of the test server: the records, the JSON shapes the
real server gives them, and the bare git repositories behind them on disk.
"""

import hashlib
import os
import shutil
import subprocess
import threading
import time
from dataclasses import dataclass
from datetime import datetime, timezone
from urllib.parse import quote, urlsplit

# Characters kept as they are when a name is put into an address; names made
# through the API never need escaping, names made directly by tests may.
_URL_SAFE = "-._~"

# The zero time of the real server's clock, used for "never".
ZERO_TIME = "0001-01-01T00:00:00Z"


def rfc3339(t):
    return datetime.fromtimestamp(int(t), timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


class Conflict(Exception):
    pass


@dataclass(eq=False)
class User:
    id: int
    name: str
    token: str
    created: float


@dataclass(eq=False)
class Repo:
    id: int
    owner: User
    name: str
    description: str
    private: bool
    default_branch: str
    created: float
    path: str


class Store:
    """Every user and repository; safe to use from several threads."""

    def __init__(self, state_dir):
        self.state_dir = state_dir
        self.repos_root = os.path.join(state_dir, "repos")
        self.home = os.path.join(state_dir, "home")
        os.makedirs(self.repos_root, exist_ok=True)
        os.makedirs(self.home, exist_ok=True)
        self.base_url = ""
        self._lock = threading.RLock()
        self._users = {}   # lower-case name -> User
        self._repos = {}   # (lower-case owner, lower-case name) -> Repo
        self._next_user = 1
        self._next_repo = 1

    # --- git on disk -------------------------------------------------------

    def git_env(self):
        """Environment for every git child: none of the caller's settings, no
        system or user configuration, a home inside the state folder."""
        return {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "GIT_CONFIG_NOSYSTEM": "1",
            "LC_ALL": "C",
        }

    def _git(self, *args, input=None, extra_env=None):
        env = self.git_env()
        env.update(extra_env or {})
        proc = subprocess.run(["git", *args], input=input, capture_output=True, env=env)
        if proc.returncode != 0:
            raise RuntimeError(f"git {args} failed: {proc.stderr.decode(errors='replace')}")
        return proc.stdout.decode().strip()

    def _init_bare(self, path, branch):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self._git("init", "--quiet", "--bare", "-b", branch, path)
        # Pushes are authorised by the server before the backend runs.
        self._git("--git-dir", path, "config", "http.receivepack", "true")

    def _commit_readme(self, repo, text):
        who = {
            "GIT_AUTHOR_NAME": repo.owner.name,
            "GIT_AUTHOR_EMAIL": f"{repo.owner.name}@noreply.localhost",
            "GIT_COMMITTER_NAME": repo.owner.name,
            "GIT_COMMITTER_EMAIL": f"{repo.owner.name}@noreply.localhost",
        }
        gd = ("--git-dir", repo.path)
        blob = self._git(*gd, "hash-object", "-w", "--stdin", input=text.encode())
        tree = self._git(*gd, "mktree", input=f"100644 blob {blob}\tREADME.md\n".encode())
        commit = self._git(*gd, "commit-tree", tree, "-m", "Initial commit", extra_env=who)
        self._git(*gd, "update-ref", f"refs/heads/{repo.default_branch}", commit)

    def is_empty(self, repo):
        heads = os.path.join(repo.path, "refs", "heads")
        for _, _, files in os.walk(heads):
            if files:
                return False
        try:
            with open(os.path.join(repo.path, "packed-refs")) as f:
                return "refs/heads/" not in f.read()
        except FileNotFoundError:
            return True

    def size_kib(self, repo):
        total = 0
        for folder, _, files in os.walk(os.path.join(repo.path, "objects")):
            for name in files:
                try:
                    total += os.path.getsize(os.path.join(folder, name))
                except OSError:
                    pass
        return total // 1024

    # --- records -----------------------------------------------------------

    def add_user(self, name, token):
        with self._lock:
            user = self._users.get(name.lower())
            if user is None:
                user = User(self._next_user, name, token, time.time())
                self._next_user += 1
                self._users[name.lower()] = user
            else:
                user.token = token
            return user

    def user_by_name(self, name):
        with self._lock:
            return self._users.get(name.lower())

    def user_by_token(self, token):
        if not token:
            return None
        with self._lock:
            for user in self._users.values():
                if user.token == token:
                    return user
        return None

    def find_repo(self, owner, name):
        with self._lock:
            return self._repos.get((owner.lower(), name.lower()))

    def repos_of(self, user):
        with self._lock:
            return sorted((r for r in self._repos.values() if r.owner is user),
                          key=lambda r: r.id)

    def all_repos(self):
        with self._lock:
            return sorted(self._repos.values(), key=lambda r: r.id)

    def create_repo(self, owner, name, description="", private=False,
                    default_branch="main", readme=None):
        """Creates the record and its bare repository; readme, when given, is
        committed as README.md. Names are compared without letter case, as
        the real server does. Raises Conflict when the name is taken."""
        with self._lock:
            key = (owner.name.lower(), name.lower())
            if key in self._repos:
                raise Conflict(name)
            # One folder per owner, the name escaped so that any name a test
            # invents (a blank, a slash) is one folder.
            path = os.path.join(self.repos_root, quote(owner.name.lower(), safe=""),
                                quote(name.lower(), safe="") + ".git")
            repo = Repo(self._next_repo, owner, name, description, private,
                        default_branch or "main", time.time(), path)
            self._init_bare(path, repo.default_branch)
            if readme is not None:
                self._commit_readme(repo, readme)
            self._next_repo += 1
            self._repos[key] = repo
            return repo

    def delete_repo(self, repo):
        """Forgets the record and removes its bare repository."""
        with self._lock:
            self._repos.pop((repo.owner.name.lower(), repo.name.lower()), None)
            shutil.rmtree(repo.path, ignore_errors=True)

    # --- JSON shapes -------------------------------------------------------

    def user_json(self, user):
        created = rfc3339(user.created)
        return {
            "id": user.id,
            "login": user.name,
            "login_name": "",
            "source_id": 0,
            "full_name": "",
            "email": f"{user.name}@noreply.localhost",
            "avatar_url": f"{self.base_url}/avatars/"
                          + hashlib.md5(user.name.lower().encode()).hexdigest(),
            "html_url": f"{self.base_url}/{quote(user.name, safe=_URL_SAFE)}",
            "language": "",
            "is_admin": False,
            "last_login": created,
            "created": created,
            "restricted": False,
            "active": True,
            "prohibit_login": False,
            "location": "",
            "website": "",
            "description": "",
            "visibility": "public",
            "followers_count": 0,
            "following_count": 0,
            "starred_repos_count": 0,
            "username": user.name,
        }

    def repo_json(self, repo, viewer):
        owner_seg = quote(repo.owner.name, safe=_URL_SAFE)
        name_seg = quote(repo.name, safe=_URL_SAFE)
        html_url = f"{self.base_url}/{owner_seg}/{name_seg}"
        api_url = f"{self.base_url}/api/v1/repos/{owner_seg}/{name_seg}"
        host = urlsplit(self.base_url).hostname or "localhost"
        mine = viewer is repo.owner
        created = rfc3339(repo.created)
        return {
            "id": repo.id,
            "owner": self.user_json(repo.owner),
            "name": repo.name,
            "full_name": f"{repo.owner.name}/{repo.name}",
            "description": repo.description,
            "empty": self.is_empty(repo),
            "private": repo.private,
            "fork": False,
            "template": False,
            "parent": None,
            "mirror": False,
            "size": self.size_kib(repo),
            "language": "",
            "languages_url": api_url + "/languages",
            "html_url": html_url,
            "url": api_url,
            "link": "",
            "ssh_url": f"git@{host}:{owner_seg}/{name_seg}.git",
            "clone_url": html_url + ".git",
            "original_url": "",
            "website": "",
            "stars_count": 0,
            "forks_count": 0,
            "watchers_count": 1,
            "open_issues_count": 0,
            "open_pr_counter": 0,
            "release_counter": 0,
            "default_branch": repo.default_branch,
            "archived": False,
            "created_at": created,
            "updated_at": created,
            "archived_at": "1970-01-01T00:00:00Z",
            "permissions": {"admin": mine, "push": mine, "pull": True},
            "has_issues": True,
            "internal_tracker": {
                "enable_time_tracker": True,
                "allow_only_contributors_to_track_time": True,
                "enable_issue_dependencies": True,
            },
            "has_wiki": True,
            "has_pull_requests": True,
            "has_projects": True,
            "has_releases": True,
            "has_packages": True,
            "has_actions": False,
            "ignore_whitespace_conflicts": False,
            "allow_merge_commits": True,
            "allow_rebase": True,
            "allow_rebase_explicit": True,
            "allow_squash_merge": True,
            "allow_rebase_update": True,
            "default_delete_branch_after_merge": False,
            "default_merge_style": "merge",
            "default_allow_maintainer_edit": False,
            "avatar_url": "",
            "internal": False,
            "mirror_interval": "",
            "mirror_updated": ZERO_TIME,
            "repo_transfer": None,
        }
