// vesk's command tree and entry point.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "platform/console.hpp"

namespace vesk::cmd {

// The home-lab server as it is named in prompts and messages.
inline constexpr std::string_view kServerLabel = "server";

// Every command of vesk, built from the table of rows into one tree.
class CommandTree {
public:
  explicit CommandTree(platform::Console& console);
  CommandTree(const CommandTree&) = delete;
  CommandTree& operator=(const CommandTree&) = delete;

  cli::Command& root() { return root_; }

private:
  cli::Command root_;
  std::vector<std::unique_ptr<cli::Command>> commands_;
};

// Runs one command line; returns the process exit status: 1 after an
// error, also after a failed write to standard output, else 0.
int Execute(int argc, char** argv);

}  // namespace vesk::cmd
