#include "cmd/git.hpp"

namespace vesk::cmd {

Result<void> runPull() {
  // As for push: a branch that cannot be read falls back to the default, and
  // git reports the real problem.
  auto branch = currentBranch();
  return runGit(".", {"pull", "origin", branch ? *branch : std::string("main")});
}

}  // namespace vesk::cmd
