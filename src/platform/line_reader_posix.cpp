#include "platform/line_reader.hpp"

#include <cerrno>

#include <unistd.h>

namespace vesk::platform {

size_t LineReader::fill() {
  for (;;) {
    ssize_t n = ::read(fd_, buf_.data(), buf_.size());
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
}

bool LineReader::fromTerminal() const { return ::isatty(fd_) == 1; }

}  // namespace vesk::platform
