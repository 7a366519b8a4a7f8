// Quoting of user-supplied text inside vesk's messages. A quoted value shows
// exactly which bytes were given: nothing invisible, nothing that moves the
// cursor, and no byte that could be mistaken for the closing quote.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The text between double quotes. `"` and `\` get a backslash; control
// characters become \a \b \f \n \r \t \v or \xNN; each byte that is not
// valid UTF-8 becomes \xNN; other non-printable code points become \uNNNN
// or \UNNNNNNNN; printable characters, non-ASCII included, stay as they are.
//   quote("yes") == "\"yes\"",  quote("\xff") == "\"\\xff\""
std::string quote(std::string_view s);

// One byte between single quotes, read as the code point with that number
// (0xE9 is U+00E9 and prints as "é"), escaped as by quote() except that the
// single quote gets the backslash and the double quote does not.
//   quoteChar('x') == "'x'",  quoteChar('\'') == "'\\''"
std::string quoteChar(unsigned char c);

// "[" + the words separated by one blank + "]", each between backquotes, or
// through quote() when backquotes would not show it faithfully: the word
// holds a backquote, a control character other than tab, or invalid UTF-8.
//   quoteList({"a", "b"}) == "[`a` `b`]"
std::string quoteList(const std::vector<std::string>& words);

// "[" + the words joined by one blank + "]", with no quoting at all.
//   plainList({"a", "b"}) == "[a b]"
std::string plainList(const std::vector<std::string>& words);

}  // namespace vesk
