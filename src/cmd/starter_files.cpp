// Writing the starter files into the local project folder.
#include <filesystem>
#include <string>

#include "cmd/templates.hpp"
#include "platform/files.hpp"

namespace vesk::cmd {

Result<void> writeStarterFiles(std::string_view dir, std::string_view stackType) {
  for (const StarterFile& file : starterFiles(dir, stackType)) {
    // Cleaned by its text alone, not by asking the file system, so that
    // "work/../demo" means "demo" even when "work" does not exist.
    std::filesystem::path path = (std::filesystem::path(dir) / file.path).lexically_normal();
    std::string folder = path.parent_path().string();
    if (!folder.empty())
      if (Result<void> made = platform::createFolders(folder, 0755); !made)
        return fail("creating folder " + made.error().message());
    if (Result<void> written = platform::writeFile(path.string(), file.text, 0644); !written)
      return fail("writing " + written.error().message());
  }
  return {};
}

}  // namespace vesk::cmd
