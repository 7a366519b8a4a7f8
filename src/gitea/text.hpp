// Small text tests shared by the Gitea layer.
#pragma once

#include <string_view>

namespace vesk::gitea {

// True when `text` is empty or holds only white space in the Unicode sense
// (the White_Space property: ASCII blanks and line breaks, U+0085, the
// no-break space U+00A0 and the other Unicode spaces). A byte that is not
// valid UTF-8 is not white space.
bool isBlank(std::string_view text);

}  // namespace vesk::gitea
