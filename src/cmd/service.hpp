// A project's service on the home-lab server: the remote shell texts that
// drive docker compose there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace vesk::cmd
