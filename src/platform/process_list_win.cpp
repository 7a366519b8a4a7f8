#include "platform/process_list.hpp"

#include <chrono>
#include <thread>

#include "platform/win_system.hpp"

// After windows.h (through win_system.hpp), whose types it uses.
#include <tlhelp32.h>

namespace vesk::platform {

long currentProcessId() { return static_cast<long>(::GetCurrentProcessId()); }

Result<std::vector<ProcessEntry>> listProcesses() {
  Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.open()) return fail("listing processes: " + win32ErrorText(::GetLastError()));
  std::vector<ProcessEntry> processes;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    processes.push_back({static_cast<long>(entry.th32ProcessID),
                         static_cast<long>(entry.th32ParentProcessID), narrow(entry.szExeFile)});
  }
  return processes;
}

bool showDoubleClickNotice(Output& err) {
  auto processes = listProcesses();
  if (!processes || !startedFromExplorer(*processes, currentProcessId())) return false;
  err.write("This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n");
  std::this_thread::sleep_for(std::chrono::seconds(5));
  return true;
}

}  // namespace vesk::platform
