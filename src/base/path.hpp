// "/"-separated paths handled as text, without asking the file system.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk {

// The shortest path naming the same place lexically: repeated slashes
// collapsed, "." elements dropped, ".." taking away the element before it
// (or nothing at the root), no trailing slash; "." when nothing is left.
// A leading "~" is an element like any other.
std::string cleanPath(std::string_view path);

// Everything before the last "/" of `path`, cleaned; "." when there is no
// "/", "/" for a name at the root.
std::string parentPath(std::string_view path);

// How many characters mkstemp and mkdtemp put in place of "XXXXXX".
inline constexpr size_t kTempSuffixLength = 6;

// Whether `entry` is a name that mkstemp or mkdtemp made from `prefix` +
// "XXXXXX": the prefix, then six ASCII letters or digits.
bool isTempName(std::string_view entry, std::string_view prefix);

}  // namespace vesk
