#include "platform/console.hpp"

#include <cerrno>
#include <unistd.h>

namespace vesk::platform {

void FdOutput::write(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // A closed terminal or pipe: nothing useful left to do.
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace vesk::platform
