// Plain text helpers every layer uses: trimming, white space and comparing
// without regard to ASCII case.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vesk {

// The ASCII white space of C's isspace in the "C" locale.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

// `text` without the ASCII white space at its ends.
std::string_view trimAscii(std::string_view text);

// `text` without the ASCII white space at its end.
std::string_view trimAsciiEnd(std::string_view text);

// White space in the Unicode sense (the White_Space property: ASCII blanks
// and line breaks, U+0085, the no-break space U+00A0 and the other Unicode
// spaces), so that a no-break space pasted with an address does not end up
// inside it.
bool isUnicodeSpace(char32_t rune);

// `text` without Unicode white space at its ends. Bytes that are not valid
// UTF-8 are not white space.
std::string_view trimUnicode(std::string_view text);

// True when `text` is empty or holds only Unicode white space.
bool isBlank(std::string_view text);

// Equal but for the case of ASCII letters, as header names and host names
// compare.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

bool endsWithIgnoringAsciiCase(std::string_view text, std::string_view tail);

// "line L, column C" (both from 1, the column in bytes) of the byte at which
// a reader of `text` stopped, when `position` counts the bytes it read, that
// one included: where a JSON reader's fault is.
std::string lineAndColumn(std::string_view text, std::size_t position);

// The words for a fault of the JSON reader, from its exception's id and
// text and the token it read last: "number out of range" (id 406), the
// text after " - " for a syntax fault (id 101), "syntax error" otherwise.
// The "; last read: '<token>'" piece is left out wherever it stands, since it
// quotes the input, which may be a secret or a server's text; should the
// piece not be found as given, everything from "; last read: " on is.
std::string jsonFaultText(int id, std::string_view what, std::string_view lastToken);

// A value for a text with markers: what stands in the text ("@NAME@",
// "@@PROG@@": it begins with "@") and what it stands for.
struct Slot {
  std::string_view marker;
  std::string_view value;
};

// `text` with every marker of `slots` replaced by its value. A value is
// copied as it is and never searched again, so a value that happens to hold
// a marker comes out unchanged; an "@" that starts no marker is just text,
// so a misspelt marker shows in the result.
std::string fillTemplate(std::string_view text, std::initializer_list<Slot> slots);

}  // namespace vesk
