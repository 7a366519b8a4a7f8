#include "cmd/root.hpp"

#include <new>

#include "cli/dispatch.hpp"
#include "cmd/command_table.hpp"
#include "platform/process_list.hpp"
#include "platform/ssh_share.hpp"

namespace vesk::cmd {

namespace {

constexpr CommandRow<NoOptions> kRootRow{
    .use = "vesk",
    .shortText = "Gitea project and repo manager",
    .longText =
        "vesk \u2014 create Gitea repos, commit, push, and pull without leaving "
        "the terminal.",
};

// Attachment order is the order of the command search and of suggestions;
// help lists sort by name on their own.
constexpr const Row* kCommands[] = {
    &kCloneCommand,  &kConnectCommand, &kListCommand,   &kNewprojectCommand, &kDeployCommand,
    &kRemoveCommand, &kConfigCommand,  &kDoctorCommand, &kInitCommand,       &kCommitCommand,
    &kPushCommand,   &kPullCommand,    &kStatusCommand,
};

}  // namespace

CommandTree::CommandTree(platform::Console& console) {
  const Context context{console};
  Row(kRootRow).fill(root_, context);
  for (const Row* command : kCommands) {
    auto& cmd = commands_.emplace_back(std::make_unique<cli::Command>());
    command->fill(*cmd, context);
    root_.addCommand(*cmd);
  }
}

int Execute(int argc, char** argv) {
  platform::guardStandardStreams();
  platform::FdOutput out(1);
  platform::FdOutput err(2);
  platform::Console console{out, err};
  // Every ssh call of the run shares one connection, closed when this ends
  // whatever happened; nothing is made before the first call.
  platform::SshShare sshShare;
  bool succeeded;
  // Every failure vesk expects is an error value, so an exception is a
  // fault of vesk or memory running out; it still ends in an error line
  // and status 1, not an abort. Its own text is not shown: it could quote
  // anything, the token included.
  try {
    CommandTree tree(console);
    cli::Args words(argv + (argc > 0 ? 1 : 0), argv + argc);
    // The shell asks for completions on every TAB, which is never a
    // double-click and must not wait for a look at every process.
    if (!cli::isCompletionRequest(tree.root(), words) && platform::showDoubleClickNotice(err))
      return 1;
    succeeded = cli::dispatch(tree.root(), words, console).has_value();
  } catch (const std::bad_alloc&) {
    err.write("Error: out of memory\n");
    return 1;
  } catch (...) {
    err.write("Error: unexpected internal failure\n");
    return 1;
  }

  // Output that never arrived fails the run whatever the command did: a
  // script must not take a truncated list for a whole one. A reader that
  // has gone (`vesk list | head -1`) has what it wanted and needs no
  // message; nor is one added to the error of a command that failed.
  if (out.failed()) {
    if (succeeded && !out.readerGone())
      err.write("Error: writing to standard output: " + out.failureText() + "\n");
    return 1;
  }
  return succeeded ? 0 : 1;
}

}  // namespace vesk::cmd
