/*
 * The `commit` command stages every change in the current folder with "git add -A" and commits it
 * with the message given by -m. The flag is marked required, and runCommit also refuses an empty
 * value.
 */
#include "cmd/command_table.hpp"
#include "cmd/git.hpp"

namespace vesk::cmd {

namespace {

struct CommitOptions {
  std::string message;
};

Result<void> runCommit(const Context&, const CommitOptions& o, const Args&) {
  // Checked before git runs, so an empty message leaves nothing staged.
  if (o.message.empty()) return fail("commit message required — use -m \"your message\"");
  // TRY returns the add's error at once, so no commit is attempted when staging fails.
  TRY(runGit(".", {"add", "-A"}));
  return runGit(".", {"commit", "-m", o.message});
}

// Required makes the parser insist on -m; its value lands in CommitOptions::message.
constexpr FlagRow<CommitOptions> kCommitFlags[] = {{.name = "message",
                                                    .shorthand = 'm',
                                                    .member = &CommitOptions::message,
                                                    .usage = "Commit message",
                                                    .required = true}};
constexpr CommandRow<CommitOptions> kCommitRow{
    .use = "commit",
    .shortText = "Stage all changes and commit",
    .flags = kCommitFlags,
    .run = runCommit,
};
}  // namespace

constinit const Row kCommitCommand(kCommitRow);

}  // namespace vesk::cmd
