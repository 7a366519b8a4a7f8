#include "platform/home.hpp"

#include <cstdlib>

#include "platform/win_system.hpp"

// After windows.h (through win_system.hpp), whose types it uses.
#include <shlobj.h>

namespace vesk::platform {

namespace {

// The shell's known-folder lookup, loaded only when the environment does not
// say: linking shell32 would load it and a dozen libraries it needs into
// every run, completion on each TAB included.
std::string knownProfileFolder() {
  HMODULE shell = ::LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  HMODULE com = ::LoadLibraryExW(L"ole32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!shell || !com) return {};
  // Through void(*)(), which converts to any function type without a
  // warning; the real types are the ones the headers declare.
  auto getPath = reinterpret_cast<decltype(&::SHGetKnownFolderPath)>(
      reinterpret_cast<void (*)()>(::GetProcAddress(shell, "SHGetKnownFolderPath")));
  auto freeMemory = reinterpret_cast<decltype(&::CoTaskMemFree)>(
      reinterpret_cast<void (*)()>(::GetProcAddress(com, "CoTaskMemFree")));
  if (!getPath || !freeMemory) return {};
  PWSTR path = nullptr;
  HRESULT hr = getPath(FOLDERID_Profile, 0, nullptr, &path);
  std::string found = SUCCEEDED(hr) && path ? narrow(path) : std::string();
  freeMemory(path);
  return found;
}

}  // namespace

Result<std::string> homeDir() {
  // The wide form: a profile folder may have any name, whatever the code
  // page.
  if (const wchar_t* profile = ::_wgetenv(L"USERPROFILE"); profile && *profile)
    return narrow(profile);
  // Services and scrubbed environments have no USERPROFILE; the shell's
  // known folder is what it would have been.
  if (std::string found = knownProfileFolder(); !found.empty()) return found;
  return fail("the home folder is not known");
}

}  // namespace vesk::platform
