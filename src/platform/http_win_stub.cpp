#include "platform/http.hpp"

namespace vesk::platform {

// Builds without a native HTTP client still run every local command; the
// commands that talk to a server report this instead.
std::expected<std::unique_ptr<HttpClient>, HttpFailure> openHttpClient() {
  return std::unexpected(
      HttpFailure{HttpFailure::Kind::unavailable, "no HTTP client in this build"});
}

}  // namespace vesk::platform
