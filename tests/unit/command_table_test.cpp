#include "cmd/command_table.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cli/dispatch.hpp"

namespace vesk::cmd {
namespace {

struct GreetOptions {
  std::string name = "world";
  bool loud = true;
  std::string tag;
};

// What the last run of the row below was given.
std::optional<GreetOptions> seen;

constexpr FlagRow<GreetOptions> kGreetFlags[] = {
    {.name = "name", .shorthand = 'n', .member = &GreetOptions::name, .usage = "Who"},
    {.name = "loud", .member = &GreetOptions::loud, .usage = "Shout"},
    {.name = "tag",
     .shorthand = 't',
     .member = &GreetOptions::tag,
     .usage = "Tag",
     .required = true},
};

constexpr CommandRow<GreetOptions> kGreetRow{
    .use = "greet <x>",
    .shortText = "Greet",
    .args = cli::exactArgs(1),
    .flags = kGreetFlags,
    .run = [](const Context& context, const GreetOptions& o, const Args& args) -> Result<void> {
      seen = o;
      context.console.out.write("hello " + o.name + " " + args[0] + "\n");
      return {};
    },
};

struct Tree {
  explicit Tree(platform::Console& console) {
    root.use = "app";
    Row(kGreetRow).fill(greet, Context{console});
    root.addCommand(greet);
  }
  cli::Command root, greet;
};

TEST(CommandRow, FlagsWriteIntoTheCommandsOwnOptions) {
  platform::StringOutput out, err;
  platform::Console console{out, err};
  Tree first(console), second(console);

  seen.reset();
  ASSERT_TRUE(
      cli::dispatch(first.root, {"greet", "-n", "X", "--loud=false", "-t", "a", "1"}, console));
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->name, "X");
  EXPECT_FALSE(seen->loud);
  EXPECT_EQ(seen->tag, "a");

  // Defaults are the initial values of the options struct, and the other
  // tree's command has storage of its own.
  seen.reset();
  ASSERT_TRUE(cli::dispatch(second.root, {"greet", "-t", "b", "2"}, console));
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->name, "world");
  EXPECT_TRUE(seen->loud);
  EXPECT_EQ(out.text(), "hello X 1\nhello world 2\n");
  EXPECT_EQ(err.text(), "");
}

TEST(CommandRow, HelpShowsDefaultsAndRulesAreChecked) {
  platform::StringOutput out, err;
  platform::Console console{out, err};
  Tree t(console);
  seen.reset();

  ASSERT_TRUE(cli::dispatch(t.root, {"greet", "--help"}, console));
  EXPECT_EQ(out.text(),
            "Greet\n\nUsage:\n  app greet <x> [flags]\n\nFlags:\n"
            "  -h, --help          help for greet\n"
            "      --loud          Shout (default true)\n"
            "  -n, --name string   Who (default \"world\")\n"
            "  -t, --tag string    Tag\n");

  Result<void> missing = cli::dispatch(t.root, {"greet", "1"}, console);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "required flag(s) \"tag\" not set");
  Result<void> noArg = cli::dispatch(t.root, {"greet", "-t", "x"}, console);
  ASSERT_FALSE(noArg.has_value());
  EXPECT_EQ(noArg.error().message(), "accepts 1 arg(s), received 0");
  EXPECT_FALSE(seen.has_value());
}

}  // namespace
}  // namespace vesk::cmd
