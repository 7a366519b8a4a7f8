// `newproject`: from a name to a published service in one run.
#pragma once

#include <string>

#include "base/error.hpp"
#include "platform/console.hpp"

namespace vesk::cmd {

struct NewProjectOptions {
  std::string name;         // folder, repository, service and subdomain
  std::string type;         // stack type: node, python, go or static
  std::string description;  // of the Gitea repository
  bool isPrivate = true;
};

// Creates the local project, the Gitea repository with its first commit, the
// clone and service on the home-lab server and its Caddy site, printing one
// line per step and a summary.
Result<void> runNewProject(platform::Console& console, const NewProjectOptions& options);

}  // namespace vesk::cmd
