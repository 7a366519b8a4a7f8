// A node of the command tree and the help texts derived from it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "cli/flags.hpp"

namespace vesk::cli {

class Command;

using Args = std::vector<std::string>;
// Checks the positional arguments before the run function is called.
using ArgRule = std::function<Result<void>(const Command&, const Args&)>;
// A command's action; flag values have already been written to their
// variables when it is called.
using RunFunc = std::function<Result<void>(Command&, const Args&)>;

// Shell-completion directive bits.
enum Directive : unsigned {
  kDirectiveDefault = 0,
  kDirectiveError = 1,
  kDirectiveNoSpace = 2,
  kDirectiveNoFileComp = 4,
  kDirectiveFilterFileExt = 8,
  kDirectiveFilterDirs = 16,
  kDirectiveKeepOrder = 32,
};

// Offers candidates for a command's positional arguments: gets the
// positional words given so far and the word under completion, appends
// "value\tdescription" candidates and returns the directive.
using CompleteArgsFunc =
    std::function<unsigned(const Args& given, std::string_view partial,
                           std::vector<std::string>& candidates)>;

class Command {
public:
  Command() = default;
  // Commands point at each other, so they never move.
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string use;        // "clone <repo>": the name, then a placeholder
  std::string shortText;  // one line for command lists
  std::string longText;   // top of the command's own help
  std::vector<std::string> aliases;
  ArgRule argRule;        // empty: any positional words are accepted
  RunFunc run;            // empty: the command only shows its help
  CompleteArgsFunc completeArgs;  // empty: no candidates of its own
  FlagSet flags;
  bool hidden = false;
  bool disableFlagsInUseLine = false;
  bool disableFlagParsing = false;
  bool isHelpCommand = false;  // the built-in `help`: listed, never offered
  bool helpFlag = false;  // the variable of the help flag, once added

  void addCommand(Command& child);
  void removeCommand(Command& child);
  Command* parent() const { return parent_; }
  const std::vector<Command*>& commands() const { return children_; }
  Command* findChild(std::string_view name) const;

  // The first word of `use`.
  std::string_view name() const;
  bool hasAlias(std::string_view word) const;
  // "app", "app completion bash": the names from the root down.
  std::string commandPath() const;
  // The command path with the placeholder of `use`, plus " [flags]" when
  // the command has flags.
  std::string useLine() const;
  bool runnable() const { return static_cast<bool>(run); }
  // Listed in help and offered as a suggestion.
  bool isAvailable() const;
  bool hasAvailableSubCommands() const;
  // Width of the name column in the list of subcommands.
  size_t namePadding() const;

  // Adds -h/--help unless the command already has a flag named "help".
  void addHelpFlag();

private:
  Command* parent_ = nullptr;
  std::vector<Command*> children_;
};

// The subcommands a user may pick (available ones and `help`), by name.
std::vector<const Command*> pickableSubcommands(const Command& cmd);

// "Long or Short, then the usage text" as shown by -h and `help`.
std::string helpText(const Command& cmd);
// The "Usage:" text shown in help and after a run error.
std::string usageText(const Command& cmd);

// Argument rules.
ArgRule exactArgs(size_t n);
ArgRule noArgs();
ArgRule minimumArgs(size_t n);
// From `least` to `most` words, both included.
ArgRule rangeArgs(size_t least, size_t most);

}  // namespace vesk::cli
