#include "platform/console.hpp"

#include "platform/win_system.hpp"

namespace vesk::platform {

namespace {

// Never 0, which would mean no failure at all.
DWORD lastError() {
  DWORD err = ::GetLastError();
  return err != 0 ? err : ERROR_WRITE_FAULT;
}

}  // namespace

void FdOutput::write(std::string_view text) {
  if (failure_ != 0) return;
  HANDLE h = standardHandle(fd_);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    // Started without this stream: as a closed descriptor on Linux.
    failure_ = ERROR_INVALID_HANDLE;
    return;
  }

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
      if (!::WriteConsoleW(h, rest.data(), chunk, &written, nullptr)) {
        failure_ = lastError();
        return;
      }
      if (written == 0) {  // no progress, and no reason given
        failure_ = ERROR_WRITE_FAULT;
        return;
      }
      rest.remove_prefix(written);
    }
    return;
  }
  while (!text.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size(), 1 << 20));
    DWORD written = 0;
    if (!::WriteFile(h, text.data(), chunk, &written, nullptr)) {
      failure_ = lastError();
      return;
    }
    if (written == 0) {
      failure_ = ERROR_WRITE_FAULT;
      return;
    }
    text.remove_prefix(written);
  }
}

bool FdOutput::readerGone() const {
  return failure_ == ERROR_BROKEN_PIPE || failure_ == ERROR_NO_DATA;
}

std::string FdOutput::failureText() const { return win32ErrorText(failure_); }

// Windows hands out no handle in place of a missing standard one, and has
// no SIGPIPE: a write to a pipe without a reader just fails.
void guardStandardStreams() {}

}  // namespace vesk::platform
