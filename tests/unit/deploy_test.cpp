#include "cmd/deploy.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::cmd {
namespace {

TEST(Duration, AcceptsSecondsAndUnitsInOrderOnly) {
  struct Case {
    std::string_view text;
    std::optional<int64_t> seconds;
  };
  const Case cases[] = {
      {"90", 90},
      {"90s", 90},
      {"2m", 120},
      {"1m30s", 90},
      {"1h", 3600},
      {"1h0m5s", 3605},
      {"24h", 86400},
      {"0090s", 90},
      // Refused: empty, zero, past a day, no number, order, repeats,
      // a bare number after a unit, signs, blanks, fractions, other units.
      {"", {}},
      {"0", {}},
      {"0s", {}},
      {"24h1s", {}},
      {"m", {}},
      {"30s1m", {}},
      {"1m1m", {}},
      {"1m30", {}},
      {"-5s", {}},
      {"+5", {}},
      {"5 s", {}},
      {" 5s", {}},
      {"1.5m", {}},
      {"1d", {}},
      {"5S", {}},
      {"9999999999", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseDuration(c.text), c.seconds) << c.text;
}

TEST(Duration, TextIsTheShortestThatReadsBackTheSame) {
  for (int64_t seconds : {1, 59, 60, 90, 120, 3600, 3661, 86400}) {
    EXPECT_EQ(parseDuration(durationText(seconds)), seconds) << seconds;
  }
  EXPECT_EQ(durationText(90), "1m30s");
  EXPECT_EQ(durationText(3600), "1h");
  EXPECT_EQ(durationText(3605), "1h5s");
}

}  // namespace
}  // namespace vesk::cmd
