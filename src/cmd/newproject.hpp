// `newproject`: from a name to a published service in one run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/console.hpp"

namespace vesk::cmd {

struct Config;

struct NewProjectOptions {
  std::string name;         // folder, repository, service and subdomain
  std::string type;         // stack type: node, python, go or static
  std::string description;  // of the Gitea repository
  bool isPrivate = true;
  bool deploy = false;      // go on to build, start and check the service
  bool dryRun = false;      // only check and say what would happen
};

// Fails with "homelab SSH not configured — run 'vesk config' to set
// ssh_host and ssh_user" unless both are set.
Result<void> checkHomelabSsh(const Config& cfg);

// The settings that newproject puts on ssh's command line, into remote
// commands and into the generated files, checked before it acts on them:
// ssh_host and ssh_user must not begin with "-" nor hold blanks or control
// characters, the folders, proxy_host, caddy_reload_cmd and domain must not
// hold control characters, the domain (or its default) must be a host name
// and port_range_start (or its default) a port, 1 to 65535. Fails with
// "invalid config: \"<key>\" <rule>: <value>" for the first that breaks
// its rule, in the order of the file. Only newproject uses these settings,
// so only newproject asks: `config` and the Gitea commands still work with
// a settings file whose home-lab part is amiss.
Result<void> checkHomelabSettings(const Config& cfg);

// Creates the local project, the Gitea repository with its first commit, the
// clone and service on the home-lab server and its Caddy site, printing one
// line per step and a summary; with `deploy`, a seventh step deploys the
// service (deployService) and the summary ends with its public address.
// A piece that an earlier run made, as this run would make it, is kept and
// its step says " (already done)"; one that is there but differs stops the
// run before that system is changed, saying what to do. With `dryRun`, it
// only checks, one "Checking <what>... ok" (or the reason) line each, and
// fails with "the run would not go ahead: N checks failed" when any fails.
Result<void> runNewProject(platform::Console& console, const NewProjectOptions& options);

}  // namespace vesk::cmd
