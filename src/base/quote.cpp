#include "base/quote.hpp"

#include "base/unicode.hpp"

#include <cstddef>

namespace vesk {
namespace {

void appendHex(std::string& out, char32_t value, int digits) {
  constexpr std::string_view kHexDigits = "0123456789abcdef";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out.push_back(kHexDigits[(value >> shift) & 0xF]);
  }
}

void appendByteEscape(std::string& out, unsigned char byte) {
  out += "\\x";
  appendHex(out, byte, 2);
}

// Appends one valid code point as it appears between `delimiter`s.
void appendQuotedRune(std::string& out, char32_t rune, char delimiter) {
  if (rune == static_cast<unsigned char>(delimiter) || rune == U'\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(rune));
    return;
  }
  switch (rune) {
    case U'\a': out += "\\a"; return;
    case U'\b': out += "\\b"; return;
    case U'\f': out += "\\f"; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\t': out += "\\t"; return;
    case U'\v': out += "\\v"; return;
    default: break;
  }
  // ASCII controls and DEL read best as the byte they are; above ASCII a
  // \u escape names the code point instead of its encoding.
  if (rune < 0x20 || rune == 0x7F) {
    appendByteEscape(out, static_cast<unsigned char>(rune));
  } else if (isPrintable(rune)) {
    appendUtf8(out, rune);
  } else if (rune <= 0xFFFF) {
    out += "\\u";
    appendHex(out, rune, 4);
  } else {
    out += "\\U";
    appendHex(out, rune, 8);
  }
}

// Backquotes have no escapes, so they only fit a word that shows every byte
// as itself; a tab is visible enough to stay.
bool canBackquote(std::string_view word) {
  for (std::size_t pos = 0; pos < word.size();) {
    const DecodedRune d = decodeRune(word, pos);
    if (d.rune == kInvalidRune || d.rune == U'`' || d.rune == 0x7F ||
        (d.rune < 0x20 && d.rune != U'\t')) {
      return false;
    }
    pos += d.length;
  }
  return true;
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (std::size_t pos = 0; pos < s.size();) {
    const DecodedRune d = decodeRune(s, pos);
    if (d.rune == kInvalidRune) {
      appendByteEscape(out, static_cast<unsigned char>(s[pos]));
    } else {
      appendQuotedRune(out, d.rune, '"');
    }
    pos += d.length;
  }
  out.push_back('"');
  return out;
}

namespace {

// The space characters other than ASCII's (no-break, ideographic, ...):
// quote() escapes them so that a quoted value shows what it holds, but in
// someone else's text they are ordinary spacing.
bool isUnicodeSpace(char32_t rune) {
  return rune == 0xA0 || rune == 0x1680 || (rune >= 0x2000 && rune <= 0x200A) ||
         rune == 0x202F || rune == 0x205F || rune == 0x3000;
}

// `"` and `\` are let through before appendQuotedRune could give them a
// backslash; every other character is escaped as quote() does.
std::string escapeUnprintable(std::string_view s, bool keepLines) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const DecodedRune d = decodeRune(s, pos);
    const bool layout = d.rune == U'\n' || d.rune == U'\t' ||
                           (d.rune == U'\r' && pos + 1 < s.size() && s[pos + 1] == '\n');
    if (d.rune == kInvalidRune) {
      appendByteEscape(out, static_cast<unsigned char>(s[pos]));
    } else if ((keepLines && layout) || d.rune == U'"' || d.rune == U'\\' ||
               isUnicodeSpace(d.rune)) {
      appendUtf8(out, d.rune);
    } else {
      appendQuotedRune(out, d.rune, '"');
    }
    pos += d.length;
  }
  return out;
}

}  // namespace

std::string printable(std::string_view s) { return escapeUnprintable(s, false); }

std::string printableLines(std::string_view s) { return escapeUnprintable(s, true); }

std::string quoteChar(unsigned char c) {
  std::string out = "'";
  appendQuotedRune(out, c, '\'');
  out.push_back('\'');
  return out;
}

std::string quoteList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.push_back(' ');
    if (canBackquote(words[i])) {
      out.push_back('`');
      out += words[i];
      out.push_back('`');
    } else {
      out += quote(words[i]);
    }
  }
  out.push_back(']');
  return out;
}

std::string plainList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += words[i];
  }
  out.push_back(']');
  return out;
}

}  // namespace vesk
