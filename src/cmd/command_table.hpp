// vesk's commands as rows of one table. A command is a row and a run
// function in its own file under src/cmd/; root.cpp lists the rows in the
// order they are attached, and help, completion and the manual page read
// the tree built from them.
#pragma once

#include <functional>
#include <memory>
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
// Its default is that member's initial value. `name` and `usage` are views
// kept until the tree is built: literals, or texts that live as long.
template <class Options>
struct FlagRow {
  std::string_view name = {};
  char shorthand = 0;
  std::variant<std::string Options::*, bool Options::*> member = {};
  std::string_view usage = {};
  bool required = false;
};

template <class Options>
struct CommandRow {
  std::string use = {};  // the name, then a placeholder for the arguments
  std::string shortText = {};
  std::string longText = {};
  cli::ArgRule args = {};  // empty: any positional words are accepted
  std::vector<FlagRow<Options>> flags = {};
  // Candidates for the positional arguments; empty: the shell offers files.
  cli::CompleteArgsFunc completeArgs = {};
  Result<void> (*run)(const Context&, const Options&, const Args&) = nullptr;
};

// A row with its options type left behind: fills in a command of one tree,
// with storage for its flags that lives as long as the command.
struct Row {
  std::function<void(cli::Command&, const Context&)> fill;
};

template <class Options>
Row row(CommandRow<Options> desc) {
  // A row fills one command once, so its texts move rather than copy.
  return {[desc = std::move(desc)](cli::Command& cmd, const Context& context) mutable {
    cmd.use = std::move(desc.use);
    cmd.shortText = std::move(desc.shortText);
    cmd.longText = std::move(desc.longText);
    cmd.argRule = desc.args;
    cmd.completeArgs = std::move(desc.completeArgs);
    auto options = std::make_shared<Options>();
    // Without members there is nothing a flag could point at (and GCC 12
    // would warn about the dead member access below).
    if constexpr (!std::is_empty_v<Options>) {
      for (const FlagRow<Options>& f : desc.flags) {
        if (auto* text = std::get_if<std::string Options::*>(&f.member)) {
          std::string& var = (*options).*(*text);
          cmd.flags.defineString(std::string(f.name), f.shorthand, &var, var,
                                 std::string(f.usage));
        } else {
          bool& var = (*options).*std::get<bool Options::*>(f.member);
          cmd.flags.defineBool(std::string(f.name), f.shorthand, &var, var,
                               std::string(f.usage));
        }
        if (f.required) cmd.flags.markRequired(f.name);
      }
    }
    if (desc.run != nullptr)
      cmd.run = [run = desc.run, options, context](cli::Command&, const Args& args) {
        return run(context, *options, args);
      };
  }};
}

// The rows, each defined in the file of its command.
Row cloneCommand();
Row commitCommand();
Row configCommand();
Row connectCommand();
Row deployCommand();
Row initCommand();
Row listCommand();
Row newprojectCommand();
Row pullCommand();
Row pushCommand();
Row statusCommand();

}  // namespace vesk::cmd
