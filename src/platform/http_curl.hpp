// The libcurl client behind openHttpClient(), reachable under another library
// name so that tests can see what a missing or wrong library gives.
#pragma once

#include <expected>
#include <memory>

#include "platform/http.hpp"

namespace vesk::platform {

// Loads the library `soname` anew, shared with nothing that openHttpClient()
// loaded, and opens a client on it.
std::expected<std::unique_ptr<HttpClient>, HttpFailure> openCurlClient(const char* soname);

}  // namespace vesk::platform
