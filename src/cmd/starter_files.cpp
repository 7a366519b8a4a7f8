// Writing the starter files into the local project folder.
#include <string>

#include "base/path.hpp"
#include "cmd/templates.hpp"
#include "platform/files.hpp"

namespace vesk::cmd {

Result<void> writeStarterFiles(std::string_view dir, std::string_view stackType) {
  for (const StarterFile& file : starterFiles(dir, stackType)) {
    // Cleaned by its text alone, not by asking the file system, so that
    // "work/../demo" means "demo" even when "work" does not exist.
    const std::string path = cleanPath(std::string(dir) + "/" + std::string(file.path));
    if (path.find('/') != std::string::npos)
      if (Result<void> made = platform::createFolders(parentPath(path), 0755); !made)
        return fail("creating folder " + made.error().message());
    if (Result<void> written = platform::writeFile(path, file.text, 0644); !written)
      return fail("writing " + written.error().message());
  }
  return {};
}

}  // namespace vesk::cmd
