// The `completion` command: prints scripts that teach shells to complete the
// program's command lines.
#pragma once

#include "cli/command.hpp"
#include "cli/completion_scripts.hpp"
#include "platform/console.hpp"

namespace vesk::cli {

// `completion` with its bash, zsh, fish and powershell subcommands. The
// object owns the commands; attach command() to the root.
class CompletionCommands {
public:
  CompletionCommands(platform::Console& console, std::string_view program);
  Command& command() { return completion_; }

private:
  void setUpShell(Command& cmd, Shell shell, std::string_view name, std::string_view guide);

  platform::Console& console_;
  std::string program_;
  Command completion_;
  Command bash_;
  Command zsh_;
  Command fish_;
  Command powershell_;
  bool noDescriptions_ = false;
};

}  // namespace vesk::cli
