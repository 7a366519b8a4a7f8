#include "gitea/text.hpp"

#include <algorithm>

#include "base/quote.hpp"

namespace vesk::gitea {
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
