#include "base/secret.hpp"

#include <cctype>

#include "base/url.hpp"

namespace vesk {
namespace {

constexpr std::string_view kMask = "***";
constexpr std::string_view kSchemeEnd = "://";

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Calls `each` with consecutive pieces that together make up `text`: single
// blanks, and runs between them cut further before every "://" but the
// first, so that each piece holds at most one address for maskUrlPassword().
template <typename Each>
void forEachPiece(std::string_view text, Each each) {
  size_t start = 0;
  bool hasAddress = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (isBlank(text[i])) {
      each(text.substr(start, i - start));
      each(text.substr(i, 1));
      start = i + 1;
      hasAddress = false;
    } else if (text.substr(i).starts_with(kSchemeEnd)) {
      if (hasAddress) {
        each(text.substr(start, i - start));
        start = i;
      }
      hasAddress = true;
      i += kSchemeEnd.size() - 1;
    }
  }
  each(text.substr(start));
}

// Whether `text` at `pos` holds `secret`, or, when `escaped`, `secret`
// with the hex digits of its escapes in either case.
bool holdsAt(std::string_view text, size_t pos, std::string_view secret, bool escaped) {
  if (text.size() - pos < secret.size()) return false;
  for (size_t i = 0; i < secret.size(); ++i) {
    const char have = text[pos + i];
    const char want = secret[i];
    if (have == want) continue;
    const bool inEscape =
        escaped && ((i >= 1 && secret[i - 1] == '%') || (i >= 2 && secret[i - 2] == '%'));
    const auto byte = [](char c) { return static_cast<unsigned char>(c); };
    if (!inEscape || !std::isxdigit(byte(have)) ||
        std::tolower(byte(have)) != std::tolower(byte(want)))
      return false;
  }
  return true;
}

// `text` with every occurrence of `secret` (not empty) replaced by kMask;
// see holdsAt() for `escaped`.
std::string maskEvery(std::string_view text, std::string_view secret, bool escaped) {
  std::string masked;
  masked.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    if (holdsAt(text, pos, secret, escaped)) {
      masked.append(kMask);
      pos += secret.size();
    } else {
      masked += text[pos++];
    }
  }
  return masked;
}

}  // namespace

std::string maskSecret(std::string_view text, std::string_view secret) {
  if (secret.size() < kMinMaskedSecretLength) return std::string(text);
  // The encoded form is never shorter than the plain one and goes first, so
  // that masking the plain one cannot cut it into pieces that no longer
  // match.
  const std::string encoded = encodeUserInfo(secret);
  std::string masked = maskEvery(text, encoded, /*escaped=*/true);
  if (encoded != secret) masked = maskEvery(masked, secret, /*escaped=*/false);
  return masked;
}

std::string maskUrlPasswords(std::string_view text) {
  std::string masked;
  masked.reserve(text.size());
  forEachPiece(text, [&](std::string_view piece) { masked += maskUrlPassword(piece); });
  return masked;
}

std::vector<std::string> urlPasswords(std::string_view text) {
  std::vector<std::string> passwords;
  forEachPiece(text, [&](std::string_view piece) {
    const std::string masked = maskUrlPassword(piece);
    if (masked == piece) return;
    // maskUrlPassword() replaced the part after the first ':' of the
    // authority, and only that, by the mask: the lengths give its end.
    const size_t start = piece.find(':', piece.find(kSchemeEnd) + kSchemeEnd.size()) + 1;
    const size_t length = piece.size() + kMask.size() - masked.size();
    if (length > 0) passwords.emplace_back(piece.substr(start, length));
  });
  return passwords;
}

}  // namespace vesk
