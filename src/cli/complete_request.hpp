// The hidden command that the shell completion scripts run on every TAB:
// `<program> __complete <words so far> <word under completion>`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "platform/console.hpp"

namespace vesk::cli {

inline constexpr std::string_view kCompleteRequest = "__complete";
inline constexpr std::string_view kCompleteRequestNoDesc = "__completeNoDesc";

// What one request answers.
struct CompletionAnswer {
  std::vector<std::string> candidates;  // "value" or "value\tdescription"
  unsigned directive = kDirectiveDefault;
  std::optional<std::string> error;     // reported on stderr, not fatal
};

// Candidates for the command line `words` (the last word is the one under
// completion) below `root`.
CompletionAnswer completeWords(Command& root, const Args& words);

// "NoSpace, NoFileComp", or "Default" when no bit is set.
std::string directiveNames(unsigned directive);

// Owns the request command; attach command() to the root for runs that ask
// for it.
class CompletionRequest {
public:
  CompletionRequest(Command& root, platform::Console& console);
  Command& command() { return command_; }
  // Set when the command was called by its alias that drops descriptions.
  void setWithoutDescriptions(bool without) { withoutDescriptions_ = without; }

private:
  void answer(const Args& words);

  Command& root_;
  platform::Console& console_;
  Command command_;
  bool withoutDescriptions_ = false;
};

}  // namespace vesk::cli
