// A project's service on the home-lab server: the remote shell texts that
// drive docker compose there.
#pragma once

#include <string>
#include <string_view>

namespace vesk::cmd {

// The remote shell text that runs docker compose with `arguments` in the
// service folder `serviceDir`: the compose plugin where the server has it,
// the separate docker-compose program (all that some distributions ship)
// otherwise. `arguments` goes in as written, so every value in it must
// already have been through shellQuote().
std::string composeCommand(std::string_view serviceDir, std::string_view arguments);

}  // namespace vesk::cmd
