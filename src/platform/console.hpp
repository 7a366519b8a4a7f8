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
// which they were produced. The first failed write is remembered for the
// exit status, and nothing is written after it: text that has lost what
// came before would only mislead.
class FdOutput final : public Output {
public:
  explicit FdOutput(int fd) : fd_(fd) {}
  void write(std::string_view text) override;

  bool failed() const { return failure_ != 0; }
  // Whether the failure was a reader that has gone (a closed pipe): that is
  // how a pager or `head` says it has seen enough, which is no fault.
  bool readerGone() const;
  // The system's description of the failure.
  std::string failureText() const;

private:
  int fd_;
  unsigned long failure_ = 0;  // errno, or the Windows error code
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

// Run once at the start, before anything opens a file. A standard stream
// that was closed when vesk started gets a stand-in that fails every use in
// the stream's direction, as the closed descriptor did, while no file or
// socket opened later can take its number and receive text meant for the
// stream. And a write to a pipe whose reader has gone fails with an error
// instead of ending the process, so that vesk decides how to end. (Child
// processes start with SIGPIPE at its default all the same.)
void guardStandardStreams();

// The two output streams of one run.
struct Console {
  Output& out;
  Output& err;
};

}  // namespace vesk::platform
