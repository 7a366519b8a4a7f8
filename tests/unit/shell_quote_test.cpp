#include "base/shell_quote.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace vesk {
namespace {

TEST(ShellQuote, LeavesPlainValuesAloneAndQuotesTheRest) {
  struct Case {
    std::string_view value, want;
  };
  const Case cases[] = {
      {"demo", "demo"},
      {"A-Za-z0-9_@%+=:,./-", "A-Za-z0-9_@%+=:,./-"},
      {"~", "~"},
      {"~/", "~/"},
      {"~/caddy/conf.d/demo.caddy", "~/caddy/conf.d/demo.caddy"},
      {"~/my projects", "~/'my projects'"},
      {"~/~", "~/'~'"},
      // Another user's home is not ours to expand.
      {"~alice/x", "'~alice/x'"},
      {"/srv/a~b", "'/srv/a~b'"},
      {"", "''"},
      {"demo;touch pwned", "'demo;touch pwned'"},
      {"it's", "'it'\\''s'"},
      {"'", "''\\'''"},
      {"$(touch pwned)`id`", "'$(touch pwned)`id`'"},
      {"a\nb", "'a\nb'"},
      {"*", "'*'"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},
  };
  for (const Case& c : cases) EXPECT_EQ(shellQuote(c.value), c.want) << c.value;
}

TEST(ShellQuote, ShellsReadBackExactlyTheValue) {
  const std::vector<std::string> values{
      "plain", "", "~", "~/", "~/my projects", "~/it's", "~/~", "~alice", "demo;touch pwned",
      "a'b\"c\\d", "$HOME $(id) `id` *", "new\nline", "tab\there", "-n", "!x", "caf\xc3\xa9"};
  std::string script = "printf '%s\\0'";
  for (const std::string& value : values) script += " " + shellQuote(value);
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);

  for (const char* shell : {"sh", "bash"}) {
    SCOPED_TRACE(shell);
    const std::vector<std::string> args{"-c", script};
    auto finished = platform::run({.program = shell, .args = args, .out = platform::Sink::Capture});
    ASSERT_TRUE(finished) << finished.error().message();
    ASSERT_TRUE(finished->succeeded());
    size_t start = 0;
    for (const std::string& value : values) {
      const size_t end = finished->out.find('\0', start);
      ASSERT_NE(end, std::string::npos);
      std::string want = value;
      if (value == "~" || value.starts_with("~/")) want = home + value.substr(1);
      EXPECT_EQ(finished->out.substr(start, end - start), want);
      start = end + 1;
    }
    EXPECT_EQ(start, finished->out.size());
  }
}

}  // namespace
}  // namespace vesk
