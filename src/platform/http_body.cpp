#include "platform/http_body.hpp"

#include <algorithm>

namespace vesk::platform {

bool BodyBuffer::append(std::string_view data) {
  const std::size_t room = limit_ - std::min(limit_, body_.size());
  if (data.size() > room) {
    body_.append(data.substr(0, room));
    truncated_ = true;
    return false;
  }
  body_.append(data);
  return true;
}

}  // namespace vesk::platform
