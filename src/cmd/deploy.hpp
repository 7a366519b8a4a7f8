// `deploy`: a project's service on the home-lab server built from the
// clone's newest commit, started, and checked from the server and from here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/console.hpp"

namespace vesk::cmd {

struct Config;

// How long deploy waits for the service to answer unless told otherwise.
inline constexpr int64_t kDefaultDeploySeconds = 120;

// A duration of 1 second to 24 hours as a number of seconds: a whole number
// of seconds ("90"), or whole numbers each followed by its unit, hours,
// minutes and seconds in that order, each at most once ("1h", "2m",
// "1m30s"). Nothing else: no blanks, signs or fractions.
std::optional<int64_t> parseDuration(std::string_view text);

// The shortest text of parseDuration()'s form for `seconds`:
// 120 → "2m", 90 → "1m30s", 3600 → "1h", 0 → "0s".
std::string durationText(int64_t seconds);

struct DeployRequest {
  std::string name = {};                    // the project: clone, service and subdomain
  int64_t seconds = kDefaultDeploySeconds;  // the wait for the service
  // Put before every line deploy writes, so that a caller can show them
  // under a step of its own.
  std::string_view indent = {};
};

// What became of the public address once the service runs on the server.
struct Deployed {
  std::string address;  // "https://<name>.<domain>/"
  // The address answered through the proxy; false when its name does not
  // resolve on this machine, about which a note has been written.
  bool live = false;
};

// Updates the clone on the server, creates the service's .env from its
// example when it has none, builds and starts the service with docker
// compose, waits until it answers HTTP on its port there, then asks the
// public address from this machine, writing one line per step. The
// settings must have been checked (checkHomelabSettings) and the name too.
// A build that fails, a service that does not answer in time, a TLS
// failure or an answer other than 2xx or 3xx on the public address fail,
// after the last lines of the build or of the service's log are shown.
Result<Deployed> deployService(platform::Console& console, const Config& cfg,
                               const DeployRequest& request);

}  // namespace vesk::cmd
