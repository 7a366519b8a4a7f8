// Unicode vocabulary for quoting and case-insensitive matching: a strict
// UTF-8 decoder, the printable test and the simple lower-case mapping. The
// tables come from tools/gen_unicode_tables.py and are compile-time data, so
// nothing here costs anything until it is called.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk {

// Marks a byte that does not start a valid UTF-8 sequence. It lies outside
// the code-point space, so it can never be confused with decoded text.
inline constexpr char32_t kInvalidRune = 0xFFFFFFFF;

struct DecodedRune {
  char32_t rune;        // the code point, or kInvalidRune
  std::size_t length;   // bytes consumed: 1 to 4, always 1 when invalid
};

// Decodes the code point starting at s[pos]; requires pos < s.size().
// Overlong forms, surrogates, values above U+10FFFF and truncated sequences
// are invalid, and then only the first byte is consumed: the caller looks at
// the next byte afresh, so one bad byte never swallows good text after it.
DecodedRune decodeRune(std::string_view s, std::size_t pos);

// Appends the UTF-8 encoding of a code point (at most U+10FFFF, no surrogate).
void appendUtf8(std::string& out, char32_t rune);

// Letters, marks, numbers, punctuation, symbols and the ASCII space: what may
// appear as itself inside a quoted message without hiding or faking anything.
bool isPrintable(char32_t rune);

// True when `s` holds a control character: C0 (line breaks and tab
// included), DEL or C1, the code points that terminals, shells and file
// formats read as something other than text. Bytes that are not valid UTF-8
// are not control characters.
bool hasControlCharacter(std::string_view s);

// The simple (one-to-one) lower-case mapping; other code points unchanged.
char32_t toLowerRune(char32_t rune);

// Lower-cases each valid code point of a UTF-8 text; bytes that are not
// valid UTF-8 are kept as they are.
std::string toLower(std::string_view s);

}  // namespace vesk
