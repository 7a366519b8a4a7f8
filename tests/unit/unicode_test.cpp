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

TEST(Unicode, DecodeIsStrictAndConsumesOneByteOnError) {
  struct Case {
    std::string_view input;
    char32_t rune;
    std::size_t length;
  };
  const Case cases[] = {
      {"A", U'A', 1},
      {"\x7f", 0x7F, 1},
      {"é", 0xE9, 2},
      {"€", 0x20AC, 3},
      {"😀", 0x1F600, 4},
      // The smallest and largest value of each length.
      {"\xc2\x80", 0x80, 2},
      {"\xdf\xbf", 0x7FF, 2},
      {"\xe0\xa0\x80", 0x800, 3},
      {"\xed\x9f\xbf", 0xD7FF, 3},
      {"\xee\x80\x80", 0xE000, 3},
      {"\xef\xbf\xbf", 0xFFFF, 3},
      {"\xf0\x90\x80\x80", 0x10000, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      // Overlong forms.
      {"\xc0\x80", kInvalidRune, 1},
      {"\xc1\xbf", kInvalidRune, 1},
      {"\xe0\x9f\xbf", kInvalidRune, 1},
      {"\xf0\x8f\xbf\xbf", kInvalidRune, 1},
      // Surrogates and values above U+10FFFF.
      {"\xed\xa0\x80", kInvalidRune, 1},
      {"\xed\xbf\xbf", kInvalidRune, 1},
      {"\xf4\x90\x80\x80", kInvalidRune, 1},
      {"\xf5\x80\x80\x80", kInvalidRune, 1},
      {"\xff", kInvalidRune, 1},
      // Stray continuation bytes, truncated and interrupted sequences.
      {"\x80", kInvalidRune, 1},
      {"\xc3", kInvalidRune, 1},
      {"\xe2\x82", kInvalidRune, 1},
      {"\xf0\x9f\x98", kInvalidRune, 1},
      {"\xe2(\xa1", kInvalidRune, 1},
      {"\xe2\x82(", kInvalidRune, 1},
      {"\xf0\x9f\x98(", kInvalidRune, 1},
      {"\xc3\xc3\xa9", kInvalidRune, 1},
  };
  for (const Case& c : cases) {
    const DecodedRune d = decodeRune(c.input, 0);
    EXPECT_EQ(d.rune, c.rune) << hexBytes(c.input);
    EXPECT_EQ(d.length, c.length) << hexBytes(c.input);
  }

  // Decoding starts at the given position, not at the start of the text.
  const DecodedRune mid = decodeRune("a\xc3\xa9", 1);
  EXPECT_EQ(mid.rune, U'é');
  EXPECT_EQ(mid.length, 2u);
}

TEST(Unicode, EncodeRoundTripsAtEveryLengthBoundary) {
  const char32_t runes[] = {0x0,    0x7F,   0x80,    0x7FF,   0x800,
                            0xD7FF, 0xE000, 0xFFFF,  0x10000, 0x10FFFF};
  const std::size_t lengths[] = {1, 1, 2, 2, 3, 3, 3, 3, 4, 4};
  for (std::size_t i = 0; i < std::size(runes); ++i) {
    std::string encoded;
    appendUtf8(encoded, runes[i]);
    ASSERT_EQ(encoded.size(), lengths[i]) << std::hex << std::uint32_t{runes[i]};
    const DecodedRune d = decodeRune(encoded, 0);
    EXPECT_EQ(d.rune, runes[i]) << std::hex << std::uint32_t{runes[i]};
    EXPECT_EQ(d.length, lengths[i]) << std::hex << std::uint32_t{runes[i]};
  }
}

TEST(Unicode, IsPrintable) {
  struct Case {
    char32_t rune;
    bool printable;
  };
  const Case cases[] = {
      {U' ', true},       {U'A', true},        {U'~', true},
      {0x1F, false},      {0x7F, false},       {0x85, false},
      {0xA0, false},      {0xAD, false},       {0x0377, true},
      {0x0378, false},    // unassigned, inside a run of Greek
      {0x4E00, true},     {0x6C34, true},      {0x9FFF, true},  // CJK block
      {0xD7A3, true},     {0xD7A4, false},     // end of the Hangul block
      {0xD800, false},    {0xE000, false},     {0xF8FF, false},
      {0xF900, true},     {0x200B, false},     {0x2028, false},
      {0x3000, false},    {0xFEFF, false},     {0xFFFD, true},
      {0xFFFF, false},    {0x10000, true},     {0x1F600, true},
      {0x3134A, true},    {0x3134B, false},    {0x31350, true},
      {0x323AF, true},    {0x323B0, false},    {0xE0001, false},
      {0x10FFFD, false},  {0x10FFFF, false},   {0x110000, false},
      {kInvalidRune, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isPrintable(c.rune), c.printable) << "U+" << std::hex << std::uint32_t{c.rune};
  }
}

TEST(Unicode, ToLower) {
  const TextCase cases[] = {
      {"", ""},
      {"PUSH", "push"},
      {"already lower 123", "already lower 123"},
      {"İNIT", "init"},      // U+0130 lower-cases to plain i, shrinking
      {"ÀÉÎ", "àéî"},
      {"ĀĂāă", "āăāă"},      // alternating upper/lower pairs
      {"ŸŹ", "ÿź"},
      {"ǄǅǆǇ", "ǆǆǆǉ"},      // upper and title case forms
      {"ΣΑΣ", "σασ"},        // one-to-one mapping: no final sigma
      {"ДОМ", "дом"},
      {"ẞ Straße", "ß straße"},
      {"\u212a", "k"},       // Kelvin sign
      {"ＡＢ", "ａｂ"},
      {"\U00010400", "\U00010428"},
      {"A\xff" "B", "a\xff" "b"},
      {"\xc3" "X", "\xc3" "x"},
      {"\xc1\x81", "\xc1\x81"},  // an overlong 'A' is not a letter
      {"\xe2\x82" "É", "\xe2\x82" "é"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(toLower(c.input), c.want) << hexBytes(c.input);
  }
}

}  // namespace
}  // namespace vesk
