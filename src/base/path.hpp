// "/"-separated paths handled as text, without asking the file system.
#pragma once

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

}  // namespace vesk
