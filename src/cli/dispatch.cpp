#include "cli/dispatch.hpp"

#include <algorithm>

#include "base/quote.hpp"
#include "base/unicode.hpp"
#include "cli/complete_request.hpp"
#include "cli/completion.hpp"

namespace vesk::cli {

namespace {

constexpr size_t kSuggestionDistance = 2;

bool isNoValueLong(const Command& cmd, std::string_view name) {
  const Flag* flag = cmd.flags.find(name);
  return flag != nullptr && !flag->needsValue();
}

bool isNoValueShorthand(const Command& cmd, char c) {
  const Flag* flag = cmd.flags.findShorthand(c);
  return flag != nullptr && !flag->needsValue();
}

std::string suggestionText(const Command& root, std::string_view typed) {
  std::vector<std::string> names = suggestionsFor(root, typed);
  if (names.empty()) return {};
  std::string text = "\n\nDid you mean this?\n";
  for (const std::string& n : names) text += "\t" + n + "\n";
  return text;
}

// `help [command]`: shows the help of the command that its words name.
Result<void> helpTopic(Command& root, const Args& topic, platform::Console& console) {
  Result<Found> found = findCommand(root, topic);
  if (!found) {
    // Not an error: the user asked for help and gets the list of commands.
    console.err.write("Unknown help topic " + quoteList(topic) + "\n");
    console.err.write(usageText(root));
    return {};
  }
  found->command->addHelpFlag();
  console.out.write(helpText(*found->command));
  return {};
}

// The built-in commands live only as long as one dispatch and are detached
// again when it ends, so the tree that the caller owns is left as it was.
class BuiltIns {
public:
  BuiltIns(Command& root, const Args& words, platform::Console& console)
      : root_(root), completion_(console, root.name()), request_(root, console) {
    help_.use = "help [command]";
    help_.shortText = "Help about any command";
    help_.longText = "Help provides help for any command in the application.\n"
                     "Simply type " + std::string(root.name()) +
                     " help [path to command] for full details.";
    help_.isHelpCommand = true;
    help_.run = [&root, &console](Command&, const Args& topic) {
      return helpTopic(root, topic, console);
    };
    help_.completeArgs = [&root](const Args& given, std::string_view partial,
                                 std::vector<std::string>& out) -> unsigned {
      if (Result<Found> topic = findCommand(root, given))
        for (const Command* c : pickableSubcommands(*topic->command))
          if (c->name().starts_with(partial))
            out.push_back(std::string(c->name()) + "\t" + c->shortText);
      return kDirectiveNoFileComp;
    };

    if (root.commands().empty()) return;
    root.addCommand(help_);
    if (root.findChild("completion") == nullptr) {
      root.addCommand(completion_.command());
      completionAttached_ = true;
    }

    // The completion request command exists only in the runs that call it,
    // so that it leaves no trace in any other run.
    root.addCommand(request_.command());
    Result<Found> probe = findCommand(root, words);
    requestAttached_ = probe && probe->command == &request_.command();
    if (!requestAttached_) {
      root.removeCommand(request_.command());
    } else if (std::optional<size_t> at = firstCommandWord(root, words)) {
      request_.setWithoutDescriptions(words[*at] == kCompleteRequestNoDesc);
    }
  }
  ~BuiltIns() {
    root_.removeCommand(help_);
    if (completionAttached_) root_.removeCommand(completion_.command());
    if (requestAttached_) root_.removeCommand(request_.command());
  }
  BuiltIns(const BuiltIns&) = delete;
  BuiltIns& operator=(const BuiltIns&) = delete;

private:
  Command& root_;
  Command help_;
  CompletionCommands completion_;
  CompletionRequest request_;
  bool completionAttached_ = false;
  bool requestAttached_ = false;
};

}  // namespace

size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      size_t substitute = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, substitute});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::vector<std::string> suggestionsFor(const Command& cmd, std::string_view typed) {
  const std::string lowerTyped = toLower(typed);
  std::vector<std::string> names;
  for (const Command* c : cmd.commands()) {
    if (!c->isAvailable()) continue;
    const std::string lowerName = toLower(c->name());
    if (editDistance(lowerTyped, lowerName) <= kSuggestionDistance ||
        lowerName.starts_with(lowerTyped))
      names.emplace_back(c->name());
  }
  return names;
}

