#include "base/quote.hpp"

#include "base/unicode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "text_cases.hpp"

namespace vesk {
namespace {

using namespace std::string_view_literals;

TEST(Quote, Text) {
  const TextCase cases[] = {
      {"yes", R"("yes")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"it's", R"("it's")"},
      {"two words", R"("two words")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\0"sv, R"("\x00")"},
      {"\x01", R"("\x01")"},
      {"\x1b[31m", R"("\x1b[31m")"},
      {"\x7f", R"("\x7f")"},
      {"é日本😀", R"("é日本😀")"},
      {"\u0085", R"("\u0085")"},
      {"\u00a0", R"("\u00a0")"},
      {"\u00ad", R"("\u00ad")"},
      {"\u200b", R"("\u200b")"},
      {"\u2028", R"("\u2028")"},
      {"\u3000", R"("\u3000")"},
      {"\ufeff", R"("\ufeff")"},
      {"\ue000", R"("\ue000")"},
      {"\xef\xbf\xbf", R"("\uffff")"},  // the last four-digit escape
      {"\U000E0001", R"("\U000e0001")"},
      {"\U0010FFFF", R"("\U0010ffff")"},
      // Invalid UTF-8: one escape per byte, and a byte that breaks a
      // sequence is read again as the start of the next.
      {"\xff", R"("\xff")"},
      {"\x80", R"("\x80")"},
      {"\xe9t\xe9", R"("\xe9t\xe9")"},
      {"\xc0\x80", R"("\xc0\x80")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"\xf0\x9f\x98", R"("\xf0\x9f\x98")"},
      {"\xe2\x82" "A", R"("\xe2\x82A")"},
      {"\xe2\xc3\xa9", R"("\xe2é")"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(quote(c.input), c.want) << hexBytes(c.input);
  }
}

// Someone else's text shown as it is: what could act on a terminal is
// escaped as quote() escapes it, everything else is left alone.
TEST(Quote, Printable) {
  struct Case {
    std::string_view input;
    std::string_view oneLine;  // printable()
    std::string_view lines;    // printableLines()
  };
  const Case cases[] = {
      {"", "", ""},
      {"plain, 100% \"ordinary\" \\ é日本😀", "plain, 100% \"ordinary\" \\ é日本😀",
       "plain, 100% \"ordinary\" \\ é日本😀"},
      // Unicode spaces are spacing, not a disguise.
      {"a\u00a0b\u3000c\u2009d", "a\u00a0b\u3000c\u2009d", "a\u00a0b\u3000c\u2009d"},
      {"x\x1b[2Jy", R"(x\x1b[2Jy)", R"(x\x1b[2Jy)"},
      // OSC 52 writes the clipboard; BEL ends it.
      {"\x1b]52;c;aGk=\a", R"(\x1b]52;c;aGk=\a)", R"(\x1b]52;c;aGk=\a)"},
      {"ok\rfake", R"(ok\rfake)", R"(ok\rfake)"},
      {"a\nb\tc", R"(a\nb\tc)", "a\nb\tc"},
      {"a\r\nb\r", R"(a\r\nb\r)", "a\r\nb\\r"},
      {"\0"sv, R"(\x00)", R"(\x00)"},
      {"\x7f\b", R"(\x7f\b)", R"(\x7f\b)"},
      // C1 controls: U+009B is CSI, an escape sequence in one character.
      {"\u009b2J\u0085", R"(\u009b2J\u0085)", R"(\u009b2J\u0085)"},
      // Bidi controls reorder what follows; a zero-width space hides.
      {"abc\u202etxt.exe\u2066\u200b", R"(abc\u202etxt.exe\u2066\u200b)",
       R"(abc\u202etxt.exe\u2066\u200b)"},
      {"\u2028\u2029", R"(\u2028\u2029)", R"(\u2028\u2029)"},
      {"\xff\xc3(\xed\xa0\x80", R"(\xff\xc3(\xed\xa0\x80)", R"(\xff\xc3(\xed\xa0\x80)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printable(c.input), c.oneLine) << hexBytes(c.input);
    EXPECT_EQ(printableLines(c.input), c.lines) << hexBytes(c.input);
    // Escaping twice changes nothing: what comes out is safe as it is.
    EXPECT_EQ(printable(c.oneLine), c.oneLine) << hexBytes(c.input);
    EXPECT_EQ(printableLines(c.lines), c.lines) << hexBytes(c.input);
  }
}

TEST(Quote, Char) {
  struct Case {
    unsigned char c;
    std::string_view want;
  };
  const Case cases[] = {
      {'x', "'x'"},         {'=', "'='"},         {' ', "' '"},
      {'\'', R"('\'')"},    {'"', R"('"')"},      {'\\', R"('\\')"},
      {'\0', R"('\x00')"},  {'\n', R"('\n')"},    {'\t', R"('\t')"},
      {0x1B, R"('\x1b')"},  {0x7F, R"('\x7f')"},
      // Bytes above ASCII are the Latin-1 code points of the same number.
      {0x80, R"('\u0080')"}, {0x9F, R"('\u009f')"}, {0xA0, R"('\u00a0')"},
      {0xAD, R"('\u00ad')"}, {0xE9, "'é'"},         {0xFF, "'ÿ'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quoteChar(c.c), c.want) << "byte " << int{c.c};
  }
}

// Whatever the byte, the result must be valid UTF-8 with nothing that a
// terminal would act on.
TEST(Quote, CharIsAlwaysSafeToPrint) {
  for (int b = 0; b < 256; ++b) {
    const std::string q = quoteChar(static_cast<unsigned char>(b));
    for (std::size_t pos = 0; pos < q.size();) {
      const DecodedRune d = decodeRune(q, pos);
      ASSERT_NE(d.rune, kInvalidRune) << "byte " << b << ": " << hexBytes(q);
      ASSERT_TRUE(isPrintable(d.rune)) << "byte " << b << ": " << hexBytes(q);
      pos += d.length;
    }
  }
}

TEST(Quote, List) {
  struct Case {
    std::vector<std::string> words;
    std::string_view want;
  };
  const Case cases[] = {
      {{}, "[]"},
      {{""}, "[``]"},
      {{"a", "b"}, "[`a` `b`]"},
      {{"say \"hi\"", "back\\slash"}, R"([`say "hi"` `back\slash`])"},
      {{"tab\there"}, "[`tab\there`]"},
      {{"é", "\u00a0"}, "[`é` `\u00a0`]"},
      {{"a\nb"}, R"(["a\nb"])"},
      {{"ok", "x`y"}, R"([`ok` "x`y"])"},
      {{"a\x7f"}, R"(["a\x7f"])"},
      {{"\xff", "c"}, R"(["\xff" `c`])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quoteList(c.words), c.want);
  }
}

TEST(Quote, PlainList) {
  struct Case {
    std::vector<std::string> words;
    std::string_view want;
  };
  const Case cases[] = {
      {{}, "[]"},
      {{"a"}, "[a]"},
      {{"a", "b"}, "[a b]"},
      {{"a b", "\"c\""}, "[a b \"c\"]"},
      {{"", ""}, "[ ]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plainList(c.words), c.want);
  }
}

}  // namespace
}  // namespace vesk
