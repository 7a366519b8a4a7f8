// Turning an argument vector into the single command line that a Windows
// program receives, and UTF-8 <-> UTF-16 for the system's wide-character
// calls. Pure string logic, built on every platform so that its tests run
// wherever the unit tests do.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vesk::platform {

// One argument written so that the C runtime's splitting (and
// CommandLineToArgvW) gives it back unchanged: left bare when it is not
// empty and holds no blank, tab, newline, vertical tab or double quote;
// otherwise in double quotes, with each quote escaped by a backslash and
// every run of backslashes that precedes a quote or the closing quote
// doubled.
std::string quoteWindowsArg(std::string_view arg);

// `program` and `args` quoted one by one and joined by blanks.
std::string windowsCommandLine(std::string_view program, std::span<const std::string> args);

// Whether cmd.exe, which runs every batch file (.bat, .cmd) and reads its
// command line by rules of its own, would act on something in `arg`:
// "%" and "!" expand variables, "&", "|", "<", ">" and "(" ")" join or
// redirect commands, "^" escapes, a quote changes what the others mean
// and a line break ends the command, all of this also inside the quotes
// that quoteWindowsArg adds.
bool cmdWouldInterpret(std::string_view arg);

// Whether `path` names a batch file, which runs through cmd.exe.
bool isBatchFile(std::string_view path);

// UTF-8 to UTF-16 and back. Invalid input becomes U+FFFD rather than an
// error: the texts are paths and arguments that came from the system or the
// user, and a replacement character reads better than a refusal.
std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

}  // namespace vesk::platform
