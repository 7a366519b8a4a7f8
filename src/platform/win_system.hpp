// Small helpers shared by the Windows side of src/platform/: text at the
// system's wide-character interface, error texts and owned handles.
// Included by the *_win.cpp files only.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

namespace vesk::platform {

// Our paths and texts are UTF-8; the system's calls take UTF-16.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// The text Linux would give for the nearest errno value, so that messages
// (and the tests that compare them) read the same on both systems; other
// codes read "error N".
std::string win32ErrorText(DWORD err);

// One owned handle; both INVALID_HANDLE_VALUE and null mean none.
class Handle {
public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return h_; }
  bool open() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  void reset() {
    if (open()) ::CloseHandle(h_);
    h_ = nullptr;
  }

private:
  HANDLE h_ = nullptr;
};

// The standard handle behind a C descriptor number 0, 1 or 2.
HANDLE standardHandle(int fd);

}  // namespace vesk::platform
