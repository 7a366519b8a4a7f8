// Keeping secrets out of the texts that vesk shows. Errors end up in
// terminals, scroll-back and bug reports, so a token is masked before it
// enters any message.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The shortest secret whose occurrences maskSecret() replaces. Gitea's
// tokens are 40 hex digits. A secret of a few characters ("t", "1") turns
// up inside ordinary words and addresses, so masking it garbles every
// message while the places left unmasked still give it away; at eight
// characters a chance match in a message is rare (one in 16^8 for hex),
// and no real token is that short. Passwords inside addresses are masked
// whatever their length, by maskUrlPassword().
inline constexpr size_t kMinMaskedSecretLength = 8;

// `text` with every occurrence of `secret` replaced by "***", in each form
// in which vesk writes it: as it is, and percent-encoded as in an address
// (encodeUserInfo(), with upper- or lower-case hex digits). A secret
// shorter than kMinMaskedSecretLength, the empty one included, changes
// nothing. For texts in which a known token may show up in any form, not
// only inside an address.
std::string maskSecret(std::string_view text, std::string_view secret);

// `text` with the password of every address in it masked by
// maskUrlPassword(), however many addresses the text holds. An address
// ends at white space, so one on a line of a program's output cannot reach
// into the next.
std::string maskUrlPasswords(std::string_view text);

// The non-empty passwords of the addresses in `text`, in order: what
// maskUrlPasswords() would mask. Lets a caller that put an address into a
// command also hide its password wherever the command's output repeats it.
std::vector<std::string> urlPasswords(std::string_view text);

}  // namespace vesk
