#include "platform/line_reader.hpp"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace vesk::platform {

std::string LineReader::readLine() {
  std::string line;
  for (;;) {
    if (pos_ < len_) {
      const char* start = buf_.data() + pos_;
      const void* newline = std::memchr(start, '\n', len_ - pos_);
      size_t take = newline ? static_cast<size_t>(static_cast<const char*>(newline) - start) + 1
                            : len_ - pos_;
      line.append(start, take);
      pos_ += take;
      if (newline) return line;
    }
    pos_ = len_ = 0;
    ssize_t n = ::read(fd_, buf_.data(), buf_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return line;
    len_ = static_cast<size_t>(n);
  }
}

}  // namespace vesk::platform
