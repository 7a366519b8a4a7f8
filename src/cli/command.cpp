#include "cli/command.hpp"

#include <algorithm>

#include "base/quote.hpp"
#include "base/text.hpp"

namespace vesk::cli {

void Command::addCommand(Command& child) {
  child.parent_ = this;
  children_.push_back(&child);
}

void Command::removeCommand(Command& child) {
  std::erase(children_, &child);
  if (child.parent_ == this) child.parent_ = nullptr;
}

Command* Command::findChild(std::string_view word) const {
  for (Command* child : children_)
    if (child->name() == word || child->hasAlias(word)) return child;
  return nullptr;
}

std::string_view Command::name() const {
  std::string_view u = use;
  return u.substr(0, u.find(' '));
}

bool Command::hasAlias(std::string_view word) const {
  return std::ranges::find(aliases, word) != aliases.end();
}

std::string Command::commandPath() const {
  if (parent_ == nullptr) return std::string(name());
  return parent_->commandPath() + " " + std::string(name());
}

std::string Command::useLine() const {
  std::string line = parent_ == nullptr ? use : parent_->commandPath() + " " + use;
  if (!flags.empty() && !disableFlagsInUseLine &&
      line.find("[flags]") == std::string::npos)
    line += " [flags]";
  return line;
}

bool Command::isAvailable() const {
  if (hidden || isHelpCommand) return false;
  return runnable() || hasAvailableSubCommands();
}

bool Command::hasAvailableSubCommands() const {
  return std::ranges::any_of(children_, [](const Command* c) { return c->isAvailable(); });
}

size_t Command::namePadding() const {
  constexpr size_t kMinimumWidth = 11;
  size_t width = kMinimumWidth;
  for (const Command* c : children_) width = std::max(width, c->name().size());
  return width;
}

void Command::addHelpFlag() {
  if (flags.has("help")) return;
  flags.defineBool("help", 'h', &helpFlag, false, "help for " + std::string(name()));
}

std::vector<const Command*> pickableSubcommands(const Command& cmd) {
  std::vector<const Command*> subs;
  for (const Command* c : cmd.commands())
    if (c->isAvailable() || c->isHelpCommand) subs.push_back(c);
  std::ranges::stable_sort(subs, {}, &Command::name);
  return subs;
}

std::string helpText(const Command& cmd) {
  std::string text;
  std::string_view top = cmd.longText.empty() ? cmd.shortText : cmd.longText;
  top = trimAsciiEnd(top);
  if (!top.empty()) {
    text += top;
    text += "\n\n";
  }
  if (cmd.runnable() || !cmd.commands().empty()) text += usageText(cmd);
  return text;
}

std::string usageText(const Command& cmd) {
  const bool listsCommands = cmd.hasAvailableSubCommands();
  std::string text = "Usage:";
  if (cmd.runnable()) text += "\n  " + cmd.useLine();
  if (listsCommands) {
    text += "\n  " + cmd.commandPath() + " [command]";

    // Sorted for display only: search and suggestions keep attachment order.
    const size_t width = cmd.namePadding();
    text += "\n\nAvailable Commands:";
    for (const Command* c : pickableSubcommands(cmd)) {
      text += "\n  ";
      text += c->name();
      text.append(width - c->name().size(), ' ');
      text += " " + c->shortText;
    }
  }
  if (!cmd.flags.empty()) {
    std::string block = cmd.flags.usageBlock();
    text += "\n\nFlags:\n";
    text += trimAsciiEnd(block);
  }
  if (listsCommands)
    text += "\n\nUse \"" + cmd.commandPath() +
            " [command] --help\" for more information about a command.";
  text += '\n';
  return text;
}

ArgRule exactArgs(size_t n) {
  return [n](const Command&, const Args& args) -> Result<void> {
    if (args.size() == n) return {};
    return fail("accepts " + std::to_string(n) + " arg(s), received " +
                std::to_string(args.size()));
  };
}

ArgRule noArgs() {
  return [](const Command& cmd, const Args& args) -> Result<void> {
    if (args.empty()) return {};
    return fail("unknown command " + quote(args.front()) + " for " +
                quote(cmd.commandPath()));
  };
}

ArgRule minimumArgs(size_t n) {
  return [n](const Command&, const Args& args) -> Result<void> {
    if (args.size() >= n) return {};
    return fail("requires at least " + std::to_string(n) + " arg(s), only received " +
                std::to_string(args.size()));
  };
}

ArgRule rangeArgs(size_t least, size_t most) {
  return [least, most](const Command&, const Args& args) -> Result<void> {
    if (args.size() >= least && args.size() <= most) return {};
    return fail("accepts between " + std::to_string(least) + " and " + std::to_string(most) +
                " arg(s), received " + std::to_string(args.size()));
  };
}

}  // namespace vesk::cli
