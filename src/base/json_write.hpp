// Writing JSON text. Only the writer lives here: reading needs a full parser
// and stays with the code that decodes each kind of document.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// Appends `text` as one JSON string, quotes included. Besides the escapes
// JSON requires (`"`, `\`, control characters), "<", ">" and "&" become
// \u003c, \u003e and \u0026, so the text can be pasted into HTML or a shell
// heredoc unchanged, and U+2028 and U+2029 become \u2028 and \u2029, since
// JavaScript reads them as line breaks. Other non-ASCII characters stay raw
// UTF-8. A byte that is not valid UTF-8 becomes \ufffd: a reader rejects
// such a string, and one stray byte must not make the whole text unreadable.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace vesk
