// Line-by-line reading of an input that may be a terminal or a pipe.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace vesk::platform {

// One buffer over a file descriptor, so that lines typed ahead or piped in
// are handed out one at a time and none is lost between two calls. The
// descriptor is not owned.
class LineReader {
public:
  explicit LineReader(int fd) : fd_(fd) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The text up to and including the next '\n', or up to the end of input
  // when no '\n' comes; empty at the end of input. A read error counts as
  // the end of input. Every call reads afresh once the buffer is empty, so
  // an end of input typed on a terminal ends one line, not all later ones.
  std::string readLine();

  // Whether the input is a terminal (a console on Windows): someone is
  // there to answer a question, rather than a pipe or a file.
  bool fromTerminal() const;

private:
  // Reads the next chunk of input into buf_; 0 at the end of input or on a
  // read error. The one part that differs between systems.
  size_t fill();

  int fd_;
  std::array<char, 4096> buf_{};
  size_t pos_ = 0;
  size_t len_ = 0;
};

}  // namespace vesk::platform
