#include "base/text.hpp"

#include <algorithm>

#include "base/unicode.hpp"

namespace vesk {

std::string_view trimAscii(std::string_view text) {
  const size_t first = text.find_first_not_of(kAsciiSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kAsciiSpace) - first + 1);
}

std::string_view trimAsciiEnd(std::string_view text) {
  const size_t end = text.find_last_not_of(kAsciiSpace);
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

bool isUnicodeSpace(char32_t rune) {
  switch (rune) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

std::string_view trimUnicode(std::string_view text) {
  size_t start = text.size(), end = 0;
  for (size_t i = 0; i < text.size();) {
    const DecodedRune d = decodeRune(text, i);
    if (!isUnicodeSpace(d.rune)) {
      if (start == text.size()) start = i;
      end = i + d.length;
    }
    i += d.length;
  }
  return start < end ? text.substr(start, end - start) : std::string_view();
}

bool isBlank(std::string_view text) { return trimUnicode(text).empty(); }

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool endsWithIgnoringAsciiCase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() &&
         equalsIgnoringAsciiCase(text.substr(text.size() - tail.size()), tail);
}

std::string lineAndColumn(std::string_view text, std::size_t position) {
  const std::size_t at = std::min(position > 0 ? position - 1 : 0, text.size());
  const std::string_view before = text.substr(0, at);
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  const std::size_t lineStart = before.rfind('\n');
  const std::size_t column = at - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

std::string fillTemplate(std::string_view text, std::initializer_list<Slot> slots) {
  std::string out;
  out.reserve(text.size() + 64);
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t at = text.find('@', pos);
    out.append(text.substr(pos, at - pos));
    if (at == std::string_view::npos) break;
    const std::string_view rest = text.substr(at);
    const auto* slot = std::ranges::find_if(
        slots, [&](const Slot& s) { return !s.marker.empty() && rest.starts_with(s.marker); });
    if (slot == slots.end()) {
      out += '@';
      pos = at + 1;
    } else {
      out.append(slot->value);
      pos = at + slot->marker.size();
    }
  }
  return out;
}

std::string jsonFaultText(int id, std::string_view what, std::string_view lastToken) {
  if (id == 406) return "number out of range";
  const size_t dash = what.find(" - ");
  if (id != 101 || dash == std::string_view::npos) return "syntax error";
  std::string text(what.substr(dash + 3));
  const std::string piece = "; last read: '" + std::string(lastToken) + "'";
  if (const size_t at = text.find(piece); at != std::string::npos)
    text.erase(at, piece.size());
  else if (const size_t from = text.find("; last read: "); from != std::string::npos)
    text.erase(from);
  return text;
}

}  // namespace vesk
