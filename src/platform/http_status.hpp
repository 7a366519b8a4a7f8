// Status lines as HttpResponse::statusText carries them, the same whichever
// HTTP library answered.
#pragma once

#include <string>
#include <string_view>

namespace vesk::platform {

// The phrase a status line carries when the server sent none: HTTP/2 and
// later have no reason phrase at all. Empty for a code without one.
std::string_view standardReason(int status);

// "404 Nope": the code, a blank and `reason`, or the standard phrase of the
// code when `reason` is empty.
std::string statusTextOf(int status, std::string_view reason);

}  // namespace vesk::platform
