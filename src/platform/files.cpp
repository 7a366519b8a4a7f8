#include "platform/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/path.hpp"

namespace vesk::platform {

// Locale-independent, so messages read the same in every environment.
std::string errorText(int err) {
  const char* text = strerrordesc_np(err);
  return text ? text : "error " + std::to_string(err);
}

namespace {

Error writeError(const std::string& path, int err) {
  return Error("writing " + path + ": " + errorText(err));
}

// The folder part of `path`, "" for a bare name.
std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash == 0 ? 1 : slash);
}

std::string join(const std::string& folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string out = folder;
  if (!out.ends_with('/')) out += '/';
  out.append(name);
  return out;
}

// The same limit as the kernel's, so a loop of links fails the way open()
// would report it.
constexpr int kMaxLinkHops = 40;

// Follows `path` while it is a symbolic link. A link that points nowhere
// yields the missing name, which the write then creates.
Result<std::string> finalTarget(std::string path) {
  for (int hops = 0;; ++hops) {
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    if (hops == kMaxLinkHops) return fail(writeError(path, ELOOP));
    std::vector<char> buf(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
    ssize_t n;
    while ((n = ::readlink(path.c_str(), buf.data(), buf.size())) ==
           static_cast<ssize_t>(buf.size()))
      buf.resize(buf.size() * 2);  // the link changed under us and grew
    if (n < 0) return fail(writeError(path, errno));
    std::string target(buf.data(), static_cast<size_t>(n));
    path = target.starts_with('/') ? target : join(folderOf(path), target);
  }
}

// Removes the temporary file unless the rename has consumed it. Its lock
// (see createLockedTemp) lives on a second descriptor of the same open
// file, so that the first can be closed, and its error seen, before the
// rename while the lock lasts until the end.
class TempFile {
public:
  TempFile(std::string path, int fd)
      : path_(std::move(path)), fd_(fd), lockFd_(::fcntl(fd, F_DUPFD_CLOEXEC, 0)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
    if (lockFd_ >= 0) ::close(lockFd_);
  }

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  int close() { return ::close(std::exchange(fd_, -1)); }
  void keep() { path_.clear(); }

private:
  std::string path_;
  int fd_;
  int lockFd_;
};

// Removes the temporary files `prefix` + six characters in `folder` that
// writers killed between creating and renaming them left behind: they may
// hold a secret. A writer at work holds a lock on its file for as long as
// it exists under that name, so a file that can be locked at once is a
// leftover. Only regular files of our own are touched, and a file is
// removed only while locked and still under its name. Best effort: what
// cannot be removed stays, and the write goes on.
void removeLeftovers(const std::string& folder, std::string_view prefix) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (!isTempName(entry->d_name, prefix)) continue;
    const std::string path = join(folder, entry->d_name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held{};
    struct stat named{};
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino)
      ::unlink(path.c_str());
    ::close(fd);
  }
  ::closedir(dir);
}

// How often a new temporary file is made when a concurrent writer removed
// the last one before it could be locked: each time takes that writer
// finding the file within microseconds of its creation.
constexpr int kTempAttempts = 10;

// A new temporary file `prefix` + six characters in `folder`, locked
// against removeLeftovers() of concurrent writers. Such a writer may have
// removed the file between its creation and the lock; the lock waits for
// it to let go, and the file, found without a name, is made anew. Where the
// file system has no locks, writers cannot remove each other's files
// either, and the file goes unlocked.
Result<int> createLockedTemp(const std::string& folder, std::string_view prefix,
                             std::string& path, const std::string& target) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    path = join(folder, std::string(prefix) + std::string(kTempSuffixLength, 'X'));
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return fail(writeError(target, errno));
    struct stat info{};
    if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &info) != 0 || info.st_nlink > 0) return fd;
    ::close(fd);
  }
  return fail(writeError(target, ENOENT));
}

