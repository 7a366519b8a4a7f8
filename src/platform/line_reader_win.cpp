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

std::string LineReader::readLine() {
  std::string line;
  HANDLE h = standardHandle(fd_);
  for (;;) {
    if (pos_ < len_) {
      const char* start = buf_.data() + pos_;
      const void* newline = std::memchr(start, '\n', len_ - pos_);
      size_t take = newline ? static_cast<size_t>(static_cast<const char*>(newline) - start) + 1
                            : len_ - pos_;
      line.append(start, take);
      pos_ += take;
      if (newline) return line;
    }
    pos_ = len_ = 0;
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return line;
    DWORD mode = 0;
    if (::GetConsoleMode(h, &mode)) {
      len_ = readConsole(h, buf_.data(), buf_.size());
    } else {
      // A pipe whose writer has gone reports ERROR_BROKEN_PIPE: end of input.
      DWORD got = 0;
      if (!::ReadFile(h, buf_.data(), static_cast<DWORD>(buf_.size()), &got, nullptr)) got = 0;
      len_ = got;
    }
    if (len_ == 0) return line;
  }
}

}  // namespace vesk::platform
