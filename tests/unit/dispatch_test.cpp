#include "cli/dispatch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::cli {
namespace {

// A small tree: "app" with "run" (a bool -f flag and a string -o flag),
// "ruin", "group" (no action, one subcommand "leaf") and a hidden command.
struct Tree {
  Tree() {
    root.use = "app";
    run.use = "run <x>";
    run.shortText = "Run it";
    run.flags.defineBool("force", 'f', &force, false, "Force");
    run.flags.defineString("out", 'o', &out, "", "Output");
    run.run = [this](Command&, const Args& args) -> Result<void> {
      ran = args;
      return {};
    };
    ruin.use = "ruin";
    ruin.shortText = "Ruin it";
    ruin.run = [](Command&, const Args&) -> Result<void> { return fail("ruined"); };
    group.use = "group";
    group.shortText = "A group";
    leaf.use = "leaf";
    leaf.shortText = "A leaf";
    leaf.run = [](Command&, const Args&) -> Result<void> { return {}; };
    group.addCommand(leaf);
    secret.use = "secret";
    secret.hidden = true;
    secret.run = leaf.run;
    for (Command* c : {&run, &ruin, &group, &secret}) root.addCommand(*c);
  }
  Command root, run, ruin, group, leaf, secret;
  bool force = false;
  std::string out;
  std::optional<Args> ran;
};

TEST(EditDistance, CountsBytes) {
  struct Case {
    const char* a;
    const char* b;
    size_t distance;
  };
  for (const Case& c : std::vector<Case>{{"", "", 0},
                                         {"push", "push", 0},
                                         {"pus", "push", 1},
                                         {"pus", "pull", 2},
                                         {"hepl", "help", 2},
                                         {"", "abc", 3},
                                         {"kitten", "sitting", 3},
                                         // One changed character of two bytes.
                                         {"\xc3\xa9", "e", 2}}) {
    EXPECT_EQ(editDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    EXPECT_EQ(editDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
  }
}

TEST(Suggestions, DistanceOrPrefixInAttachmentOrderAvailableOnly) {
  Tree t;
  using Names = std::vector<std::string>;
  EXPECT_EQ(suggestionsFor(t.root, "rui"), (Names{"run", "ruin"}));
  EXPECT_EQ(suggestionsFor(t.root, "RUN"), (Names{"run", "ruin"}));
  EXPECT_EQ(suggestionsFor(t.root, "gr"), (Names{"group"}));
  EXPECT_EQ(suggestionsFor(t.root, "secre"), Names{});  // hidden
  EXPECT_EQ(suggestionsFor(t.root, "zzzzzz"), Names{});
}

TEST(FindCommand, WalksCommandWordsPastFlagsAndTheirValues) {
  struct Case {
    Args words;
    Command Tree::*found;
    Args left;
  };
  const std::vector<Case> cases = {
      {{}, &Tree::root, {}},
      {{"run", "x"}, &Tree::run, {"x"}},
      {{"-f", "run", "x"}, &Tree::root, {"-f", "run", "x"}},  // fails: see below
      {{"run", "-f", "x"}, &Tree::run, {"-f", "x"}},
      {{"run", "-o", "x"}, &Tree::run, {"-o", "x"}},
      {{"group", "leaf", "a"}, &Tree::leaf, {"a"}},
      {{"--x=1", "group", "-", "", "leaf"}, &Tree::leaf, {"--x=1", "-", ""}},
      {{"--", "run"}, &Tree::root, {"--", "run"}},
      {{"-h", "run"}, &Tree::root, {"-h", "run"}},
      {{"--long", "run"}, &Tree::root, {"--long", "run"}},
      {{"group", "nosuch"}, &Tree::group, {"nosuch"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    Tree t;
    Result<Found> found = findCommand(t.root, c.words);
    if (c.words == Args{"-f", "run", "x"}) {
      // At the root "-f" is unknown, so it takes "run" as its value and "x"
      // is an unknown command word.
      ASSERT_FALSE(found.has_value());
      EXPECT_EQ(found.error().message(), "unknown command \"x\" for \"app\"");
      continue;
    }
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(found->command, &(t.*c.found));
    EXPECT_EQ(found->words, c.left);
  }
}

TEST(FindCommand, UnknownWordAtRootCarriesSuggestions) {
  Tree t;
  Result<Found> found = findCommand(t.root, {"rui"});
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().message(),
            "unknown command \"rui\" for \"app\"\n\nDid you mean this?\n\trun\n\truin\n");
}

struct Captured {
  platform::StringOutput out;
  platform::StringOutput err;
  platform::Console console{out, err};
};

TEST(Dispatch, RunsCommandWithPositionalsAndFlags) {
  Tree t;
  Captured io;
  ASSERT_TRUE(dispatch(t.root, {"run", "-fo", "file", "x"}, io.console).has_value());
  EXPECT_EQ(t.ran, (Args{"x"}));
  EXPECT_TRUE(t.force);
  EXPECT_EQ(t.out, "file");
  EXPECT_EQ(io.out.text(), "");
  EXPECT_EQ(io.err.text(), "");
}

TEST(Dispatch, SameTreeTwiceKeepsNothingOfTheFirstRun) {
  Tree t;
  Captured io;
  ASSERT_TRUE(dispatch(t.root, {"run", "-f", "-o", "file", "x"}, io.console).has_value());
  ASSERT_TRUE(dispatch(t.root, {"run", "y"}, io.console).has_value());
  EXPECT_EQ(t.ran, (Args{"y"}));
  EXPECT_FALSE(t.force);
  EXPECT_EQ(t.out, "");
  // A help request does not stick to the command either.
  ASSERT_TRUE(dispatch(t.root, {"run", "--help"}, io.console).has_value());
  t.ran.reset();
  ASSERT_TRUE(dispatch(t.root, {"run", "z"}, io.console).has_value());
  EXPECT_EQ(t.ran, (Args{"z"}));
  EXPECT_EQ(io.err.text(), "");
}

TEST(Dispatch, CompletionRequestIsTheFirstCommandWord) {
  Tree t;
  struct Case {
    Args words;
    bool request;
  };
  for (const Case& c : std::vector<Case>{{{"__complete", "ru"}, true},
                                         {{"__completeNoDesc", ""}, true},
                                         {{"--x=1", "__complete", "run", ""}, true},
                                         {{}, false},
                                         {{"run", "__complete"}, false},
                                         {{"--", "__complete"}, false},
                                         {{"__completex"}, false}}) {
    EXPECT_EQ(isCompletionRequest(t.root, c.words), c.request)
        << ::testing::PrintToString(c.words);
  }
}

TEST(Dispatch, RunErrorPrintsMessageAndUsageOnStderr) {
  Tree t;
  Captured io;
  Result<void> r = dispatch(t.root, {"ruin"}, io.console);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "ruined");
  EXPECT_EQ(io.out.text(), "");
  EXPECT_EQ(io.err.text(),
            "Error: ruined\nUsage:\n  app ruin [flags]\n\nFlags:\n"
            "  -h, --help   help for ruin\n\n");
}

TEST(Dispatch, AFailureTheRunHasReportedPrintsNothingMore) {
  Tree t;
  t.ruin.run = [](Command&, const Args&) -> Result<void> { return fail(reportedFailure()); };
  Captured io;
  EXPECT_FALSE(dispatch(t.root, {"ruin"}, io.console).has_value());
  EXPECT_EQ(io.out.text(), "");
  EXPECT_EQ(io.err.text(), "");
}

TEST(Dispatch, BuiltInCommandsAreDetachedAfterwards) {
  Tree t;
  Captured io;
  ASSERT_TRUE(dispatch(t.root, {"help", "group"}, io.console).has_value());
  EXPECT_EQ(io.out.text(),
            "A group\n\nUsage:\n  app group [command]\n\nAvailable Commands:\n"
            "  leaf        A leaf\n\nFlags:\n  -h, --help   help for group\n\n"
            "Use \"app group [command] --help\" for more information about a command.\n");
  EXPECT_EQ(t.root.commands().size(), 4u);
}

}  // namespace
}  // namespace vesk::cli