std::optional<size_t> firstCommandWord(const Command& cmd, const Args& words) {
  // During the search no help flag has been added yet, so a command knows
  // only its own flags; a flag it does not know as a bool is assumed to take
  // the next word as its value.
  const size_t n = words.size();
  for (size_t i = 0; i < n; ++i) {
    const std::string& w = words[i];
    if (w == "--") break;
    const bool hasEq = w.find('=') != std::string::npos;
    const bool longTakingValue =
        w.starts_with("--") && !hasEq && !isNoValueLong(cmd, std::string_view(w).substr(2));
    const bool shortTakingValue =
        w.size() == 2 && w[0] == '-' && !hasEq && !isNoValueShorthand(cmd, w[1]);
    if (longTakingValue || shortTakingValue) {
      if (n - i - 1 <= 1) break;
      ++i;
      continue;
    }
    if (!w.empty() && w[0] != '-') return i;
  }
  return std::nullopt;
}

Result<Found> findCommand(Command& root, const Args& words) {
  Found found{&root, words};
  while (true) {
    std::optional<size_t> at = firstCommandWord(*found.command, found.words);
    if (!at) break;
    Command* next = found.command->findChild(found.words[*at]);
    if (next == nullptr) break;
    found.words.erase(found.words.begin() + static_cast<std::ptrdiff_t>(*at));
    found.command = next;
  }
  if (found.command == &root) {
    if (std::optional<size_t> at = firstCommandWord(root, found.words)) {
      const std::string& word = found.words[*at];
      return fail("unknown command " + quote(word) + " for " +
                  quote(root.commandPath()) + suggestionText(root, word));
    }
  }
  return found;
}

Result<Outcome> runCommand(Command& cmd, const Args& words) {
  cmd.addHelpFlag();
  if (cmd.disableFlagParsing)
    cmd.flags.takeAllAsPositional(words);
  else
    TRY(cmd.flags.parse(words));
  if (cmd.helpFlag || !cmd.runnable()) return Outcome::helpRequested;
  const Args& args = cmd.flags.positional();
  TRY(cmd.argRule.check(cmd, args));

  std::vector<std::string_view> missing;
  for (const Flag& f : cmd.flags.flags())
    if (f.required && !f.set) missing.push_back(f.name);
  if (!missing.empty()) {
    std::ranges::sort(missing);
    std::string names;
    for (std::string_view n : missing) {
      if (!names.empty()) names += "\", \"";
      names += n;
    }
    return fail("required flag(s) \"" + names + "\" not set");
  }

  TRY(cmd.run(cmd, args));
  return Outcome::ran;
}

bool isCompletionRequest(const Command& root, const Args& words) {
  std::optional<size_t> at = firstCommandWord(root, words);
  return at && (words[*at] == kCompleteRequest || words[*at] == kCompleteRequestNoDesc);
}

Result<void> dispatch(Command& root, const Args& words, platform::Console& console) {
  BuiltIns builtIns(root, words, console);

  Result<Found> found = findCommand(root, words);
  if (!found) {
    console.err.write("Error: " + found.error().message() + "\n");
    console.err.write("Run '" + root.commandPath() + " --help' for usage.\n");
    return fail(std::move(found).error());
  }

  Command& cmd = *found->command;
  Result<Outcome> outcome = runCommand(cmd, found->words);
  if (!outcome) {
    if (outcome.error().message().empty()) return fail(std::move(outcome).error());
    console.err.write("Error: " + outcome.error().message() + "\n");
    console.err.write(usageText(cmd) + "\n");
    return fail(std::move(outcome).error());
  }
  if (*outcome == Outcome::helpRequested) console.out.write(helpText(cmd));
  return {};
}

}  // namespace vesk::cli
