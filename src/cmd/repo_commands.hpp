// The commands that tie a Gitea repository to a local folder, and what they
// share with `newproject`.
#pragma once

#include <functional>
#include <string_view>

#include "base/error.hpp"
#include "gitea/connection.hpp"
#include "gitea/repos.hpp"
#include "platform/console.hpp"

namespace vesk::cmd {

struct Config;

// Opens the connection every Gitea command uses, with the context that tells
// the user which step failed.
Result<gitea::GiteaConnection> openGitea(const Config& cfg);

// The name of a repository about to be created, checked by createRepo's
// rules and refused with its message ("creating Gitea repo: name is
// empty"), before a command makes anything of that name: a name that the
// server refuses would otherwise leave a folder behind, or one that is a
// path would put it somewhere else entirely.
Result<void> checkNewRepoName(std::string_view name);

// "Create a repository and publish the folder", as init, connect and
// newproject do it: the repository is created, `created` says so in the
// command's words, the working copy in `folder` gets the token-bearing
// "origin" (its address checked first, the git settings made private),
// `beforeCommit` adds what the command adds, everything is committed as
// "Initial commit" when `commit` says so, and branch main is pushed.
struct Publication {
  std::string_view folder;
  gitea::NewRepoRequest repo;
  std::function<void(const gitea::Repository&)> created;
  std::function<Result<void>()> beforeCommit = [] { return Result<void>(); };
  bool commit = true;
  // An open connection to use; without one, publishNewRepo opens its own.
  gitea::GiteaConnection* connection = nullptr;
};
Result<gitea::Repository> publishNewRepo(const Config& cfg, const Publication& publication);
// init's and connect's `created`: "Created Gitea repo: <web address>".
std::function<void(const gitea::Repository&)> sayCreated(platform::Console& console);

// `connect`: publishes the current folder's working copy as a new repo.
Result<void> runConnect(platform::Console& console, std::string_view description,
                        bool isPrivate);
// `init <name>`: a new folder and a new repo with a first commit.
Result<void> runInit(platform::Console& console, std::string_view name,
                     std::string_view description, bool isPrivate);

// The repository name `connect` derives from a folder name: every character
// other than an ASCII letter, digit, "." or "-" becomes "-", then dashes at
// both ends are dropped.
std::string repoNameFromFolder(std::string_view folder);

}  // namespace vesk::cmd
