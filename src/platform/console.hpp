// Where commands and the command-line layer write their text.
#pragma once

#include <string>
#include <string_view>

namespace vesk::platform {

class Output {
public:
  virtual ~Output() = default;
  virtual void write(std::string_view text) = 0;
};

// Writes straight to a file descriptor, unbuffered, so that our text and the
// text of child processes that share the descriptor appear in the order in
// which they were produced.
class FdOutput final : public Output {
public:
  explicit FdOutput(int fd) : fd_(fd) {}
  void write(std::string_view text) override;

private:
  int fd_;
};

// Collects everything written; for tests.
class StringOutput final : public Output {
public:
  void write(std::string_view text) override { text_.append(text); }
  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

private:
  std::string text_;
};

// The two output streams of one run.
struct Console {
  Output& out;
  Output& err;
};

}  // namespace vesk::platform
