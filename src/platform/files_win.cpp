#include "platform/files.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/win_system.hpp"

// Permission modes have no meaning here: a file in the user's profile is
// private to the user through the folder's access list, which new files
// inherit. The `mode` arguments are accepted and left unused.

namespace vesk::platform {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

size_t lastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

// The folder part of `path`, "" for a bare name.
std::string folderOf(const std::string& path) {
  size_t slash = lastSeparator(path);
  if (slash == std::string::npos) return "";
  return path.substr(0, slash == 0 ? 1 : slash);
}

std::string join(const std::string& folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string out = folder;
  if (!isSeparator(out.back())) out += '/';
  out.append(name);
  return out;
}

Error writeError(const std::string& path, DWORD err) {
  return Error("writing " + path + ": " + win32ErrorText(err));
}

bool isFolder(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool writeAll(HANDLE h, std::string_view content) {
  while (!content.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size(), 1 << 20));
    DWORD written = 0;
    if (!::WriteFile(h, content.data(), chunk, &written, nullptr)) return false;
    content.remove_prefix(written);
  }
  return true;
}

// Removes the temporary file unless the rename has consumed it.
class TempFile {
public:
  TempFile(std::wstring path, Handle handle) : path_(std::move(path)), handle_(std::move(handle)) {}
  TempFile(TempFile&& other) noexcept
      : path_(std::exchange(other.path_, {})), handle_(std::move(other.handle_)) {}
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    handle_.reset();
    if (!path_.empty()) ::DeleteFileW(path_.c_str());
  }

  HANDLE handle() const { return handle_.get(); }
  const std::wstring& path() const { return path_; }
  void close() { handle_.reset(); }
  void keep() { path_.clear(); }

private:
  std::wstring path_;
  Handle handle_;
};

// A new file beside `target` that nobody else has opened: CREATE_NEW fails
// on a name that exists, so a clash just tries the next name.
Result<TempFile> createTemp(const std::string& target) {
  std::string folder = folderOf(target);
  size_t slash = lastSeparator(target);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string prefix = join(folder, (name.starts_with('.') ? "" : ".") + name + ".tmp-");
  ULONGLONG seed = ::GetTickCount64() ^ (ULONGLONG{::GetCurrentProcessId()} << 32);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::wstring path = widen(prefix + std::to_string((seed + attempt) % 1000000));
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h != INVALID_HANDLE_VALUE) return TempFile(std::move(path), Handle(h));
    DWORD err = ::GetLastError();
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS)
      return fail(writeError(target, err));
  }
  return fail(writeError(target, ERROR_FILE_EXISTS));
}

