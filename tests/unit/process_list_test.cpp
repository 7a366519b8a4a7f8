#include "platform/process_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

namespace vesk::platform {
namespace {

TEST(StartedFromExplorer, LooksAtTheParentsExactName) {
  struct Case {
    std::vector<ProcessEntry> list;
    bool expected;
  };
  const std::vector<Case> cases = {
      {{{10, 4, "explorer.exe"}, {42, 10, "vesk.exe"}}, true},
      {{{10, 4, "cmd.exe"}, {42, 10, "vesk.exe"}}, false},
      {{{10, 4, "Explorer.EXE"}, {42, 10, "vesk.exe"}}, false},  // case matters
      {{{42, 10, "vesk.exe"}}, false},                           // parent gone
      {{{10, 4, "explorer.exe"}}, false},                        // we are not listed
      {{}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(startedFromExplorer(c.list, 42), c.expected);
}

TEST(ListProcesses, FindsOurOwnParent) {
  auto processes = listProcesses();
  ASSERT_TRUE(processes.has_value()) << processes.error().message();
  auto self = std::ranges::find(*processes, static_cast<long>(getpid()), &ProcessEntry::pid);
  ASSERT_NE(self, processes->end());
  EXPECT_EQ(self->parentPid, static_cast<long>(getppid()));
  EXPECT_TRUE(parentExeName(*processes, getpid()).has_value());
}

}  // namespace
}  // namespace vesk::platform
