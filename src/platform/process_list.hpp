// A snapshot of the running processes: just enough to tell who started us.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace vesk::platform {

struct ProcessEntry {
  long pid = 0;
  long parentPid = 0;
  std::string exeName;  // file name of the executable, as the system lists it
};

long currentProcessId();

// Every process the system lists that we may see.
Result<std::vector<ProcessEntry>> listProcesses();

// The executable name of the parent of `self`, when both entries are listed.
std::optional<std::string> parentExeName(std::span<const ProcessEntry> processes, long self);

// True when the parent of `self` is the Windows desktop shell, i.e. the
// program was double-clicked instead of run from a console.
bool startedFromExplorer(std::span<const ProcessEntry> processes, long self);

}  // namespace vesk::platform
