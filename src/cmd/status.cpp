#include "cmd/git.hpp"

namespace vesk::cmd {

Result<void> runStatus() { return runGit(".", {"status"}); }

}  // namespace vesk::cmd
