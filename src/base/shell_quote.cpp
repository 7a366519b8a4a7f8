#include "base/shell_quote.hpp"

namespace vesk {
namespace {

// Characters that no POSIX shell treats specially anywhere in a word. '~'
// is not among them: at the start of a word it names a home folder.
bool isPlain(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  constexpr std::string_view kPunctuation = "_@%+=:,./-";
  return kPunctuation.find(c) != std::string_view::npos;
}

std::string quoteWord(std::string_view value) {
  bool plain = !value.empty();
  for (const char c : value) plain = plain && isPlain(c);
  if (plain) return std::string(value);
  // Inside single quotes nothing is special but the closing quote, so a
  // quote in the value ends the quoted part, is given escaped, and a new
  // quoted part begins.
  std::string word = "'";
  for (const char c : value) {
    if (c == '\'')
      word += "'\\''";
    else
      word += c;
  }
  word += '\'';
  return word;
}

}  // namespace

std::string shellQuote(std::string_view value) {
  if (value == "~") return "~";
  constexpr std::string_view kHome = "~/";
  if (!value.starts_with(kHome)) return quoteWord(value);
  std::string word(kHome);
  if (value.size() > kHome.size()) word += quoteWord(value.substr(kHome.size()));
  return word;
}

}  // namespace vesk
