// Writing the starter files into the local project folder.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cmd/templates.hpp"

namespace vesk::cmd {
namespace {

// Locale-independent, so messages read the same in every environment.
std::string errorText(int err) {
  const char* text = strerrordesc_np(err);
  return text ? text : "error " + std::to_string(err);
}

// `folder` and every missing folder above it, each created 0755.
Result<void> makeFolders(const std::string& folder) {
  // An existing folder is recognised with stat before mkdir is tried: some
  // file systems (network ones, FUSE) answer mkdir on an existing folder
  // with a complaint of their own rather than "exists".
  for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    std::string prefix = folder.substr(0, end);
    struct stat info{};
    int err = 0;
    if (::stat(prefix.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) err = EEXIST;
    } else if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      err = errno;
    }
    if (err != 0) return fail("creating folder " + prefix + ": " + errorText(err));
    if (end == std::string::npos) return {};
  }
}

Result<void> writeFile(const std::string& path, std::string_view text) {
  auto failure = [&path](int err) { return fail("writing " + path + ": " + errorText(err)); };
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return failure(errno);
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return failure(err);
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) return failure(errno);
  return {};
}

}  // namespace

Result<void> writeStarterFiles(std::string_view dir, std::string_view stackType) {
  for (const StarterFile& file : starterFiles(dir, stackType)) {
    // Cleaned by its text alone, not by asking the file system, so that
    // "work/../demo" means "demo" even when "work" does not exist.
    std::filesystem::path path = (std::filesystem::path(dir) / file.path).lexically_normal();
    std::string folder = path.parent_path().string();
    if (!folder.empty()) TRY(makeFolders(folder));
    TRY(writeFile(path.string(), file.text));
  }
  return {};
}

}  // namespace vesk::cmd
