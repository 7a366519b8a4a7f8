// A child for the process tests: writes each of its arguments, as the C
// runtime split them, on a line of its own in UTF-8, then copies its
// standard input to standard output, writes "err" and a line feed to
// standard error, and exits with the number of its arguments as status.
// Bytes go out as they are: no text-mode line endings.

#include <windows.h>

#include <string>

namespace {

void writeAll(HANDLE to, const std::string& text) {
  DWORD written = 0;
  for (size_t at = 0; at < text.size(); at += written)
    if (!::WriteFile(to, text.data() + at, static_cast<DWORD>(text.size() - at), &written,
                     nullptr))
      return;
}

std::string utf8(const wchar_t* text) {
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();  // the terminating null
  return out;
}

}  // namespace

// The C runtime declares main but not wmain.
int wmain(int argc, wchar_t** argv);
int wmain(int argc, wchar_t** argv) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  for (int i = 1; i < argc; ++i) writeAll(out, utf8(argv[i]) + "\n");
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) &&
         got > 0)
    writeAll(out, std::string(buffer, got));
  writeAll(::GetStdHandle(STD_ERROR_HANDLE), "err\n");
  return argc - 1;
}
