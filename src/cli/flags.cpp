#include "cli/flags.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/quote.hpp"

namespace vesk::cli {

namespace {

[[noreturn]] void definitionError(const std::string& what) {
  std::fprintf(stderr, "bad flag definition: %s\n", what.c_str());
  std::abort();
}

// "-p, --private" or "--no-descriptions": how a flag is named in messages.
std::string flagLabel(const Flag& flag) {
  if (flag.shorthand == 0) return "--" + flag.name;
  return std::string("-") + flag.shorthand + ", --" + flag.name;
}

}  // namespace

Result<bool> parseBool(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::ranges::find(kTrue, text) != std::end(kTrue)) return true;
  if (std::ranges::find(kFalse, text) != std::end(kFalse)) return false;
  return fail("parseBool: parsing " + quote(text) + ": invalid syntax");
}

void FlagSet::define(Flag flag) {
  if (find(flag.name) != nullptr) definitionError("duplicate flag --" + flag.name);
  if (flag.shorthand != 0 && findShorthand(flag.shorthand) != nullptr)
    definitionError(std::string("duplicate shorthand -") + flag.shorthand);
  flags_.push_back(std::move(flag));
}

void FlagSet::defineString(std::string name, char shorthand, std::string* var,
                           std::string defaultValue, std::string usage) {
  *var = defaultValue;
  define(Flag{.name = std::move(name),
              .shorthand = shorthand,
              .kind = FlagKind::string,
              .usage = std::move(usage),
              .defaultText = std::move(defaultValue),
              .stringVar = var});
}

void FlagSet::defineBool(std::string name, char shorthand, bool* var,
                         bool defaultValue, std::string usage) {
  *var = defaultValue;
  define(Flag{.name = std::move(name),
              .shorthand = shorthand,
              .kind = FlagKind::boolean,
              .usage = std::move(usage),
              .defaultText = defaultValue ? "true" : "false",
              .boolVar = var});
}

void FlagSet::markRequired(std::string_view name) {
  Flag* flag = findMutable(name);
  if (flag == nullptr) definitionError("required flag --" + std::string(name) + " is not defined");
  flag->required = true;
}

const Flag* FlagSet::find(std::string_view name) const {
  for (const Flag& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}

const Flag* FlagSet::findShorthand(char c) const {
  for (const Flag& f : flags_)
    if (f.shorthand != 0 && f.shorthand == c) return &f;
  return nullptr;
}

Flag* FlagSet::findMutable(std::string_view name) {
  return const_cast<Flag*>(std::as_const(*this).find(name));
}

Flag* FlagSet::findShorthandMutable(char c) {
  return const_cast<Flag*>(std::as_const(*this).findShorthand(c));
}

bool FlagSet::wasSet(std::string_view name) const {
  const Flag* flag = find(name);
  return flag != nullptr && flag->set;
}

Result<void> FlagSet::assign(Flag& flag, std::string_view value) {
  if (flag.kind == FlagKind::boolean) {
    Result<bool> parsed = parseBool(value);
    if (!parsed)
      return fail("invalid argument " + quote(value) + " for " +
                  quote(flagLabel(flag)) + " flag: " + parsed.error().message());
    *flag.boolVar = *parsed;
  } else {
    flag.stringVar->assign(value);
  }
  flag.set = true;
  return {};
}

void FlagSet::reset() {
  for (Flag& f : flags_) {
    if (f.kind == FlagKind::boolean)
      *f.boolVar = f.defaultText == "true";
    else
      *f.stringVar = f.defaultText;
    f.set = false;
  }
  positional_.clear();
}

void FlagSet::takeAllAsPositional(std::span<const std::string> words) {
  reset();
  positional_.assign(words.begin(), words.end());
}

Result<void> FlagSet::parse(std::span<const std::string> words) {
  reset();
  while (!words.empty()) {
    const std::string& word = words.front();
    words = words.subspan(1);
    if (word.size() < 2 || word[0] != '-') {
      positional_.push_back(word);
    } else if (word == "--") {
      positional_.insert(positional_.end(), words.begin(), words.end());
      break;
    } else if (word[1] == '-') {
      TRY(parseLong(word, words));
    } else {
      TRY(parseShorthands(word, words));
    }
  }
  return {};
}

Result<void> FlagSet::parseLong(std::string_view word,
                                std::span<const std::string>& rest) {
  std::string_view text = word.substr(2);
  if (text.front() == '-' || text.front() == '=')
    return fail("bad flag syntax: " + std::string(word));

  size_t eq = text.find('=');
  std::string_view name = text.substr(0, eq);
  Flag* flag = findMutable(name);
  if (flag == nullptr) return fail("unknown flag: --" + std::string(name));

  if (eq != std::string_view::npos) return assign(*flag, text.substr(eq + 1));
  if (!flag->needsValue()) return assign(*flag, "true");
  if (rest.empty()) return fail("flag needs an argument: " + std::string(word));
  // The next word is the value whatever it looks like, even "--" or "-x".
  std::string_view value = rest.front();
  rest = rest.subspan(1);
  return assign(*flag, value);
}

Result<void> FlagSet::parseShorthands(std::string_view word,
                                      std::span<const std::string>& rest) {
  for (size_t i = 1; i < word.size(); ++i) {
    std::string_view unread = word.substr(i);
    char c = unread.front();
    Flag* flag = findShorthandMutable(c);
    if (flag == nullptr)
      return fail("unknown shorthand flag: " +
                  quoteChar(static_cast<unsigned char>(c)) + " in -" +
                  std::string(unread));

    if (unread.size() > 2 && unread[1] == '=') return assign(*flag, unread.substr(2));
    if (!flag->needsValue()) {
      TRY(assign(*flag, "true"));
      continue;
    }
    if (unread.size() > 1) return assign(*flag, unread.substr(1));
    if (rest.empty())
      return fail("flag needs an argument: " +
                  quoteChar(static_cast<unsigned char>(c)) + " in -" +
                  std::string(unread));
    std::string_view value = rest.front();
    rest = rest.subspan(1);
    return assign(*flag, value);
  }
  return {};
}

std::string FlagSet::usageBlock() const {
  std::vector<const Flag*> sorted;
  sorted.reserve(flags_.size());
  for (const Flag& f : flags_) sorted.push_back(&f);
  std::ranges::sort(sorted, {}, &Flag::name);

  std::vector<std::string> names;
  size_t width = 0;
  for (const Flag* f : sorted) {
    std::string part = f->shorthand != 0
                           ? std::string("  -") + f->shorthand + ", --" + f->name
                           : "      --" + f->name;
    if (f->kind == FlagKind::string) part += " string";
    width = std::max(width, part.size());
    names.push_back(std::move(part));
  }

  std::string block;
  for (size_t i = 0; i < sorted.size(); ++i) {
    const Flag& f = *sorted[i];
    block += names[i];
    block.append(width - names[i].size() + 3, ' ');
    block += f.usage;
    if (f.kind == FlagKind::string && !f.defaultText.empty())
      block += " (default " + quote(f.defaultText) + ")";
    else if (f.kind == FlagKind::boolean && f.defaultText != "false")
      block += " (default " + f.defaultText + ")";
    block += '\n';
  }
  return block;
}

}  // namespace vesk::cli
