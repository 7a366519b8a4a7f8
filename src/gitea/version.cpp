#include "gitea/version.hpp"

#include <algorithm>
#include <limits>

#include "base/url.hpp"
#include "gitea/text.hpp"

namespace vesk::gitea {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isTagChar(char c) { return isDigit(c) || isLetter(c) || c == '-' || c == '~'; }

// One or more non-empty parts of tag characters joined by single dots.
bool isTag(std::string_view tag) {
  bool partEmpty = true;
  for (const char c : tag) {
    if (c == '.') {
      if (partEmpty) return false;
      partEmpty = true;
    } else if (isTagChar(c)) {
      partEmpty = false;
    } else {
      return false;
    }
  }
  return !partEmpty;
}

// The pre-release tag of `text`, the part between the segments and the "+".
// A leading "-" is taken as the separator whenever what follows is a tag, so
// "1.0-rc1" stores "rc1"; only when that reading fails does the "-" belong to
// the tag itself ("1.0-" has the tag "-").
std::optional<std::string_view> preReleaseTag(std::string_view text) {
  if (text.empty()) return text;
  if (text.front() == '-' && isTag(text.substr(1))) return text.substr(1);
  const char first = text.front();
  if ((isLetter(first) || first == '-' || first == '~') && isTag(text)) return text;
  return std::nullopt;
}

bool isNumber(std::string_view s) { return std::all_of(s.begin(), s.end(), isDigit); }

// Dot-separated identifiers from the left: numbers compare as numbers and
// below words, words compare byte by byte, and a tag that is a prefix of the
// other is lower. Servers never need this (the minimum has no tag); it is the
// order release tooling commonly uses.
int comparePreRelease(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    const std::string_view x = a.substr(0, a.find('.'));
    const std::string_view y = b.substr(0, b.find('.'));
    a.remove_prefix(std::min(a.size(), x.size() + 1));
    b.remove_prefix(std::min(b.size(), y.size() + 1));
    const bool xNumber = isNumber(x), yNumber = isNumber(y);
    if (xNumber != yNumber) return xNumber ? -1 : 1;
    if (xNumber) {
      // By length first, after leading zeros, so no number can overflow.
      const std::string_view xs = x.substr(std::min(x.find_first_not_of('0'), x.size()));
      const std::string_view ys = y.substr(std::min(y.find_first_not_of('0'), y.size()));
      if (xs.size() != ys.size()) return xs.size() < ys.size() ? -1 : 1;
      if (const int c = xs.compare(ys)) return c < 0 ? -1 : 1;
    } else if (const int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  if (a.empty() != b.empty()) return a.empty() ? -1 : 1;
  return 0;
}

}  // namespace

std::optional<ParsedVersion> parseVersion(std::string_view text) {
  ParsedVersion version;
  version.raw = std::string(text);
  std::size_t i = 0;
  if (i < text.size() && text[i] == 'v') ++i;
  for (;;) {
    if (i >= text.size() || !isDigit(text[i])) return std::nullopt;
    std::int64_t value = 0;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    for (; i < text.size() && isDigit(text[i]); ++i) {
      const int digit = text[i] - '0';
      if (value > (kMax - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
    version.segments.push_back(value);
    // A dot not followed by a digit is left for the tag, which rejects it.
    if (i + 1 < text.size() && text[i] == '.' && isDigit(text[i + 1])) {
      ++i;
      continue;
    }
    break;
  }
  std::string_view rest = text.substr(i);
  const std::size_t plus = rest.find('+');
  if (plus != std::string_view::npos) {
    const std::string_view build = rest.substr(plus + 1);
    if (!isTag(build)) return std::nullopt;
    version.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  const auto pre = preReleaseTag(rest);
  if (!pre) return std::nullopt;
  version.preRelease = std::string(*pre);
  if (version.segments.size() < 3) version.segments.resize(3, 0);
  return version;
}

int compareVersions(const ParsedVersion& a, const ParsedVersion& b) {
  if (a.segments == b.segments) {
    if (a.preRelease.empty() != b.preRelease.empty()) return a.preRelease.empty() ? 1 : -1;
    return comparePreRelease(a.preRelease, b.preRelease);
  }
  const std::size_t common = std::min(a.segments.size(), b.segments.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (a.segments[i] != b.segments[i]) return a.segments[i] < b.segments[i] ? -1 : 1;
  }
  const bool aLonger = a.segments.size() > common;
  const auto& longer = aLonger ? a.segments : b.segments;
  const bool extraCounts =
      std::any_of(longer.begin() + static_cast<std::ptrdiff_t>(common), longer.end(),
                  [](std::int64_t s) { return s != 0; });
  if (!extraCounts) return 0;
  return aLonger ? 1 : -1;
}

Result<ParsedVersion> checkServerVersion(std::string_view text, std::string_view baseUrl) {
  auto version = parseVersion(text);
  if (!version) {
    if (isBlank(text)) return fail("Malformed version: " + serverText(text));
    return fail("unknown version: " + serverText(text));
  }
  const ParsedVersion minimum = *parseVersion(kMinimumServerVersion);
  if (compareVersions(*version, minimum) < 0) {
    return fail("gitea server at " + maskUrlPassword(baseUrl) + " is older than " +
                minimum.raw);
  }
  return std::move(*version);
}

}  // namespace vesk::gitea
