// Writing files that must never be seen half-written.
#pragma once

#include <string>
#include <string_view>

#include <sys/types.h>

#include "base/error.hpp"

namespace vesk::platform {

// Replaces the file at `path` with `content` and permissions `mode` (the
// umask does not apply), so that at every moment, a crash included, the
// file holds either all of its old content or all of the new. When `path`
// is a symbolic link (or a chain of them) the file it finally points to is
// replaced and the links stay. The content goes to a temporary file next to
// that file, is flushed to disk and then renamed over it. On failure the
// old file is untouched, the temporary file is removed and the message is
// "writing <file>: <reason>", naming the file that was to be replaced.
Result<void> writeFileAtomically(const std::string& path, std::string_view content,
                                 mode_t mode);

}  // namespace vesk::platform