bool writeAll(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Result<void> writeFileAtomically(const std::string& path, std::string_view content,
                                 mode_t mode) {
  TRY_ASSIGN(std::string target, finalTarget(path));
  // Through a link the target may be a device or a pipe, and the rename
  // would put the content in its place (for root, in place of /dev/zero).
  // A folder is left to the rename, which refuses it.
  struct stat existing{};
  if (::stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) &&
      !S_ISDIR(existing.st_mode))
    return fail("writing " + target + ": not a regular file");
  std::string folder = folderOf(target);
  size_t slash = target.rfind('/');
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);

  // Hidden, and in the same folder: rename() is only atomic within one file
  // system, and a leftover from a crash should not clutter a listing.
  const std::string prefix = (name.starts_with('.') ? "" : ".") + name + ".tmp-";
  removeLeftovers(folder, prefix);
  std::string pattern;
  TRY_ASSIGN(const int fd, createLockedTemp(folder, prefix, pattern, target));
  TempFile temp(pattern, fd);

  // mkostemp already creates the file private to us, so a secret written
  // into it is never readable by others, not even for a moment.
  if (::fchmod(temp.fd(), mode) != 0 || !writeAll(temp.fd(), content) ||
      ::fsync(temp.fd()) != 0 || temp.close() != 0 ||
      ::rename(temp.path().c_str(), target.c_str()) != 0)
    return fail(writeError(target, errno));
  temp.keep();

  // Makes the rename itself durable. The new content is complete and in
  // place whatever happens here, so a folder that cannot be synced (some
  // file systems refuse) is no reason to report a failed write.
  int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return {};
}

Result<void> createFolders(const std::string& folder, mode_t mode) {
  // Existing folders are checked before mkdir is tried: for a folder that
  // exists on a read-only file system, mkdir reports that problem rather
  // than "exists".
  for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    std::string prefix = folder.substr(0, end);
    struct stat info{};
    if (::stat(prefix.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return fail(prefix + ": " + errorText(EEXIST));
    } else if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
      return fail(prefix + ": " + errorText(errno));
    }
    if (end == std::string::npos) return {};
  }
}

Result<void> writeFile(const std::string& path, std::string_view content, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(path + ": " + errorText(errno));
  bool written = writeAll(fd, content);
  int err = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    err = errno;
  }
  if (!written) return fail(path + ": " + errorText(err));
  return {};
}

Result<FileContent> readFile(const std::string& path, size_t limit) {
  // Non-blocking, so that opening a pipe does not wait for a writer (for a
  // regular file the flag changes nothing); and never becoming the
  // controlling terminal, should the name lead to one.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(path + ": " + errorText(errno));
  auto failClosing = [&](std::string reason) {
    ::close(fd);
    return fail(path + ": " + reason);
  };
  struct stat info{};
  if (::fstat(fd, &info) != 0) return failClosing(errorText(errno));
  if (S_ISDIR(info.st_mode)) return failClosing(errorText(EISDIR));
  if (!S_ISREG(info.st_mode)) return failClosing("not a regular file");

  // One byte past the limit tells a file of exactly `limit` bytes from a
  // longer one. The size is not trusted beyond that: the file may grow
  // while it is read, and some report none.
  FileContent content;
  content.text.reserve(std::min(static_cast<size_t>(info.st_size), limit) + 1);
  char buf[8192];
  while (content.text.size() <= limit) {
    size_t want = std::min(sizeof buf, limit + 1 - content.text.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failClosing(errorText(errno));
    if (n == 0) break;
    content.text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (content.text.size() > limit) {
    content.text.resize(limit);
    content.whole = false;
  }
  return content;
}

Result<void> setFileMode(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return fail(path + ": " + errorText(errno));
  return {};
}

PathKind pathKind(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return PathKind::missing;
  return S_ISDIR(info.st_mode) ? PathKind::folder : PathKind::other;
}

Result<void> appendToFile(const std::string& path, std::string_view content, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return fail(path + ": " + errorText(errno));
  bool written = writeAll(fd, content);
  int err = errno;
  ::close(fd);
  if (!written) return fail(path + ": " + errorText(err));
  return {};
}

Result<std::string> currentDirectory() {
  std::string path(256, '\0');
  while (::getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) return fail(errorText(errno));
    path.resize(path.size() * 2);
  }
  path.resize(path.find('\0'));
  return path;
}

}  // namespace vesk::platform
