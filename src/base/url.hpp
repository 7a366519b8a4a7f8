// Addresses as they appear in messages and on git's command line.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// `text` with the password of an address's user information replaced by
// "***", the user name kept: "https://alice:***@example.com/x.git". Text
// without "://", or whose authority has no user information or no password,
// comes back unchanged. vesk encodes what it puts there, but an address
// from elsewhere (a server's answer, a setting) may hold a raw '@': the
// user information ends at the last '@' before the first '/' of the
// authority, and the password starts after its first ':'.
std::string maskUrlPassword(std::string_view text);

// `text` made fit for the user name or password of an address (RFC 3986
// user information): every byte but the unreserved ones (A-Z a-z 0-9 - . _
// ~) becomes "%" and two upper-case hex digits. Encoding more than the RFC
// demands costs nothing, as git decodes every escape, and leaves no
// character that could end the user name, the password or the authority.
//   encodeUserInfo("a@b.c") == "a%40b.c"
std::string encodeUserInfo(std::string_view text);

// `text` with every "%" followed by two hex digits (either case) replaced by
// the byte they name; any other "%" stays as it is.
//   percentDecode("a%40b%2f%zz") == "a@b/%zz"
std::string percentDecode(std::string_view text);

// `text` with every byte above 0x7F and every blank as "%" and two
// upper-case hex digits, the rest unchanged: a request line carries such an
// address (a redirect's Location, say) the same whatever the HTTP library
// would make of those bytes.
//   encodeHighBytes("/a b/\xC3\xA9") == "/a%20b/%C3%A9"
std::string encodeHighBytes(std::string_view text);

}  // namespace vesk
