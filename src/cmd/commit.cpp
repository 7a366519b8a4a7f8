#include "cmd/git.hpp"

namespace vesk::cmd {

Result<void> runCommit(std::string_view message) {
  // Checked before git runs, so an empty message leaves nothing staged.
  if (message.empty()) return fail("commit message required — use -m \"your message\"");
  TRY(runGit(".", {"add", "-A"}));
  return runGit(".", {"commit", "-m", std::string(message)});
}

}  // namespace vesk::cmd
