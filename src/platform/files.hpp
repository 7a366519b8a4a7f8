// Writing files that must never be seen half-written.
#pragma once

#include <string>
#include <string_view>

#include <sys/types.h>

#include "base/error.hpp"

namespace vesk::platform {

// Replaces the file at `path` with `content` and permissions `mode` (the
// umask does not apply), so that at every moment, a crash included, the
// file holds either all of its old content or all of the new. When `path`
// is a symbolic link (or a chain of them) the file it finally points to is
// replaced and the links stay; a file that is not a regular one (a device,
// a pipe) is never replaced. The content goes to a temporary file next to
// that file, is flushed to disk and then renamed over it. On failure the
// old file is untouched, the temporary file is removed and the message is
// "writing <file>: <reason>", naming the file that was to be replaced.
// Temporary files of that naming which a killed writer left beside the
// file are removed first, as they may hold what the file holds; those of
// writers still at work are told apart and left alone (POSIX only: on
// Windows the profile folder keeps them private).
Result<void> writeFileAtomically(const std::string& path, std::string_view content,
                                 mode_t mode);

// Creates `folder` and every missing folder above it with `mode`; folders
// that exist already are fine. Errors read "<folder>: <reason>".
Result<void> createFolders(const std::string& folder, mode_t mode);

// Creates or truncates `path` with `mode` (for a new file) and writes
// `content`. Errors read "<path>: <reason>".
Result<void> writeFile(const std::string& path, std::string_view content, mode_t mode);

// What readFile read of a file.
struct FileContent {
  std::string text;     // at most the limit's bytes
  bool whole = true;    // false when the file holds more than the limit
};

// The content of `path`, up to `limit` bytes; a longer file yields its
// first `limit` bytes and `whole` false, so that the caller decides what
// that means while no size of file can exhaust memory. Only a regular
// file (or a link to one) is read: a pipe or a device could keep the read
// waiting or going for ever. Errors read "<path>: <reason>"; a folder
// gives "Is a directory", any other kind of file "not a regular file".
Result<FileContent> readFile(const std::string& path, size_t limit);

// Sets the permissions of the existing file `path` to `mode`. Errors read
// "<path>: <reason>". Windows has no such modes: there it does nothing, and
// a file in the user's folders is private through their access lists.
Result<void> setFileMode(const std::string& path, mode_t mode);

// What is at `path`, links followed: nothing (or nothing that can be
// seen), a folder, or anything else.
enum class PathKind { missing, folder, other };
PathKind pathKind(const std::string& path);

// Appends `content` to `path`, creating it with `mode` when missing.
Result<void> appendToFile(const std::string& path, std::string_view content, mode_t mode);

// The absolute path of the current folder.
Result<std::string> currentDirectory();

// The system's description of an errno value, the same in every locale.
std::string errorText(int err);

// The character this system writes between the elements of a path, and
// every character it reads as one: Windows takes "/" as well as "\".
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr std::string_view kPathSeparators = "\\/";
#else
inline constexpr char kPathSeparator = '/';
inline constexpr std::string_view kPathSeparators = "/";
#endif

// `folder` and `name` joined by one kPathSeparator; separators at the end of
// `folder` are dropped first, except a lone root separator. An empty
// `folder` gives `name` alone.
inline std::string joinPath(std::string_view folder, std::string_view name) {
  while (folder.size() > 1 && kPathSeparators.find(folder.back()) != std::string_view::npos)
    folder.remove_suffix(1);
  std::string path(folder);
  if (!path.empty() && kPathSeparators.find(path.back()) == std::string::npos)
    path += kPathSeparator;
  return path.append(name);
}

// What follows the last separator of `path`; all of it when there is none.
inline std::string_view lastPathElement(std::string_view path) {
  size_t last = path.find_last_of(kPathSeparators);
  return last == std::string_view::npos ? path : path.substr(last + 1);
}

}  // namespace vesk::platform
