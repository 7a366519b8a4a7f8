// `vesk doctor`: what the server side of the checks asks and how its answer
// is read, apart from the command so that both can be tested alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/project_state.hpp"
#include "base/error.hpp"
#include "cmd/service.hpp"

namespace vesk::cmd {

// The folders of the settings (their defaults filled in) that the server
// check looks at.
struct ServerPlaces {
  std::string_view projectsDir;
  std::string_view homelabDir;
  std::string_view caddyDir;
};

// The places where a Caddyfile usually is, as the remote shell reads them:
// /etc/caddy/Caddyfile and "Caddyfile" in the parent of the Caddy folder,
// each once.
std::vector<std::string> caddyfilePlaces(std::string_view caddyDir);

// The one remote shell text that looks at everything doctor checks on the
// server: git, docker compose, the three folders, the Caddyfiles that can
// be read, the compose projects that run, and the PortSurvey of the
// services folder. It changes nothing there and succeeds whatever it finds.
std::string serverCheckCommand(const ServerPlaces& places);

// What serverCheckCommand() found. Every member has an initialiser, so
// designated initialisers may name only some.
struct ServerReport {
  std::string git{};  // the server's `git --version`, printable; empty: none
  enum class Compose : unsigned char { none, v2, v1 } compose = Compose::none;
  FolderState projects = FolderState::unknown;
  FolderState homelab = FolderState::unknown;
  FolderState caddy = FolderState::unknown;
  std::string caddyDir{};  // the Caddy folder as the remote shell expands it
  struct Caddyfile {
    std::string path{};                  // as the remote shell expands it
    std::vector<std::string> imports{};  // each `import` line's argument
  };
  std::vector<Caddyfile> caddyfiles{};  // those that could be read
  std::string servicesDir{};            // as the remote shell expands it
  // The working folders of the running compose containers; none when
  // docker could not be asked.
  std::optional<std::vector<std::string>> running{};
  PortSurvey ports{};
};

// The answer of serverCheckCommand(). Whatever precedes its first line (a
// login banner) is skipped. Fails with "no answer to the checks: <last
// line>" when the answer holds none, and as parsePortSurvey() does when the
// survey's part cannot be read.
Result<ServerReport> parseServerReport(std::string_view output);

// Whether the argument of an `import` line of the Caddyfile at `caddyfile`
// takes in every snippet vesk writes into `caddyDir`: the folder followed by
// "/*" or "/*.caddy" (or another "*" pattern that every "<name>.caddy"
// matches), in double quotes or backquotes or without; relative to the
// Caddyfile's folder unless it begins with "/".
bool importCovers(std::string_view argument, std::string_view caddyfile,
                  std::string_view caddyDir);

// One fault of the services' ports with what to do about it.
struct PortProblem {
  std::string reason;
  std::string hint;
};
// Two services' compose files publishing one port, and a published port of
// a service that does not run held by another listener (only when the
// running services are known), in the order of the ports.
std::vector<PortProblem> portProblems(const ServerReport& report);

// The host of `url` when it is a plain http:// address to a host other than
// this machine (localhost, *.localhost, 127.0.0.0/8, ::1); none otherwise.
std::optional<std::string> plainHttpRemoteHost(std::string_view url);

}  // namespace vesk::cmd
