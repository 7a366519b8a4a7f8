#include "platform/line_reader.hpp"

#include <cstring>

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
    pos_ = 0;
    len_ = fill();
    if (len_ == 0) return line;
  }
}

}  // namespace vesk::platform
