#include "base/text.hpp"

#include <gtest/gtest.h>

#include "base/url.hpp"

namespace vesk {
namespace {

TEST(TextTest, TrimsAsciiOrUnicodeSpace) {
  EXPECT_EQ(trimAscii(" \t\v\fa b\r\n"), "a b");
  EXPECT_EQ(trimAscii(" \n "), "");
  EXPECT_EQ(trimAsciiEnd(" a \r\n"), " a");
  // A no-break space and an ideographic space are white space only to
  // Unicode; an invalid byte is never white space.
  EXPECT_EQ(trimAscii("\u00A0a\u3000"), "\u00A0a\u3000");
  EXPECT_EQ(trimUnicode("\u00A0\u2009a b\u3000\u0085 "), "a b");
  EXPECT_EQ(trimUnicode("\xC2 a"), "\xC2 a");
  EXPECT_TRUE(isBlank(""));
  EXPECT_TRUE(isBlank(" \u202F\u2028"));
  EXPECT_FALSE(isBlank(" \xA0"));
  EXPECT_FALSE(isBlank("\u200B"));  // zero width, not a space
}

TEST(TextTest, ComparesIgnoringAsciiCaseOnly) {
  EXPECT_TRUE(equalsIgnoringAsciiCase("Content-TYPE", "content-type"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("\u00C9", "\u00E9"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("ab", "abc"));
  EXPECT_TRUE(endsWithIgnoringAsciiCase("git.LAB", ".lab"));
  EXPECT_FALSE(endsWithIgnoringAsciiCase("b", "ab"));
}

TEST(TextTest, EncodesHighBytesAndBlanksOnly) {
  EXPECT_EQ(encodeHighBytes("/a b/\xC3\xA9?q=%41&x"), "/a%20b/%C3%A9?q=%41&x");
}

TEST(TextTest, JsonFaultTextNeverQuotesTheInput) {
  struct Case {
    int id;
    std::string_view what;
    std::string_view lastToken;
    std::string_view text;
  };
  constexpr std::string_view kTag = "[json.exception.parse_error.101] parse error at line 1, "
                                    "column 9: syntax error while parsing ";
  const std::string lexerFault = std::string(kTag) +
                                 "object key - invalid string: missing closing quote; last "
                                 "read: '\"s3cr3t'; expected string literal";
  const std::string tokenLikeTheTail =
      std::string(kTag) + "value - invalid literal; last read: 'x'; last read: 'y'";
  const std::string otherToken =
      std::string(kTag) + "value - invalid literal; last read: 's3cr3t'; expected 'x'";
  const std::string parserFault = std::string(kTag) + "value - unexpected '}'; expected '['";
  const Case cases[] = {
      {101, lexerFault, "\"s3cr3t", "invalid string: missing closing quote; expected string literal"},
      {101, tokenLikeTheTail, "x'; last read: 'y", "invalid literal"},
      // Not the token that was said: everything from the piece on goes.
      {101, otherToken, "other", "invalid literal"},
      {101, parserFault, "}", "unexpected '}'; expected '['"},
      {406, "[json.exception.out_of_range.406] number overflow parsing '1e999'", "1e999",
       "number out of range"},
      {101, "no dash here", "", "syntax error"},
      {302, "[json.exception.type_error.302] - type must be string", "", "syntax error"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(jsonFaultText(c.id, c.what, c.lastToken), c.text) << c.what;
}

}  // namespace
}  // namespace vesk
