// A snapshot of the running processes: just enough to tell who started us.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/console.hpp"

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

// On Windows, when the program was double-clicked: its console window would
// close before the output could be read, so this writes a notice to `err`
// saying where to run it, keeps it on screen for five seconds and returns
// true. It takes a snapshot of every process to find out, which no run has
// to pay for but the start of one that a user may have double-clicked. Does
// nothing and returns false on other systems and for any other parent.
bool showDoubleClickNotice(Output& err);

}  // namespace vesk::platform
