// Small text tests shared by the Gitea layer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/text.hpp"

namespace vesk::gitea {

// How much of one piece of server text (an error page, a message, a version)
// goes into one of our messages: enough for any real error, little enough
// that a hostile or broken server cannot flood the terminal.
inline constexpr std::size_t kServerTextBytes = 4096;

// A piece of server text as it goes into one of our messages, the one way
// such text enters them: escaped by printableLines(), and cut after its
// first kServerTextBytes bytes (at a character boundary) with what was left
// out said at the end: "... [N bytes left out]", or "... [more than N bytes
// left out]" when `moreUnread` says that the server had more to send than
// `text` holds.
std::string serverText(std::string_view text, bool moreUnread = false);

}  // namespace vesk::gitea
