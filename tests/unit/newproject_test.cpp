#include "cmd/newproject.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/config.hpp"
#include "cmd/root.hpp"
#include "cmd/templates.hpp"
#include "platform/console.hpp"

namespace vesk::cmd {
namespace {

// The sandbox's settings, which pass; each case changes one field.
Config usable() {
  return {.URL = "https://git.example.com", .Token = "t", .Username = "alice",
          .SSHHost = "homelab.lan", .SSHUser = "alice"};
}

TEST(HomelabSettings, EachRuleAndItsMessage) {
  struct Case {
    std::string_view label;
    void (*change)(Config&);
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"defaults", [](Config&) {}, ""},
      {"ordinary values",
       [](Config& c) {
         c.SSHHost = "192.168.1.20";
         c.SSHUser = "deploy-bot";
         c.ProjectsDir = "~/my projects";  // blanks are fine outside ssh's names
         c.ProxyHost = "host.docker.internal";
         c.CaddyReloadCmd = "docker exec caddy caddy reload; echo \"done\"";
         c.Domain = "Lab-1.example.COM";
         c.PortStart = 65535;
       },
       ""},
      {"port 1", [](Config& c) { c.PortStart = 1; }, ""},
      {"non-ASCII folder", [](Config& c) { c.HomelabDir = "~/h\u00e9lab\u2028"; }, ""},
      {"host option", [](Config& c) { c.SSHHost = "-oProxyCommand=x"; },
       R"(invalid config: "ssh_host" must not begin with "-", which ssh reads as an option: )"
       R"("-oProxyCommand=x")"},
      {"user option", [](Config& c) { c.SSHUser = "-l root"; },
       R"(invalid config: "ssh_user" must not begin with "-", which ssh reads as an option: )"
       R"("-l root")"},
      {"host blank", [](Config& c) { c.SSHHost = "a b"; },
       R"(invalid config: "ssh_host" must not hold blanks or control characters: "a b")"},
      {"user line break", [](Config& c) { c.SSHUser = "alice\n"; },
       R"(invalid config: "ssh_user" must not hold blanks or control characters: "alice\n")"},
      {"user DEL", [](Config& c) { c.SSHUser = "al\x7fice"; },
       R"(invalid config: "ssh_user" must not hold blanks or control characters: "al\x7fice")"},
      {"host checked before user",
       [](Config& c) {
         c.SSHHost = "h ost";
         c.SSHUser = "-x";
       },
       R"(invalid config: "ssh_host" must not hold blanks or control characters: "h ost")"},
      {"projects_dir", [](Config& c) { c.ProjectsDir = "~/p\n    privileged: true"; },
       R"(invalid config: "projects_dir" must not hold control characters: )"
       R"("~/p\n    privileged: true")"},
      {"proxy_host C1", [](Config& c) { c.ProxyHost = "host\u0085"; },
       R"(invalid config: "proxy_host" must not hold control characters: "host\u0085")"},
      {"caddy_conf_dir tab", [](Config& c) { c.CaddyConfDir = "~/caddy\t"; },
       R"(invalid config: "caddy_conf_dir" must not hold control characters: "~/caddy\t")"},
      {"reload command", [](Config& c) { c.CaddyReloadCmd = "true\rrm -rf x"; },
       R"(invalid config: "caddy_reload_cmd" must not hold control characters: )"
       R"("true\rrm -rf x")"},
      {"domain line break", [](Config& c) { c.Domain = "a\n}"; },
       R"(invalid config: "domain" must not hold control characters: "a\n}")"},
      {"domain braces", [](Config& c) { c.Domain = "a { b }"; },
       R"(invalid config: "domain" must be a host name: "a { b }")"},
      {"domain trailing dot", [](Config& c) { c.Domain = "home.arpa."; },
       R"(invalid config: "domain" must be a host name: "home.arpa.")"},
      {"domain label dash", [](Config& c) { c.Domain = "home-.arpa"; },
       R"(invalid config: "domain" must be a host name: "home-.arpa")"},
      {"domain underscore", [](Config& c) { c.Domain = "my_lab.arpa"; },
       R"(invalid config: "domain" must be a host name: "my_lab.arpa")"},
      {"domain label of 64", [](Config& c) { c.Domain = std::string(64, 'a') + ".arpa"; },
       R"(invalid config: "domain" must be a host name: ")" + std::string(64, 'a') + ".arpa\""},
      {"domain label of 63", [](Config& c) { c.Domain = std::string(63, 'a') + ".arpa"; }, ""},
      {"domain non-ASCII", [](Config& c) { c.Domain = "b\u00fccher.de"; },
       R"(invalid config: "domain" must be a host name: "bücher.de")"},
      {"port above", [](Config& c) { c.PortStart = 65536; },
       R"(invalid config: "port_range_start" must be a port from 1 to 65535: 65536)"},
      {"port negative", [](Config& c) { c.PortStart = -1; },
       R"(invalid config: "port_range_start" must be a port from 1 to 65535: -1)"},
      {"port lowest", [](Config& c) { c.PortStart = INT64_MIN; },
       R"(invalid config: "port_range_start" must be a port from 1 to 65535: )"
       R"(-9223372036854775808)"},
  };
  for (const Case& c : cases) {
    Config cfg = usable();
    c.change(cfg);
    const auto checked = checkHomelabSettings(cfg);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << c.label << ": " << checked.error().message();
    } else {
      ASSERT_FALSE(checked) << c.label;
      EXPECT_EQ(checked.error().message(), c.error) << c.label;
    }
  }
}

// The usage of --type is written out in the constant row; it must name the
// stack types that the table holds.
TEST(NewprojectRow, TypeUsageNamesEveryStackType) {
  platform::StringOutput out, err;
  platform::Console console{out, err};
  CommandTree tree(console);
  const cli::Command* newproject = tree.root().findChild("newproject");
  ASSERT_NE(newproject, nullptr);
  const cli::Flag* type = newproject->flags.find("type");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->usage, "Stack type: " + stackTypeNames() + " (required)");
}

}  // namespace
}  // namespace vesk::cmd
