#include "cmd/command_table.hpp"
#include "cmd/git.hpp"

namespace vesk::cmd {

namespace {

Result<void> runPush(const Context&, const NoOptions&, const Args&) {
  // Without a readable branch, push the usual default and let git explain
  // whatever is actually wrong.
  auto branch = currentBranch();
  return runGit(".", {"push", "-u", "origin", branch ? *branch : std::string("main")});
}

constexpr CommandRow<NoOptions> kPushRow{
    .use = "push",
    .shortText = "Push current branch to Gitea",
    .run = runPush,
};
}  // namespace

constinit const Row kPushCommand(kPushRow);

}  // namespace vesk::cmd
