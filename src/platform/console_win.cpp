#include "platform/console.hpp"

#include "platform/win_system.hpp"

namespace vesk::platform {

void FdOutput::write(std::string_view text) {
  HANDLE h = standardHandle(fd_);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;

  // A console shows bytes through its code page, which is rarely UTF-8;
  // wide characters show right whatever it is. Pipes and files get the
  // UTF-8 bytes unchanged, as on Linux.
  DWORD mode = 0;
  if (::GetConsoleMode(h, &mode)) {
    std::wstring wide = widen(text);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(rest.size(), 8192));
      DWORD written = 0;
      if (!::WriteConsoleW(h, rest.data(), chunk, &written, nullptr) || written == 0) return;
      rest.remove_prefix(written);
    }
    return;
  }
  while (!text.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size(), 1 << 20));
    DWORD written = 0;
    if (!::WriteFile(h, text.data(), chunk, &written, nullptr) || written == 0)
      return;  // A closed console or pipe: nothing useful left to do.
    text.remove_prefix(written);
  }
}

}  // namespace vesk::platform
