// The failure texts of starting and ending a child, written once for both
// process twins so that the two systems say the same things alike.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vesk::platform {

// `exec: "<program>": <reason>`
Error execError(std::string_view program, std::string_view reason);

// `exec: "<program>": executable file not found in <$PATH or %PATH%>`
Error notOnPathError(std::string_view program, std::string_view pathVariable);

// `chdir <dir>: <reason>`
Error chdirError(std::string_view dir, std::string_view reason);

// `wait: <reason>`
Error waitError(std::string_view reason);

// A signal's description in the system's words, e.g. "Killed"; each process
// twin defines it.
std::string signalText(int signal);

}  // namespace vesk::platform
