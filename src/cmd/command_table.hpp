// vesk's commands as rows of one table. A command is a row and a run
// function in its own file under src/cmd/; root.cpp lists the rows in the
// order they are attached, and help, completion and the manual page read
// the tree built from them.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "cli/command.hpp"
#include "platform/console.hpp"

namespace vesk::cmd {

using cli::Args;

// What every run function gets besides its options and arguments.
struct Context {
  platform::Console& console;
};

// For commands without flags.
struct NoOptions {};

// A flag whose value lands in a member of the command's own options struct.
// Its default is that member's initial value.
template <class Options>
struct FlagRow {
  std::string_view name = {};
  char shorthand = 0;
  std::variant<std::string Options::*, bool Options::*> member = {};
  std::string_view usage = {};
  bool required = false;
};

// A command as constant data: building the tree at start-up copies these
// into place and runs no code of the command's own, since every run (each
// TAB of shell completion included) builds the whole tree.
template <class Options>
struct CommandRow {
  std::string_view use = {};  // the name, then a placeholder for the arguments
  std::string_view shortText = {};
  std::string_view longText = {};
  cli::ArgRule args = {};
  std::span<const FlagRow<Options>> flags = {};
  // Candidates for the positional arguments; none: the shell offers files.
  unsigned (*completeArgs)(const Args& given, std::string_view partial,
                           std::vector<std::string>& candidates) = nullptr;
  Result<void> (*run)(const Context&, const Options&, const Args&) = nullptr;
};

// Fills in `cmd` from the row, with storage for its flags that lives as
// long as the command.
template <class Options>
void fillCommand(cli::Command& cmd, const void* desc, const Context& context) {
  const auto& row = *static_cast<const CommandRow<Options>*>(desc);
  cmd.use = row.use;
  cmd.shortText = row.shortText;
  cmd.longText = row.longText;
  cmd.argRule = row.args;
  if (row.completeArgs != nullptr) cmd.completeArgs = row.completeArgs;
  auto options = std::make_shared<Options>();
  // Without members there is nothing a flag could point at (and GCC 12
  // would warn about the dead member access below).
  if constexpr (!std::is_empty_v<Options>) {
    for (const FlagRow<Options>& f : row.flags) {
      if (auto* text = std::get_if<std::string Options::*>(&f.member)) {
        std::string& var = (*options).*(*text);
        cmd.flags.defineString(std::string(f.name), f.shorthand, &var, var, std::string(f.usage));
      } else {
        bool& var = (*options).*std::get<bool Options::*>(f.member);
        cmd.flags.defineBool(std::string(f.name), f.shorthand, &var, var, std::string(f.usage));
      }
      if (f.required) cmd.flags.markRequired(f.name);
    }
  }
  if (row.run != nullptr)
    cmd.run = [run = row.run, options, context](cli::Command&, const Args& args) {
      return run(context, *options, args);
    };
}

// A row with its options type left behind, so that rows of every command
// fit in one table. Made from a row of static storage, which it points at.
class Row {
public:
  template <class Options>
  constexpr Row(const CommandRow<Options>& desc) : desc_(&desc), fill_(&fillCommand<Options>) {}

  void fill(cli::Command& cmd, const Context& context) const { fill_(cmd, desc_, context); }

private:
  const void* desc_;
  void (*fill_)(cli::Command&, const void*, const Context&);
};

// The rows, each defined in the file of its command.
extern const Row kCloneCommand;
extern const Row kCommitCommand;
extern const Row kConfigCommand;
extern const Row kConnectCommand;
extern const Row kDeployCommand;
extern const Row kDoctorCommand;
extern const Row kInitCommand;
extern const Row kListCommand;
extern const Row kNewprojectCommand;
extern const Row kPullCommand;
extern const Row kPushCommand;
extern const Row kRemoveCommand;
extern const Row kStatusCommand;

}  // namespace vesk::cmd
