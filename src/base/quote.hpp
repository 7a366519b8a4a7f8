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

// Text that is not ours (what a server sent) made safe to show as it is:
// every character that quote() escapes is escaped the same way, except that
// `"`, `\` and the Unicode spaces (U+00A0, U+3000, ...) stay themselves, and
// no quotes are added. Escape sequences,
// carriage returns, C1 controls, bidi overrides and invalid UTF-8 can then
// neither move the cursor, rewrite the screen nor reorder what follows;
// printable text, non-ASCII included, is unchanged. For one-line fields
// such as a name in a table, so line feeds and tabs are escaped too.
//   printable("a\x1b[2Jb") == "a\\x1b[2Jb"
std::string printable(std::string_view s);

// printable() for text of several lines (an error page): line feeds, tabs
// and a carriage return right before a line feed stay as they are.
//   printableLines("a\r\nb\rc") == "a\r\nb\\rc"
std::string printableLines(std::string_view s);

// "[" + the words joined by one blank + "]", with no quoting at all.
//   plainList({"a", "b"}) == "[a b]"
std::string plainList(const std::vector<std::string>& words);

}  // namespace vesk
