#include "cmd/config.hpp"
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

}  // namespace vesk::cmd
