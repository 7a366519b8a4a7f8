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

}  // namespace
}  // namespace vesk
