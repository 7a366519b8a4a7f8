// Turns one command line into one command run, and prints every help, usage
// and error text of the command-line layer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "cli/command.hpp"
#include "platform/console.hpp"

namespace vesk::cli {

// Runs the command that `words` (the process arguments after the program
// path) name. Errors are printed here; the returned error only tells the
// caller to exit with a failure status.
Result<void> dispatch(Command& root, const Args& words, platform::Console& console);

// The error of a run that has already said on its own output why it failed:
// the run ends with a failure status, without an "Error:" line or usage.
inline Error reportedFailure() { return Error(""); }

// True when `words` ask for the shell's completion candidates, which the
// shell does on every TAB.
bool isCompletionRequest(const Command& root, const Args& words);

// Where a command search ended.
struct Found {
  Command* command;
  Args words;  // the words left for it
};

// Walks the command words of `words` down from `root`. Fails when the walk
// ends at the root with an unknown command word.
Result<Found> findCommand(Command& root, const Args& words);

// The index of the first word of `words` that names a subcommand of `cmd`,
// skipping flags and what looks like their values.
std::optional<size_t> firstCommandWord(const Command& cmd, const Args& words);

// Available subcommands of `cmd` whose names are close to `typed`.
std::vector<std::string> suggestionsFor(const Command& cmd, std::string_view typed);

enum class Outcome { ran, helpRequested };

// Parses the words with the command's flags, checks its arguments and
// required flags, and calls its run function.
Result<Outcome> runCommand(Command& cmd, const Args& words);

// Byte-wise Levenshtein distance.
size_t editDistance(std::string_view a, std::string_view b);

}  // namespace vesk::cli
