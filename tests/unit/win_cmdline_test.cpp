#include "platform/win_cmdline.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vesk::platform {
namespace {

// Splits a command line the way the C runtime does for argv (the rules
// since 2008: 2n backslashes + quote give n backslashes and toggle quoting,
// 2n+1 give n backslashes and a literal quote, "" inside quotes gives a
// quote). Quoting is right when this gives back what went in, which checks
// more than comparing against hand-written expected lines.
std::vector<std::string> splitLikeCRuntime(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

TEST(WindowsQuoting, EachArgumentComesBackWhole) {
  struct Case {
    std::string_view arg;
    std::string_view want;  // what goes on the command line
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {"new\nline", "\"new\nline\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(")", R"("\"")"},
      // Backslashes are literal where no quote follows, quoted or not.
      {R"(C:\Program Files\git)", R"("C:\Program Files\git")"},
      {R"(C:\tools\git.exe)", R"(C:\tools\git.exe)"},
      {R"(\\server\share)", R"(\\server\share)"},
      // A trailing run would escape the closing quote unless doubled.
      {R"(C:\My Dir\)", R"("C:\My Dir\\")"},
      {R"(end\\ )", R"("end\\ ")"},
      {R"(trail\)", R"(trail\)"},
      // Before an inner quote: doubled, plus one for the quote.
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(a\\"b)", R"("a\\\\\"b")"},
      {"x=\xC3\xA9 \xE2\x82\xAC", "\"x=\xC3\xA9 \xE2\x82\xAC\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.arg));
    EXPECT_EQ(quoteWindowsArg(c.arg), c.want);
    std::vector<std::string> one{std::string(c.arg)};
    EXPECT_EQ(splitLikeCRuntime(windowsCommandLine("git", one)),
              (std::vector<std::string>{"git", std::string(c.arg)}));
  }
}

TEST(WindowsQuoting, ManyArgumentsStaySeparate) {
  const std::vector<std::string> args{"commit", "-m", "fix \"quotes\"\\", "", "a b\\\\",
                                      "--", "last"};
  std::vector<std::string> want{"C:\\Program Files\\Git\\cmd\\git.exe"};
  want.insert(want.end(), args.begin(), args.end());
  EXPECT_EQ(splitLikeCRuntime(windowsCommandLine(want.front(), args)), want);
}

// A batch file gets only arguments that cmd.exe passes on as they are; the
// rest would run commands of their own or change the text.
TEST(WindowsQuoting, BatchFilesTakeOnlyWhatCmdLeavesAlone) {
  for (std::string_view arg : {"push", "-u", "origin", "feature/x", "two words", "",
                               R"(C:\dir\)", "https://alice:tok@git.example.com/a/b.git",
                               "caf\xC3\xA9", "a=b,c;d"})
    EXPECT_FALSE(cmdWouldInterpret(arg)) << arg;
  for (std::string_view arg : {"fix & calc", "50%", "%PATH%", "hi!", "a|b", "<in", "out>",
                               "(x)", "^", R"(say "hi")", "line\nbreak", "cr\r"})
    EXPECT_TRUE(cmdWouldInterpret(arg)) << arg;

  for (std::string_view path : {R"(C:\Git\cmd\git.cmd)", "git.BAT", R"(C:\x\Git.Cmd)"})
    EXPECT_TRUE(isBatchFile(path)) << path;
  for (std::string_view path : {R"(C:\Git\cmd\git.exe)", "cmd", ".bat.exe", "bat", "x.cmdx"})
    EXPECT_FALSE(isBatchFile(path)) << path;
}

TEST(WindowsText, Utf8AndUtf16RoundTripAndReplaceBrokenInput) {
  struct Case {
    std::string_view utf8;
    std::u16string_view utf16;
  };
  const Case valid[] = {
      {"", u""},
      {"C:\\Users\\J\xC3\xBCrgen", u"C:\\Users\\J\u00FCrgen"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // needs a surrogate pair
  };
  for (const Case& c : valid) {
    EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(utf16ToUtf8(c.utf16), c.utf8);
  }
  // One replacement per bad byte, and text after it survives.
  EXPECT_EQ(utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong '/'
  EXPECT_EQ(utf8ToUtf16("\xE2\x82"), u"\uFFFD\uFFFD");  // cut short
  // A lone surrogate from a Windows file name.
  EXPECT_EQ(utf16ToUtf8(std::u16string_view(u"a\xD800" "b", 3)), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf16ToUtf8(std::u16string(1, u'\xDC00')), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vesk::platform
