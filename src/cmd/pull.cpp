#include "cmd/command_table.hpp"
#include "cmd/git.hpp"

namespace vesk::cmd {

namespace {

Result<void> runPull(const Context&, const NoOptions&, const Args&) {
  // As for push: a branch that cannot be read falls back to the default, and
  // git reports the real problem.
  auto branch = currentBranch();
  return runGit(".", {"pull", "origin", branch ? *branch : std::string("main")});
}

constexpr CommandRow<NoOptions> kPullRow{
    .use = "pull",
    .shortText = "Pull latest changes from Gitea",
    .run = runPull,
};
}  // namespace

constinit const Row kPullCommand(kPullRow);

}  // namespace vesk::cmd
