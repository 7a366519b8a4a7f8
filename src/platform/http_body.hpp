// The body of an answer as it arrives, the same whichever HTTP library
// delivers it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace vesk::platform {

// Collects a body piece by piece, up to a limit. What lies beyond the limit
// is never stored, so no server can make the body take more memory than the
// limit allows.
class BodyBuffer {
public:
  explicit BodyBuffer(std::size_t limit) : limit_(limit) {}

  // Appends what fits under the limit; false once anything had to be left
  // out, and the transfer should stop there.
  bool append(std::string_view data);
  bool truncated() const { return truncated_; }
  std::string take() && { return std::move(body_); }

private:
  std::size_t limit_;
  std::string body_;
  bool truncated_ = false;
};

}  // namespace vesk::platform
