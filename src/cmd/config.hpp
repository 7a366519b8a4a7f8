// vesk's settings: the record, its file and the `config` command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/console.hpp"

namespace vesk::platform {
class LineReader;
}

namespace vesk::cmd {

// Everything vesk knows about the user's Gitea server and home-lab. Fields
// mirror the keys of the settings file, in the file's order. Every member
// has an initialiser, so designated initialisers may name only some.
struct Config {
  std::string URL{};            // "url": base address of the Gitea server
  std::string Token{};          // "token": the user's Gitea API token
  std::string Username{};       // "username": the user's Gitea login
  std::string SSHHost{};        // "ssh_host": the home-lab server, for ssh
  std::string SSHUser{};        // "ssh_user": login on the home-lab server
  std::string ProjectsDir{};    // "projects_dir": clones on the server
  std::string HomelabDir{};     // "homelab_dir": the home-lab repository
  std::string ProxyHost{};      // "proxy_host": how Caddy reaches the server
  std::string CaddyConfDir{};   // "caddy_conf_dir": Caddy's site snippets
  std::string CaddyReloadCmd{}; // "caddy_reload_cmd": run to reload Caddy
  std::string Domain{};         // "domain": projects become its subdomains
  int64_t PortStart = 0;        // "port_range_start": first service port

  bool operator==(const Config&) const = default;
};

// What an empty field means where it is used. They are not written into the
// record on load, so a file keeps saying "not set" until the user sets it.
// An empty ProxyHost means SSHHost.
inline constexpr std::string_view kDefaultProjectsDir = "~/projects";
inline constexpr std::string_view kDefaultHomelabDir = "~/homelab";
inline constexpr std::string_view kDefaultCaddyConfDir = "~/caddy/conf.d";
inline constexpr std::string_view kDefaultCaddyReloadCmd = "sudo caddy reload";
inline constexpr std::string_view kDefaultDomain = "home.arpa";
inline constexpr int64_t kDefaultPortStart = 8200;  // used when PortStart is 0

// `value` unless it is empty (or 0), else `fallback`.
std::string orDefault(std::string_view value, std::string_view fallback);
int64_t orDefault(int64_t value, int64_t fallback);

// ".vesk.json" in the home folder; the bare name, in the current folder,
// when no home folder can be found.
std::string configPath();

// The settings of configPath(). Fails with "no config found — ..." when the
// file cannot be read or is no regular file, "invalid config: <where and
// what>" when it is larger than 1 MiB or not a settings object, and
// "incomplete config — ..." when URL, Token or Username is empty. Keys
// match without regard to case; unknown keys are ignored; null leaves a
// field empty.
Result<Config> loadConfig();

// Writes `cfg` to configPath() (see platform::writeFileAtomically), readable
// by the user alone. The error is the write's, without context.
Result<void> saveConfig(const Config& cfg);

// How a token is shown: its first four bytes and "****", or only "****"
// when it has eight bytes or fewer.
std::string maskToken(std::string_view token);

// `vesk config`: asks for every setting on `console`, reading the answers
// line by line from `in`, and saves them.
Result<void> runConfig(platform::Console& console, platform::LineReader& in);

}  // namespace vesk::cmd
