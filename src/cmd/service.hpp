// A project's service on the home-lab server: the remote shell texts that
// drive docker compose there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vesk::cmd {

// The remote shell text that runs docker compose with `arguments` in the
// service folder `serviceDir`: the compose plugin where the server has it,
// the separate docker-compose program (all that some distributions ship)
// otherwise. `arguments` goes in as written, so every value in it must
// already have been through shellQuote().
std::string composeCommand(std::string_view serviceDir, std::string_view arguments);

// The remote shell text that waits until something answers HTTP on `port`
// of the server's loopback, trying once a second for up to `seconds`, all in
// one session. It asks with curl where the server has it, else wget, else
// bash's /dev/tcp; any HTTP answer counts, whatever its status. Ends with
// status 0 once answered, 1 when the time ran out, and 3 after printing
// kNoHttpProbe when the server has none of the three.
std::string waitForHttpCommand(int64_t port, int64_t seconds);
inline constexpr std::string_view kNoHttpProbe =
    "no curl, wget or bash on the server to ask the service with";

// The host ports that a compose file publishes, in the order written: the
// host part of each short entry under `ports:` ("8080:80", "127.0.0.1:8080:80",
// quoted or not, with or without "/tcp") and each long entry's `published:`.
// A range or a variable publishes nothing this can know, and is skipped.
std::vector<int64_t> publishedPorts(std::string_view composeFile);

// What the server says about its ports before a new service gets one.
// Every member has an initialiser, so designated initialisers may name only
// some.
struct PortSurvey {
  int64_t serviceCount = 0;  // entries in the services folder
  struct Published {
    std::string service{};  // the folder whose compose file publishes it
    int64_t port = 0;
  };
  std::vector<Published> published{};  // by every services/*/docker-compose.yml
  std::vector<int64_t> listening{};    // TCP ports something listens on
};

// The one remote shell text that gathers a PortSurvey on the server for the
// services folder `servicesDir`: the count of its entries, every
// <service>/docker-compose.yml in it, and the listening TCP ports (`ss` where
// the server has it, the kernel's /proc/net/tcp and tcp6 otherwise). It
// succeeds whatever it finds, a missing folder included.
std::string portSurveyCommand(std::string_view servicesDir);

// The answer of portSurveyCommand(). Whatever precedes its first line (a
// login banner, the login shell's greetings) is skipped. Fails with "no
// count in the answer: <line>" (the last line, or the count's line when it
// holds no whole number of zero or more) when there is no count to be had.
Result<PortSurvey> parsePortSurvey(std::string_view output);

// The port for a new service: base + count (the rule) when nothing
// publishes or listens on it, else the next port above it that is neither.
struct PortChoice {
  int64_t port = 0;
  int64_t rulePort = 0;  // base + count
  // When port != rulePort: the service whose compose file publishes the
  // rule's port, or empty when only a listener holds it.
  std::string takenBy{};
};
// Fails with "no port left for the service: ..." when the rule's port is
// past 65535, or every port from it to 65535 is taken. `base` is a port.
Result<PortChoice> choosePort(int64_t base, const PortSurvey& survey);

}  // namespace vesk::cmd
