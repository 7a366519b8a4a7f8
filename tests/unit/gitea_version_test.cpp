#include "gitea/version.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::gitea {
namespace {

TEST(GiteaVersion, ParseReadsSegmentsAndTags) {
  struct Case {
    const char* text;
    std::vector<std::int64_t> segments;
    const char* preRelease;
    const char* build;
  };
  const Case cases[] = {
      {"1.11.0", {1, 11, 0}, "", ""},
      {"1.22", {1, 22, 0}, "", ""},
      {"7", {7, 0, 0}, "", ""},
      {"v1.21.5", {1, 21, 5}, "", ""},
      {"007.010", {7, 10, 0}, "", ""},
      {"1.11.0.0-rc1", {1, 11, 0, 0}, "rc1", ""},
      {"1.21.0-rc1", {1, 21, 0}, "rc1", ""},
      {"1.22.0+dev-12-gabc", {1, 22, 0}, "", "dev-12-gabc"},
      {"1.2.3-rc.1+build.5", {1, 2, 3}, "rc.1", "build.5"},
      // A tag that starts with a digit needs the "-"; one that starts with
      // a letter or "~" may go without.
      {"1.0-1.2", {1, 0, 0}, "1.2", ""},
      {"1.0rc1", {1, 0, 0}, "rc1", ""},
      {"1.0~beta", {1, 0, 0}, "~beta", ""},
      {"1.0--x", {1, 0, 0}, "-x", ""},
      {"9223372036854775807", {INT64_MAX, 0, 0}, "", ""},
  };
  for (const Case& c : cases) {
    const auto v = parseVersion(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->segments, c.segments) << c.text;
    EXPECT_EQ(v->preRelease, c.preRelease) << c.text;
    EXPECT_EQ(v->build, c.build) << c.text;
    EXPECT_EQ(v->raw, c.text);
  }
}

TEST(GiteaVersion, ParseRejectsEverythingElse) {
  const char* const cases[] = {
      "", " ", "1.22.0 ", " 1.22.0", "banana", "V1.0", "v", "-1.0", "1.", ".1", "1..0",
      "1.0+", "1.0-rc..1", "1.0-rc.", "1.0+a+b", "1.0_x", "1.0-rc 1", "1.0.x",
      "9223372036854775808",  // one more than fits in 64 bits
      "1.99999999999999999999",
  };
  for (const char* text : cases) EXPECT_FALSE(parseVersion(text)) << '"' << text << '"';
}

TEST(GiteaVersion, CompareOrdersBySegmentsThenPreRelease) {
  struct Case {
    const char *a, *b;
    int want;
  };
  const Case cases[] = {
      {"1.11.0", "1.11.0", 0},
      {"1.10.9", "1.11.0", -1},
      {"1.11.1", "1.11.0", 1},
      {"2.0.0", "10.0.0", -1},  // numbers, not text
      {"1.11.0-rc1", "1.11.0", -1},
      // Extra segments count only when not zero, and then tags do not.
      {"1.11.0.0-rc1", "1.11.0", 0},
      {"1.11", "1.11.0.0.0", 0},
      {"1.11.0.1", "1.11.0", 1},
      {"1.11.0.0.1-rc1", "1.11.0", 1},
      {"1.22.0+a", "1.22.0+b", 0},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta", "1.0.0-rc.1", -1},
      {"1.0.0-rc.2", "1.0.0-rc.10", -1},
      {"1.0.0-rc.01", "1.0.0-rc.1", 0},
  };
  for (const Case& c : cases) {
    const auto a = parseVersion(c.a), b = parseVersion(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compareVersions(*a, *b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(compareVersions(*b, *a), -c.want) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace vesk::gitea
