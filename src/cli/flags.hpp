// A command's flag set: definitions, parsing of its words, and the aligned
// usage block shown under "Flags:" in help.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vesk::cli {

enum class FlagKind { string, boolean };

struct Flag {
  std::string name;      // long name, matched exactly
  char shorthand = 0;    // 0 when the flag has none
  FlagKind kind = FlagKind::string;
  std::string usage;
  std::string defaultText;  // "" for strings, "false"/"true" for bools
  std::string* stringVar = nullptr;
  bool* boolVar = nullptr;
  bool set = false;       // the command line gave it an accepted value
  bool required = false;  // checked by the dispatcher, not by parse()

  // A bool flag given without "=value" means true; a string flag always needs
  // a value.
  bool needsValue() const { return kind == FlagKind::string; }
};

class FlagSet {
public:
  // Defining writes the default into the variable. A duplicate long name or
  // shorthand is a programming error and aborts.
  void defineString(std::string name, char shorthand, std::string* var,
                    std::string defaultValue, std::string usage);
  void defineBool(std::string name, char shorthand, bool* var,
                  bool defaultValue, std::string usage);
  void markRequired(std::string_view name);

  const Flag* find(std::string_view name) const;
  const Flag* findShorthand(char c) const;
  bool has(std::string_view name) const { return find(name) != nullptr; }
  bool wasSet(std::string_view name) const;
  bool empty() const { return flags_.empty(); }
  const std::vector<Flag>& flags() const { return flags_; }

  // Reads the words left to right, assigning flag values and collecting the
  // positional arguments. Every flag starts from its default, so nothing of
  // an earlier parse is left. Stops at the first failure; values assigned
  // before it stay assigned.
  //
  // Accepted forms:
  //   arg  ""  -               positional argument
  //   --                       every later word is positional
  //   --name  --name=v  --name v   long flag (a bool never takes the next word)
  //   -x  -x=v  -xv  -x v      shorthand (a bool never takes the next word)
  //   -abc  -abx=v  -abxv      shorthand group: bools, then at most one
  //                            value-taking flag that consumes the rest
  Result<void> parse(std::span<const std::string> words);

  // For commands that take their words as they are: all become positional,
  // and every flag has its default.
  void takeAllAsPositional(std::span<const std::string> words);

  // The positional arguments of the last parse, in order, without "--".
  const std::vector<std::string>& positional() const { return positional_; }

  // One aligned line per flag, in byte order of long names.
  std::string usageBlock() const;

private:
  void reset();
  Flag* findMutable(std::string_view name);
  Flag* findShorthandMutable(char c);
  void define(Flag flag);
  Result<void> parseLong(std::string_view word,
                         std::span<const std::string>& rest);
  Result<void> parseShorthands(std::string_view word,
                               std::span<const std::string>& rest);
  static Result<void> assign(Flag& flag, std::string_view value);

  // Few flags per command: a vector in definition order beats a map, and
  // start-up allocates less.
  std::vector<Flag> flags_;
  std::vector<std::string> positional_;
};

// Converts the texts that a bool flag accepts.
Result<bool> parseBool(std::string_view text);

}  // namespace vesk::cli
