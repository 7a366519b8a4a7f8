// vesk's command tree and entry point.
#pragma once

#include <string>

#include "cli/command.hpp"
#include "platform/console.hpp"

namespace vesk::cmd {

// The values of the command-line flags. One process runs one command, so
// commands that share a flag name share its variable.
struct Options {
  std::string commitMsg;
  bool repoPrivate = false;
  std::string repoDesc;
  std::string npType;
  bool npPrivate = true;
};

// The home-lab server as it is named in prompts and messages.
inline constexpr std::string_view kServerLabel = "server";

// Every command of vesk, wired into one tree under rootCmd.
class CommandTree {
public:
  explicit CommandTree(platform::Console& console);
  CommandTree(const CommandTree&) = delete;
  CommandTree& operator=(const CommandTree&) = delete;

  Options options;
  cli::Command rootCmd;
  cli::Command cloneCmd;
  cli::Command commitCmd;
  cli::Command configCmd;
  cli::Command connectCmd;
  cli::Command initCmd;
  cli::Command listCmd;
  cli::Command newprojectCmd;
  cli::Command pullCmd;
  cli::Command pushCmd;
  cli::Command statusCmd;
};

// Runs one command line; returns the process exit status: 1 after an
// error, also after a failed write to standard output, else 0.
int Execute(int argc, char** argv);

}  // namespace vesk::cmd
