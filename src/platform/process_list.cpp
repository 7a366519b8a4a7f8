#include "platform/process_list.hpp"

#include <algorithm>

// What is made of the list is the same on every system; how it is read is
// in process_list_posix.cpp and process_list_win.cpp.

namespace vesk::platform {

std::optional<std::string> parentExeName(std::span<const ProcessEntry> processes, long self) {
  auto byPid = [&](long pid) {
    return std::ranges::find(processes, pid, &ProcessEntry::pid);
  };
  auto me = byPid(self);
  if (me == processes.end()) return std::nullopt;
  auto parent = byPid(me->parentPid);
  if (parent == processes.end()) return std::nullopt;
  return parent->exeName;
}

bool startedFromExplorer(std::span<const ProcessEntry> processes, long self) {
  return parentExeName(processes, self) == "explorer.exe";
}

}  // namespace vesk::platform