// The file that `path` finally stands for when it is a symbolic link (or a
// chain of them), so that the link stays and its target gets the new
// content; `path` itself when there is no such file yet, and also for a
// link whose target does not exist, which is then replaced by a file.
// Every existing file is asked, not only those marked as reparse points:
// links that the system follows without that mark (Wine's, made on the
// host) are links all the same.
std::string finalTarget(const std::string& path) {
  std::wstring wide = widen(path);
  // Opened without FILE_FLAG_OPEN_REPARSE_POINT: the system follows the
  // links, and the handle names where they end.
  Handle h(::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.open()) return path;
  std::wstring final(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFinalPathNameByHandleW(h.get(), final.data(), static_cast<DWORD>(final.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return path;
    if (n < final.size()) {
      final.resize(n);
      break;
    }
    final.resize(n);  // n counts the terminating null when too small
  }
  // The answer is in the long form, \\?\C:\... or \\?\UNC\server\...;
  // the short one is what the user would recognise in a message.
  if (final.starts_with(LR"(\\?\UNC\)")) return R"(\\)" + narrow(final.substr(8));
  if (final.starts_with(LR"(\\?\)")) return narrow(final.substr(4));
  return narrow(final);
}

}  // namespace

Result<void> writeFileAtomically(const std::string& path, std::string_view content, mode_t) {
  const std::string target = finalTarget(path);
  // Same folder as the target: a rename is only atomic within one volume.
  TRY_ASSIGN(TempFile temp, createTemp(target));
  if (!writeAll(temp.handle(), content) || !::FlushFileBuffers(temp.handle()))
    return fail(writeError(target, ::GetLastError()));
  temp.close();
  // The hidden attribute was for the leftover of a crash; the real file
  // must look like any other.
  ::SetFileAttributesW(temp.path().c_str(), FILE_ATTRIBUTE_NORMAL);
  // WRITE_THROUGH returns only once the rename is on disk, which is what
  // syncing the folder does on Linux.
  if (!::MoveFileExW(temp.path().c_str(), widen(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail(writeError(target, ::GetLastError()));
  temp.keep();
  return {};
}

Result<void> createFolders(const std::string& folder, mode_t) {
  // Existing folders are checked before creating is tried, for the same
  // reason as on Linux: on a read-only volume the creation would report
  // that rather than "exists".
  for (size_t end = folder.find_first_of("/\\", 1);; end = folder.find_first_of("/\\", end + 1)) {
    std::string prefix = folder.substr(0, end);
    // "C:" and a trailing separator name nothing to create.
    bool skip = prefix.empty() || prefix.ends_with(':') || isSeparator(prefix.back());
    if (!skip) {
      std::wstring wide = widen(prefix);
      DWORD attributes = ::GetFileAttributesW(wide.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
          return fail(prefix + ": " + errorText(EEXIST));
      } else if (!::CreateDirectoryW(wide.c_str(), nullptr) &&
                 ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return fail(prefix + ": " + win32ErrorText(::GetLastError()));
      }
    }
    if (end == std::string::npos) return {};
  }
}

Result<void> writeFile(const std::string& path, std::string_view content, mode_t) {
  std::wstring wide = widen(path);
  if (isFolder(wide)) return fail(path + ": " + errorText(EISDIR));
  Handle h(::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.open()) return fail(path + ": " + win32ErrorText(::GetLastError()));
  if (!writeAll(h.get(), content)) return fail(path + ": " + win32ErrorText(::GetLastError()));
  return {};
}

Result<FileContent> readFile(const std::string& path, size_t limit) {
  std::wstring wide = widen(path);
  // Opening a folder fails with "access denied"; say what Linux says.
  if (isFolder(wide)) return fail(path + ": " + errorText(EISDIR));
  Handle h(::CreateFileW(wide.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.open()) return fail(path + ": " + win32ErrorText(::GetLastError()));
  // A pipe or a device (CON, NUL, \\.\pipe\...) could keep the read
  // waiting or going for ever; only a file on a disk is read.
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) return fail(path + ": not a regular file");

  // One byte past the limit tells a file of exactly `limit` bytes from a
  // longer one; the file may grow while it is read, so its size is not
  // asked beforehand.
  FileContent content;
  char buf[8192];
  while (content.text.size() <= limit) {
    DWORD want = static_cast<DWORD>(std::min(sizeof buf, limit + 1 - content.text.size()));
    DWORD got = 0;
    if (!::ReadFile(h.get(), buf, want, &got, nullptr))
      return fail(path + ": " + win32ErrorText(::GetLastError()));
    if (got == 0) break;
    content.text.append(buf, got);
  }
  if (content.text.size() > limit) {
    content.text.resize(limit);
    content.whole = false;
  }
  return content;
}

Result<void> setFileMode(const std::string&, mode_t) { return {}; }

PathKind pathKind(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::missing;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::folder : PathKind::other;
}

Result<void> appendToFile(const std::string& path, std::string_view content, mode_t) {
  std::wstring wide = widen(path);
  if (isFolder(wide)) return fail(path + ": " + errorText(EISDIR));
  Handle h(::CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.open()) return fail(path + ": " + win32ErrorText(::GetLastError()));
  if (!writeAll(h.get(), content)) return fail(path + ": " + win32ErrorText(::GetLastError()));
  return {};
}

Result<std::string> currentDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(path.size()), path.data());
    if (n == 0) return fail(win32ErrorText(::GetLastError()));
    if (n < path.size()) {
      path.resize(n);
      return narrow(path);
    }
    path.resize(n);  // n counts the terminating null when too small
  }
}

}  // namespace vesk::platform
