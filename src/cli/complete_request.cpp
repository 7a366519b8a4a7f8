#include "cli/complete_request.hpp"

#include <algorithm>
#include <cstdlib>

#include "base/quote.hpp"
#include "base/text.hpp"
#include "cli/dispatch.hpp"
#include "platform/files.hpp"

namespace vesk::cli {

namespace {

// "--name\tusage" and "-n\tusage" for each flag that begins with `partial`.
void addFlagCandidates(const std::vector<const Flag*>& flags, std::string_view partial,
                       std::vector<std::string>& out) {
  for (const Flag* f : flags) {
    std::string longForm = "--" + f->name;
    if (longForm.starts_with(partial)) out.push_back(longForm + "\t" + f->usage);
    if (f->shorthand != 0) {
      std::string shortForm = std::string("-") + f->shorthand;
      if (shortForm.starts_with(partial)) out.push_back(shortForm + "\t" + f->usage);
    }
  }
}

std::vector<const Flag*> flagsNotGiven(const Command& cmd, bool requiredOnly) {
  std::vector<const Flag*> flags;
  for (const Flag& f : cmd.flags.flags())
    if (!f.set && (f.required || !requiredOnly)) flags.push_back(&f);
  std::ranges::sort(flags, {}, &Flag::name);
  return flags;
}

// The flag a word such as "--name", "-x" or "-abx" (its last letter) names,
// and that name as typed.
struct NamedFlag {
  std::string name;
  const Flag* flag;
};

NamedFlag flagOfWord(const Command& cmd, std::string_view word) {
  if (word.starts_with("--")) {
    std::string name(word.substr(2));
    return {name, cmd.flags.find(name)};
  }
  char c = word.back();
  return {std::string(1, c), cmd.flags.findShorthand(c)};
}

void appendDebugFile(std::string_view text) {
  const char* path = std::getenv("BASH_COMP_DEBUG_FILE");
  if (path == nullptr || *path == '\0') return;
  // A debugging aid only: a completion never fails over it.
  (void)platform::appendToFile(path, text, 0644);
}

}  // namespace

std::string directiveNames(unsigned directive) {
  static constexpr std::pair<unsigned, std::string_view> kNames[] = {
      {kDirectiveError, "Error"},
      {kDirectiveNoSpace, "NoSpace"},
      {kDirectiveNoFileComp, "NoFileComp"},
      {kDirectiveFilterFileExt, "FilterFileExt"},
      {kDirectiveFilterDirs, "FilterDirs"},
      {kDirectiveKeepOrder, "KeepOrder"},
  };
  std::string names;
  for (auto [bit, name] : kNames) {
    if ((directive & bit) == 0) continue;
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names.empty() ? "Default" : names;
}

CompletionAnswer completeWords(Command& root, const Args& words) {
  CompletionAnswer answer;
  const std::string partial = words.empty() ? std::string() : words.back();
  const Args typed(words.begin(), words.end() - (words.empty() ? 0 : 1));

  Result<Found> found = findCommand(root, typed);
  if (!found) {
    answer.error = "Unable to find a command for arguments: " + plainList(typed);
    return answer;
  }
  Command& cmd = *found->command;
  Args rest = std::move(found->words);
  cmd.addHelpFlag();

  // Is the word under completion the value of a flag? After "--" nothing is
  // a flag any more.
  const bool afterDashDash = std::ranges::find(rest, "--") != rest.end();
  bool completingValue = false;
  std::optional<std::string> unsupported;
  auto note = [&](const NamedFlag& named) {
    unsupported = "Subcommand '" + std::string(cmd.name()) + "' does not support flag '" +
                  named.name + "'";
  };
  if (!afterDashDash) {
    size_t eq = partial.find('=');
    if (partial.starts_with("-") && eq != std::string::npos && eq >= 2) {
      NamedFlag named = flagOfWord(cmd, std::string_view(partial).substr(0, eq));
      if (named.flag == nullptr) note(named);
      else completingValue = true;
    } else if (!rest.empty()) {
      const std::string& last = rest.back();
      if (last.size() >= 2 && last[0] == '-' && last.find('=') == std::string::npos) {
        NamedFlag named = flagOfWord(cmd, last);
        if (named.flag == nullptr) {
          note(named);
        } else if (named.flag->needsValue()) {
          completingValue = true;
          rest.pop_back();
        }
      }
    }
  }

  if (cmd.disableFlagParsing) {
    cmd.flags.takeAllAsPositional(rest);
  } else if (Result<void> parsed = cmd.flags.parse(rest); !parsed) {
    answer.error = "Error while parsing flags from args " + plainList(rest) + ": " +
                   parsed.error().message();
    return answer;
  }
  if (unsupported) {
    answer.error = std::move(unsupported);
    return answer;
  }
  if (cmd.helpFlag) {
    answer.directive = kDirectiveNoFileComp;
    return answer;
  }
  if (completingValue) return answer;  // no value completion: files, say

  if (partial.starts_with("-") && partial.find('=') == std::string::npos && !afterDashDash) {
    std::vector<const Flag*> flags = flagsNotGiven(cmd, true);
    if (flags.empty()) flags = flagsNotGiven(cmd, false);
    addFlagCandidates(flags, partial, answer.candidates);
    answer.directive = kDirectiveNoFileComp;
    return answer;
  }

  const Args& positional = cmd.flags.positional();
  const bool anyFlagGiven =
      std::ranges::any_of(cmd.flags.flags(), [](const Flag& f) { return f.set; });
  if (positional.empty() && !anyFlagGiven) {
    std::vector<const Command*> subs = pickableSubcommands(cmd);
    for (const Command* c : subs)
      if (c->name().starts_with(partial))
        answer.candidates.push_back(std::string(c->name()) + "\t" + c->shortText);
    if (!subs.empty()) answer.directive = kDirectiveNoFileComp;
  }
  addFlagCandidates(flagsNotGiven(cmd, true), partial, answer.candidates);
  if (cmd.completeArgs)
    answer.directive = cmd.completeArgs(positional, partial, answer.candidates);
  return answer;
}

CompletionRequest::CompletionRequest(Command& root, platform::Console& console)
    : root_(root), console_(console) {
  command_.use = std::string(kCompleteRequest) + " [command-line]";
  command_.aliases = {std::string(kCompleteRequestNoDesc)};
  command_.shortText = "Request shell completion choices for the specified command-line";
  command_.longText = std::string(kCompleteRequest) +
                      " is a special command that is used by the shell completion logic\n"
                      "to request completion choices for the specified command-line.";
  command_.hidden = true;
  command_.disableFlagParsing = true;
  command_.disableFlagsInUseLine = true;
  command_.argRule = minimumArgs(1);
  command_.run = [this](Command&, const Args& words) -> Result<void> {
    answer(words);
    return {};
  };
}

void CompletionRequest::answer(const Args& words) {
  CompletionAnswer result = completeWords(root_, words);
  if (result.error) {
    std::string line = "[Debug] [Error] " + *result.error + "\n";
    console_.err.write(line);
    appendDebugFile(line);
  }
  std::string out;
  for (std::string_view candidate : result.candidates) {
    if (withoutDescriptions_) candidate = candidate.substr(0, candidate.find('\t'));
    candidate = trimAscii(candidate.substr(0, candidate.find('\n')));
    out.append(candidate).append("\n");
  }
  out += ":" + std::to_string(result.directive) + "\n";
  console_.out.write(out);
  console_.err.write("Completion ended with directive: " + directiveNames(result.directive) +
                     "\n");
}

}  // namespace vesk::cli
