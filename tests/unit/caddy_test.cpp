#include "cmd/caddy.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace vesk::cmd {
namespace {

TEST(CaddyMessage, CaddysErrorLineOrTheWholeOutput) {
  struct Case {
    std::string_view label;
    std::string_view output;
    std::string_view want;
  };
  const Case cases[] = {
      {"log lines, then the error",
       "2024/05/01 10:00:00.000\tINFO\tusing config from file\n"
       "Error: adapting config using caddyfile: ambiguous site definition: git.home.arpa\n",
       "adapting config using caddyfile: ambiguous site definition: git.home.arpa"},
      {"the last error line wins", "Error: first\nError: second\r\n", "second"},
      {"no error line: all of it", "  sudo: a password is required\n",
       "sudo: a password is required"},
      {"several lines stay lines", "cannot reach\nthe admin endpoint\n",
       "cannot reach\nthe admin endpoint"},
      {"a password in an address is hidden", "Error: POST https://bob:s3cret@proxy:2019/load",
       "POST https://bob:***@proxy:2019/load"},
      {"control characters are escaped", "Error: bad \x1b[2J site", "bad \\x1b[2J site"},
      {"nothing said", " \n", "exit status 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(caddyMessage(c.output, "exit status 1"), c.want) << c.label;
}

}  // namespace
}  // namespace vesk::cmd
