/*
 * Clones a Gitea repository named on the command line into a new folder of the current directory.
 * runClone loads the settings, splits the argument into owner and name, and asks Gitea for the
 * repository, so a missing one fails before git runs. It then checks the clone address, clones
 * through an address carrying the user's credentials and makes the clone's git settings private.
 */
#include "cmd/command_table.hpp"
#include "cmd/config.hpp"
#include "cmd/git.hpp"
#include "cmd/repo_commands.hpp"
#include "gitea/repos.hpp"

namespace vesk::cmd {

namespace {

Result<void> runClone(const Context& context, const NoOptions&, const Args& args) {
  const std::string_view repo = args[0];
  TRY_ASSIGN(Config cfg, loadConfig());

  // "owner/name" names anybody's repo (the name may hold further slashes);
  // a bare name is one of the user's own.
  std::string owner = cfg.Username;
  std::string name(repo);
  // Only the first slash splits: "alice/tools/x" gives owner "alice" and name "tools/x".
  if (size_t slash = repo.find('/'); slash != std::string_view::npos) {
    owner = repo.substr(0, slash);
    name = repo.substr(slash + 1);
  }

  TRY_ASSIGN(gitea::GiteaConnection connection, openGitea(cfg));
  auto found = gitea::getRepo(connection, owner, name);
  if (!found)
    return fail(Error::wrap("repo " + owner + "/" + name + " not found", std::move(found).error()));

  context.console.out.write("Cloning " + owner + "/" + name + "...\n");
  TRY(checkCloneAddress(cfg, found->CloneURL));
  // The clone goes into a folder called `name`, the same path makeGitConfigPrivate is given next.
  TRY(runGit(".", {"clone", authCloneURL(cfg, found->CloneURL), name}));
  return makeGitConfigPrivate(name);
}

constexpr CommandRow<NoOptions> kCloneRow{
    .use = "clone <repo>",
    .shortText = "Clone a Gitea repo (use owner/repo or just repo for your own)",
    .args = cli::exactArgs(1),
    .run = runClone,
};
}  // namespace

constinit const Row kCloneCommand(kCloneRow);

}  // namespace vesk::cmd
