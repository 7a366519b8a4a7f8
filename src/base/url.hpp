// Addresses as they appear in messages.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// `text` with the password of an address's user information replaced by
// "***", the user name kept: "https://alice:***@example.com/x.git". Text
// without "://", or whose authority has no user information or no password,
// comes back unchanged. Tokens are put into addresses unencoded, so they
// may hold '@': the user information ends at the last '@' before the first
// '/' of the authority, and the password starts after its first ':'.
std::string maskUrlPassword(std::string_view text);

}  // namespace vesk
