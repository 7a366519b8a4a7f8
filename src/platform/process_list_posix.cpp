#include "platform/process_list.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace vesk::platform {

namespace {

// Reads one /proc/<pid>/stat line: "pid (comm) state ppid ...". The name may
// itself hold blanks and parentheses, so it runs to the last ')'.
std::optional<ProcessEntry> readStat(const std::string& pidText) {
  std::string line;
  int fd = ::open(("/proc/" + pidText + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) line.append(buf, static_cast<size_t>(n));
  ::close(fd);
  size_t open = line.find('(');
  size_t close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessEntry entry;
  entry.exeName = line.substr(open + 1, close - open - 1);
  // After ") " come the state letter, a blank and the parent's pid.
  const char* end = line.data() + line.size();
  if (close + 4 >= line.size() ||
      std::from_chars(line.data(), end, entry.pid).ec != std::errc() ||
      std::from_chars(line.data() + close + 4, end, entry.parentPid).ec != std::errc())
    return std::nullopt;
  return entry;
}

}  // namespace

long currentProcessId() { return static_cast<long>(getpid()); }

Result<std::vector<ProcessEntry>> listProcesses() {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc"), closedir);
  if (!dir) return fail(std::string("listing processes: ") + std::strerror(errno));
  std::vector<ProcessEntry> processes;
  while (dirent* e = readdir(dir.get())) {
    std::string name = e->d_name;
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    // A process may end while we look: skip it.
    if (auto entry = readStat(name)) processes.push_back(std::move(*entry));
  }
  return processes;
}

// A program started from a file manager here has no console window that
// closes behind it.
bool showDoubleClickNotice(Output&) { return false; }

}  // namespace vesk::platform
