#include "base/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace vesk {
namespace {

struct RuneRange {
  char32_t lo;
  char32_t hi;
};

// Code points c in [lo, hi] with (c - lo) % stride == 0 lower-case to
// c + delta; stride 2 covers the alternating upper/lower pairs.
struct LowerRun {
  char32_t lo;
  char32_t hi;
  std::uint8_t stride;
  std::int32_t delta;
};

#include "base/unicode_tables.inc"

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

DecodedRune decodeRune(std::string_view s, std::size_t pos) {
  constexpr DecodedRune kInvalid{kInvalidRune, 1};
  const auto byteAt = [&](std::size_t i) {
    return static_cast<unsigned char>(s[pos + i]);
  };
  const unsigned char b0 = byteAt(0);
  if (b0 < 0x80) return {b0, 1};

  // The lead byte fixes the length and the allowed range of the second byte;
  // the narrowed ranges are what exclude overlong forms (E0, F0), surrogates
  // (ED) and values above U+10FFFF (F4). C0, C1 and F5..FF never lead.
  std::size_t length = 0;
  unsigned char secondLo = 0x80;
  unsigned char secondHi = 0xBF;
  char32_t rune = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    rune = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    rune = b0 & 0x0Fu;
    if (b0 == 0xE0) secondLo = 0xA0;
    if (b0 == 0xED) secondHi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    rune = b0 & 0x07u;
    if (b0 == 0xF0) secondLo = 0x90;
    if (b0 == 0xF4) secondHi = 0x8F;
  } else {
    return kInvalid;
  }
  if (s.size() - pos < length) return kInvalid;

  const unsigned char b1 = byteAt(1);
  if (b1 < secondLo || b1 > secondHi) return kInvalid;
  rune = (rune << 6) | (b1 & 0x3Fu);
  for (std::size_t i = 2; i < length; ++i) {
    const unsigned char b = byteAt(i);
    if (!isContinuation(b)) return kInvalid;
    rune = (rune << 6) | (b & 0x3Fu);
  }
  return {rune, length};
}

bool hasControlCharacter(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const DecodedRune d = decodeRune(s, i);
    if (d.rune < 0x20 || (d.rune >= 0x7F && d.rune <= 0x9F)) return true;
    i += d.length;
  }
  return false;
}

void appendUtf8(std::string& out, char32_t rune) {
  const auto put = [&](char32_t bits) { out.push_back(static_cast<char>(bits)); };
  if (rune < 0x80) {
    put(rune);
  } else if (rune < 0x800) {
    put(0xC0 | (rune >> 6));
    put(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    put(0xE0 | (rune >> 12));
    put(0x80 | ((rune >> 6) & 0x3F));
    put(0x80 | (rune & 0x3F));
  } else {
    put(0xF0 | (rune >> 18));
    put(0x80 | ((rune >> 12) & 0x3F));
    put(0x80 | ((rune >> 6) & 0x3F));
    put(0x80 | (rune & 0x3F));
  }
}

bool isPrintable(char32_t rune) {
  // The first range whose end is not below the rune is the only one that
  // can hold it.
  const auto it = std::ranges::lower_bound(kPrintableRanges, rune, {}, &RuneRange::hi);
  return it != std::ranges::end(kPrintableRanges) && it->lo <= rune;
}

char32_t toLowerRune(char32_t rune) {
  // Runs never overlap, so the last run starting at or before the rune is
  // the only candidate.
  const auto it = std::ranges::upper_bound(kLowerRuns, rune, {}, &LowerRun::lo);
  if (it == std::ranges::begin(kLowerRuns)) return rune;
  const LowerRun& run = *std::prev(it);
  if (rune > run.hi || (rune - run.lo) % run.stride != 0) return rune;
  return static_cast<char32_t>(static_cast<std::int64_t>(rune) + run.delta);
}

std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    // Most text is ASCII (every key of a server answer): no table lookup.
    if (const auto c = static_cast<unsigned char>(s[pos]); c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : s[pos]);
      ++pos;
      continue;
    }
    const DecodedRune d = decodeRune(s, pos);
    if (d.rune == kInvalidRune) {
      out.push_back(s[pos]);
    } else {
      appendUtf8(out, toLowerRune(d.rune));
    }
    pos += d.length;
  }
  return out;
}

}  // namespace vesk
