#include "platform/http_body.hpp"

#include <algorithm>

namespace vesk::platform {
namespace {

// Enough for every answer but a long list, which then gets the whole limit.
constexpr std::size_t kFirstSize = std::size_t{64} << 10;

}  // namespace

bool BodyBuffer::append(std::string_view data) {
  const std::size_t room = limit_ - std::min(limit_, body_.size());
  const std::string_view kept = data.substr(0, std::min(data.size(), room));
  // The buffer grows at most twice, the second time straight to the limit.
  // Doubling its way up, it would hold the old copy beside the new one at
  // each step, and the peak would be half as large again as the body; the
  // pages of the limit that no byte reaches are never touched.
  if (body_.size() + kept.size() > body_.capacity())
    body_.reserve(body_.size() + kept.size() <= kFirstSize ? std::min(kFirstSize, limit_)
                                                           : limit_);
  body_.append(kept);
  truncated_ = kept.size() < data.size();
  return !truncated_;
}

}  // namespace vesk::platform
