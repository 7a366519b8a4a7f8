#include "base/secret.hpp"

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

}  // namespace

std::string maskSecret(std::string_view text, std::string_view secret) {
  if (secret.empty()) return std::string(text);
  std::string masked;
  size_t pos = 0;
  for (size_t hit = text.find(secret); hit != std::string_view::npos;
       hit = text.find(secret, pos)) {
    masked.append(text.substr(pos, hit - pos)).append(kMask);
    pos = hit + secret.size();
  }
  masked.append(text.substr(pos));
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
