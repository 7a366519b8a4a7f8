#include "cli/flags.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vesk::cli {
namespace {

// The flag set of a command with a bool -p/--private, a string -d/--desc and
// a string -m/--message: the shapes every vesk command uses.
struct Fixture {
  Fixture(bool privateDefault = false) {
    flags.defineBool("private", 'p', &isPrivate, privateDefault, "Make the repo private");
    flags.defineString("desc", 'd', &desc, "", "Repo description");
    flags.defineString("message", 'm', &message, "", "Commit message");
  }
  FlagSet flags;
  bool isPrivate = false;
  std::string desc;
  std::string message;
};

struct ValueCase {
  std::vector<std::string> words;
  bool isPrivate;
  std::string desc;
  std::string message;
  std::vector<std::string> positional;
};

TEST(FlagSetParse, AssignsValuesAndCollectsPositionals) {
  const std::vector<ValueCase> cases = {
      {{"--private", "false"}, true, "", "", {"false"}},
      {{"--private=false"}, false, "", "", {}},
      {{"--private=0"}, false, "", "", {}},
      {{"-p=false"}, false, "", "", {}},
      {{"-p=f"}, false, "", "", {}},
      {{"-p=T"}, true, "", "", {}},
      {{"--desc="}, false, "", "", {}},
      {{"-d="}, false, "=", "", {}},
      {{"-d=x=y"}, false, "x=y", "", {}},
      {{"--desc=x=y"}, false, "x=y", "", {}},
      {{"-pd", "text"}, true, "text", "", {}},
      {{"-dp"}, false, "p", "", {}},
      {{"-pd=x"}, true, "x", "", {}},
      {{"-mfix"}, false, "", "fix", {}},
      // A value-taking flag consumes the next word whatever it looks like.
      {{"-message", "hi"}, false, "", "essage", {"hi"}},
      {{"-m", "-p"}, false, "", "-p", {}},
      {{"--message", "--help"}, false, "", "--help", {}},
      {{"-m", "--"}, false, "", "--", {}},
      {{"-d", "a", "-d", "b"}, false, "b", "", {}},
      {{"-p", "demo", "-d", "text"}, true, "text", "", {"demo"}},
      {{"demo", "-d", "text", "-p"}, true, "text", "", {"demo"}},
      {{"", "-", "x"}, false, "", "", {"", "-", "x"}},
      {{"--", "-odd", "--private"}, false, "", "", {"-odd", "--private"}},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    Fixture f;
    ASSERT_TRUE(f.flags.parse(c.words).has_value());
    EXPECT_EQ(f.isPrivate, c.isPrivate);
    EXPECT_EQ(f.desc, c.desc);
    EXPECT_EQ(f.message, c.message);
    EXPECT_EQ(f.flags.positional(), c.positional);
  }
}

TEST(FlagSetParse, SetMarkFollowsAcceptedValuesOnly) {
  Fixture f;
  ASSERT_TRUE(f.flags.parse(std::vector<std::string>{"--desc=", "-p=true"}).has_value());
  EXPECT_TRUE(f.flags.wasSet("desc"));     // the empty text counts
  EXPECT_TRUE(f.flags.wasSet("private"));  // so does the default value
  EXPECT_FALSE(f.flags.wasSet("message"));

  Fixture rejected;
  EXPECT_FALSE(rejected.flags.parse(std::vector<std::string>{"--private=maybe"}).has_value());
  EXPECT_FALSE(rejected.flags.wasSet("private"));
}

TEST(FlagSetParse, ValuesBeforeAFailureStayAssigned) {
  Fixture f;
  auto result = f.flags.parse(std::vector<std::string>{"-d", "kept", "--nope", "-m", "lost"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "unknown flag: --nope");
  EXPECT_EQ(f.desc, "kept");
  EXPECT_EQ(f.message, "");
}

TEST(FlagSetParse, EachParseStartsFromTheDefaults) {
  Fixture f(/*privateDefault=*/true);
  ASSERT_TRUE(f.flags.parse(std::vector<std::string>{"-p=false", "-d", "old", "a"}).has_value());
  ASSERT_TRUE(f.flags.parse(std::vector<std::string>{"-m", "new"}).has_value());
  EXPECT_TRUE(f.isPrivate);
  EXPECT_EQ(f.desc, "");
  EXPECT_EQ(f.message, "new");
  EXPECT_FALSE(f.flags.wasSet("desc"));
  EXPECT_TRUE(f.flags.wasSet("message"));
  EXPECT_TRUE(f.flags.positional().empty());

  f.flags.takeAllAsPositional(std::vector<std::string>{"-p", "b"});
  EXPECT_EQ(f.message, "");
  EXPECT_FALSE(f.flags.wasSet("message"));
  EXPECT_EQ(f.flags.positional(), (std::vector<std::string>{"-p", "b"}));
}

TEST(FlagSetParse, NonAsciiShorthandIsQuotedAsLatin1Character) {
  Fixture f;
  auto result = f.flags.parse(std::vector<std::string>{"-\x80x"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "unknown shorthand flag: '\\u0080' in -\x80x");
}

TEST(FlagSetParse, DefaultsAreWrittenAtDefinition) {
  std::string s = "stale";
  bool b = false;
  FlagSet flags;
  flags.defineString("type", 't', &s, "", "Stack type");
  flags.defineBool("private", 'p', &b, true, "Private");
  EXPECT_EQ(s, "");
  EXPECT_TRUE(b);
}

TEST(ParseBool, AcceptsExactlyTheDocumentedSpellings) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(parseBool(t), true) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(parseBool(f), false) << f;
  for (const char* bad : {"", "yes", "tRUE", " true", "2"}) {
    auto r = parseBool(bad);
    ASSERT_FALSE(r.has_value()) << bad;
  }
  EXPECT_EQ(parseBool("yes").error().message(), "parseBool: parsing \"yes\": invalid syntax");
}

TEST(FlagSetUsage, AlignsUsageColumnAndShowsNonZeroDefaults) {
  std::string type, desc, nameOnly;
  bool isPrivate = false, help = false, noDesc = false;
  FlagSet flags;
  flags.defineString("type", 't', &type, "", "Stack type");
  flags.defineBool("private", 'p', &isPrivate, true, "Make it private");
  flags.defineString("desc", 'd', &desc, "none", "Description");
  flags.defineBool("help", 'h', &help, false, "help for x");
  flags.defineBool("no-descriptions", 0, &noDesc, false, "disable descriptions");
  EXPECT_EQ(flags.usageBlock(),
            "  -d, --desc string       Description (default \"none\")\n"
            "  -h, --help              help for x\n"
            "      --no-descriptions   disable descriptions\n"
            "  -p, --private           Make it private (default true)\n"
            "  -t, --type string       Stack type\n");
}

}  // namespace
}  // namespace vesk::cli
