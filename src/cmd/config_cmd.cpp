// `vesk config`: the questions, their defaults and the save.
#include <charconv>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "cmd/command_table.hpp"
#include "cmd/config.hpp"
#include "cmd/root.hpp"
#include "platform/line_reader.hpp"

namespace vesk::cmd {
namespace {

class Questions {
public:
  Questions(platform::Output& out, platform::LineReader& in) : out_(out), in_(in) {}

  // Asks "<name> [<shown>]: " and returns the trimmed answer, or `fallback`
  // when it is empty (Enter alone, or the end of input).
  std::string ask(std::string_view name, std::string_view shown, std::string_view fallback) {
    std::string label(name);
    label += " [";
    label += shown;
    label += "]: ";
    out_.write(label);
    std::string line = in_.readLine();
    return orDefault(trimUnicode(line), fallback);
  }

  // The common case: the current value is both shown and kept on Enter.
  void ask(std::string_view name, std::string& field) { field = ask(name, field, field); }

  void section(std::string_view heading) {
    out_.write("\n--- ");
    out_.write(heading);
    out_.write(" ---\n");
  }

private:
  platform::Output& out_;
  platform::LineReader& in_;
};

// The integer at the start of `text` ("8300abc" gives 8300); the default
// first port when there is none or it does not fit in 64 bits.
int64_t parsePortStart(std::string_view text) {
  // from_chars takes a "-" but no "+"; a "+" before another sign is no number.
  if (text.size() > 1 && text[0] == '+' && text[1] >= '0' && text[1] <= '9')
    text.remove_prefix(1);
  int64_t value = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  return err == std::errc() ? value : kDefaultPortStart;
}

}  // namespace

Result<void> runConfig(platform::Console& console, platform::LineReader& in) {
  // A file that cannot be used is no reason to stop here: this command is
  // how it gets mended. Values of an incomplete file are not offered.
  Config cfg;
  if (auto loaded = loadConfig()) cfg = std::move(*loaded);

  Questions q(console.out, in);
  q.ask("Gitea URL", cfg.URL);
  q.ask("Username", cfg.Username);
  cfg.Token = q.ask("API Token", maskToken(cfg.Token), cfg.Token);

  const std::string server(kServerLabel);
  q.section("Homelab / " + server);
  q.ask("SSH host (e.g. " + server + ")", cfg.SSHHost);
  q.ask("SSH user", cfg.SSHUser);
  cfg.ProjectsDir = orDefault(q.ask("Projects dir on host", cfg.ProjectsDir, cfg.ProjectsDir),
                              kDefaultProjectsDir);
  cfg.HomelabDir = orDefault(
      q.ask("Homelab repo dir on host", cfg.HomelabDir, cfg.HomelabDir), kDefaultHomelabDir);
  std::string proxy = orDefault(cfg.ProxyHost, cfg.SSHHost);
  cfg.ProxyHost =
      q.ask("Proxy host for Caddy (IP/hostname VPS uses to reach " + server + ")", proxy, proxy);

  q.section("Caddy");
  cfg.CaddyConfDir = orDefault(q.ask("Caddy conf.d dir", cfg.CaddyConfDir, cfg.CaddyConfDir),
                               kDefaultCaddyConfDir);
  cfg.CaddyReloadCmd = orDefault(
      q.ask("Caddy reload command", cfg.CaddyReloadCmd, cfg.CaddyReloadCmd),
      kDefaultCaddyReloadCmd);
  cfg.Domain = orDefault(q.ask("Base domain", cfg.Domain, cfg.Domain), kDefaultDomain);

  q.section("Port assignment");
  std::string port = cfg.PortStart == 0 ? "" : std::to_string(cfg.PortStart);
  cfg.PortStart = parsePortStart(
      q.ask("Port range start", port, orDefault(port, std::to_string(kDefaultPortStart))));

  TRY_CONTEXT("saving config", saveConfig(cfg));
  console.out.write("Config saved to " + configPath() + "\n");
  return {};
}

namespace {
constexpr CommandRow<NoOptions> kConfigRow{
    .use = "config",
    .shortText = "Set your Gitea URL, username, and API token",
    .run =
        [](const Context& context, const NoOptions&, const Args&) {
          platform::LineReader in(0);
          return runConfig(context.console, in);
        },
};
}  // namespace

constinit const Row kConfigCommand(kConfigRow);

}  // namespace vesk::cmd
