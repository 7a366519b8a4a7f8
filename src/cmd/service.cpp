#include "cmd/service.hpp"

#include "base/shell_quote.hpp"

namespace vesk::cmd {

std::string composeCommand(std::string_view serviceDir, std::string_view arguments) {
  // `docker compose version` fails where the plugin is missing, and only
  // then is the older program asked; asking it first would pick v1 on a
  // server that has both.
  const std::string args(arguments);
  return "cd " + shellQuote(serviceDir) +
         " && if docker compose version >/dev/null 2>&1; then docker compose " + args +
         "; else docker-compose " + args + "; fi";
}

}  // namespace vesk::cmd
