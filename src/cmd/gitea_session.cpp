/*
 * Connects to Gitea, checks a name for a new repo, and publishes a local folder as a new Gitea
 * repo. publishNewRepo keeps a fixed order: create the repo, report it through the caller's
 * callback, add the token-bearing origin, make the git configuration private, run the caller's
 * hook, optionally commit, then push main. Failures come back wrapped with what was being done.
 */
#include <optional>

#include "cmd/config.hpp"
#include "cmd/git.hpp"
#include "cmd/repo_commands.hpp"
#include "gitea/repos.hpp"

namespace vesk::cmd {

Result<gitea::GiteaConnection> openGitea(const Config& cfg) {
  auto connection = gitea::connectGitea(cfg.URL, cfg.Token);
  if (!connection) return fail(Error::wrap("connecting to Gitea", std::move(connection).error()));
  return connection;
}

Result<void> checkNewRepoName(std::string_view name) {
  TRY_CONTEXT("creating Gitea repo", gitea::checkRepoName(name));
  return {};
}

std::function<void(const gitea::Repository&)> sayCreated(platform::Console& console) {
  return [&console](const gitea::Repository& repo) {
    console.out.write("Created Gitea repo: " + repo.HTMLURL + "\n");
  };
}

Result<gitea::Repository> publishNewRepo(const Config& cfg, const Publication& publication) {
  const std::string folder(publication.folder);
  // Filled only when the caller passed no connection, so a connection opened here lives until the
  // function returns.
  std::optional<gitea::GiteaConnection> opened;
  if (publication.connection == nullptr) {
    TRY_ASSIGN(opened, openGitea(cfg));
  }
  gitea::GiteaConnection& connection = publication.connection ? *publication.connection : *opened;
  auto repo = gitea::createRepo(connection, publication.repo);
  if (!repo) return fail(Error::wrap("creating Gitea repo", std::move(repo).error()));
  publication.created(*repo);

  // Checked before the address reaches git's command line, and the configuration is made private
  // right after the token is written into it.
  TRY(checkCloneAddress(cfg, repo->CloneURL));
  TRY(runGit(folder, {"remote", "add", "origin", authCloneURL(cfg, repo->CloneURL)}));
  TRY(makeGitConfigPrivate(folder));
  // Runs after the origin is set and before the commit step, so files it writes can go into the
  // initial commit.
  TRY(publication.beforeCommit());
  if (publication.commit) {
    TRY(runGit(folder, {"add", "."}));
    TRY(runGit(folder, {"commit", "-m", "Initial commit"}));
  }
  TRY(runGit(folder, {"push", "-u", "origin", "main"}));
  return repo;
}

}  // namespace vesk::cmd
