#include "cmd/command_table.hpp"
#include "cmd/git.hpp"

namespace vesk::cmd {

namespace {

Result<void> runStatus(const Context&, const NoOptions&, const Args&) {
  return runGit(".", {"status"});
}

constexpr CommandRow<NoOptions> kStatusRow{
    .use = "status",
    .shortText = "Show git status of the current directory",
    .run = runStatus,
};
}  // namespace

constinit const Row kStatusCommand(kStatusRow);

}  // namespace vesk::cmd
