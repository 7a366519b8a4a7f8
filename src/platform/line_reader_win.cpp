#include "platform/line_reader.hpp"

#include <cstring>

#include "platform/win_system.hpp"

namespace vesk::platform {

namespace {

// A console hands out keyboard input in its code page through ReadFile;
// read wide characters instead and give our callers UTF-8, with the CR of
// the Enter key's CR LF removed so that lines end as on Linux. Returns the
// bytes stored, 0 at the end of input.
size_t readConsole(HANDLE h, char* buf, size_t size) {
  // Three UTF-8 bytes at most for each UTF-16 unit.
  wchar_t wide[1024];
  DWORD units = static_cast<DWORD>(std::min<size_t>(size / 3, std::size(wide)));
  DWORD got = 0;
  if (!::ReadConsoleW(h, wide, units, &got, nullptr) || got == 0) return 0;
  std::string text = narrow(std::wstring_view(wide, got));
  // Ctrl+Z at the start of a line is the console's end of input.
  if (text.starts_with('\x1A')) return 0;
  std::string out;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  std::memcpy(buf, out.data(), out.size());
  return out.size();
}

}  // namespace

size_t LineReader::fill() {
  HANDLE h = standardHandle(fd_);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return 0;
  DWORD mode = 0;
  if (::GetConsoleMode(h, &mode)) return readConsole(h, buf_.data(), buf_.size());
  // A pipe whose writer has gone reports ERROR_BROKEN_PIPE: end of input.
  DWORD got = 0;
  if (!::ReadFile(h, buf_.data(), static_cast<DWORD>(buf_.size()), &got, nullptr)) return 0;
  return got;
}

bool LineReader::fromTerminal() const {
  HANDLE h = standardHandle(fd_);
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode);
}

}  // namespace vesk::platform
