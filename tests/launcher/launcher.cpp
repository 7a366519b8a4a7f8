// Starts the program named on its own command line as its child, with the
// same standard streams, waits for it and ends with its exit status. Built
// twice: as explorer.exe, so that vesk.exe finds a parent of that name as
// if a user had double-clicked it, and as launcher.exe, for any other
// parent.
//
// usage: explorer.exe|launcher.exe PROGRAM [ARGUMENT...]
//
// The child's command line is the rest of ours, character for character,
// so its arguments reach it quoted exactly as they reached us.

#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

// Where the first argument of a command line ends, by the rule the C
// runtime uses for the program name: inside double quotes up to the next
// one, else up to the first blank or tab.
const wchar_t* skipProgramName(const wchar_t* line) {
  if (*line == L'"') {
    ++line;
    while (*line && *line != L'"') ++line;
    if (*line) ++line;
  } else {
    while (*line && *line != L' ' && *line != L'\t') ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

}  // namespace

// The C runtime declares main but not wmain.
int wmain();
int wmain() {
  const wchar_t* rest = skipProgramName(::GetCommandLineW());
  if (!*rest) {
    std::fputws(L"usage: launcher PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  // CreateProcessW may write into the command line it is given.
  static wchar_t line[32768];
  std::wcsncpy(line, rest, sizeof line / sizeof line[0] - 1);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child{};
  if (!::CreateProcessW(nullptr, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &child)) {
    std::fwprintf(stderr, L"launcher: cannot start %ls: error %lu\n", line, ::GetLastError());
    return 2;
  }
  ::WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 2;
  ::GetExitCodeProcess(child.hProcess, &status);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  return static_cast<int>(status);
}
