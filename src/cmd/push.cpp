#include "cmd/git.hpp"

namespace vesk::cmd {

Result<void> runPush() {
  // Without a readable branch, push the usual default and let git explain
  // whatever is actually wrong.
  auto branch = currentBranch();
  return runGit(".", {"push", "-u", "origin", branch ? *branch : std::string("main")});
}

}  // namespace vesk::cmd
