#include "base/url.hpp"

namespace vesk {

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

}  // namespace vesk
