// Server versions: reading them and checking that a server is recent enough.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vesk::gitea {

struct ParsedVersion {
  std::vector<std::int64_t> segments;  // padded with zeros to three or more
  std::string preRelease;  // without the "-" in front; empty when none
  std::string build;       // without the "+" in front; empty when none
  std::string raw;         // the text exactly as read
};

// The oldest server whose API answers the way vesk expects.
inline constexpr std::string_view kMinimumServerVersion = "1.11.0";

// Reads "[v]N(.N)*[pre-release][+build]", the whole text and nothing else.
// The pre-release tag is "-" and a tag starting with a digit, or a tag
// starting with a letter, "-" or "~", with or without a "-" in front; a tag
// is dot-separated parts of ASCII letters, digits, "-" and "~". No value when
// the text has another form or a number does not fit in 64 bits.
std::optional<ParsedVersion> parseVersion(std::string_view text);

// -1, 0 or 1 as `a` is lower than, equal to or higher than `b`. The build
// tag never counts. Segments decide first; when one version has more, the
// extra ones count only when they are not zero (1.11.0.0-rc1 equals 1.11.0,
// tags and all). With equal segments a pre-release is lower than a release.
int compareVersions(const ParsedVersion& a, const ParsedVersion& b);

// The server's version from the text of its version answer, or why vesk
// cannot work with it: "Malformed version: <text>" for blank text, "unknown
// version: <text>" for other text that is not a version (the text through
// serverText() in both), and "gitea server at <baseUrl> is older than 1.11.0"
// (the address with any password masked).
Result<ParsedVersion> checkServerVersion(std::string_view text, std::string_view baseUrl);

}  // namespace vesk::gitea
