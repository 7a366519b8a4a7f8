#include "base/url.hpp"

namespace vesk {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string maskUrlPassword(std::string_view text) {
  const size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos) return std::string(text);
  // The scheme is not checked: masking too eagerly is harmless, while a
  // token behind an unexpected prefix ("url=https://...") must not leak.
  const size_t authorityStart = schemeEnd + 3;
  const size_t authorityEnd = text.find('/', authorityStart);
  const std::string_view authority = text.substr(
      authorityStart,
      authorityEnd == std::string_view::npos ? std::string_view::npos
                                             : authorityEnd - authorityStart);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  const size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(text);

  std::string masked;
  masked.reserve(text.size() + 3);
  masked.append(text.substr(0, authorityStart + colon + 1));
  masked.append("***");
  masked.append(text.substr(authorityStart + at));
  return masked;
}

namespace {

// `text` with the bytes `keep` refuses written as "%" and two hex digits.
template <typename Keep>
std::string percentEncode(std::string_view text, Keep keep) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    if (keep(c)) {
      encoded += c;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    encoded += '%';
    encoded += kHex[byte >> 4];
    encoded += kHex[byte & 0xF];
  }
  return encoded;
}

}  // namespace

std::string encodeUserInfo(std::string_view text) { return percentEncode(text, isUnreserved); }

std::string encodeHighBytes(std::string_view text) {
  return percentEncode(text, [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != ' '; });
}

std::string percentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

}  // namespace vesk
