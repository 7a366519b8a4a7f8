#include "gitea/text.hpp"

#include <algorithm>

#include "base/quote.hpp"
#include "base/unicode.hpp"

namespace vesk::gitea {
namespace {

bool isWhiteSpace(char32_t rune) {
  switch (rune) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

}  // namespace

bool isBlank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const DecodedRune d = decodeRune(text, i);
    if (!isWhiteSpace(d.rune)) return false;  // kInvalidRune included
    i += d.length;
  }
  return true;
}

std::string serverText(std::string_view text, bool moreUnread) {
  if (text.size() <= kServerTextBytes && !moreUnread) return printableLines(text);
  std::size_t cut = std::min(text.size(), kServerTextBytes);
  // Back to the start of the character the limit falls in: a sequence cut
  // in two would show as escaped bytes that the server never sent.
  for (std::size_t back = 0; back < 3 && cut < text.size() && cut > 0 &&
                             (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80;
       ++back)
    --cut;
  const std::size_t rest = text.size() - cut;
  return printableLines(text.substr(0, cut)) + " ... [" + (moreUnread ? "more than " : "") +
         std::to_string(rest) + (rest == 1 ? " byte" : " bytes") + " left out]";
}

}  // namespace vesk::gitea
