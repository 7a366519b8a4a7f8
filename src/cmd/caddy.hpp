// A project's Caddy site on the server: its snippet in Caddy's folder and
// the reload that makes Caddy serve what the folder holds. Caddy keeps its
// running configuration when a reload fails, so each function here leaves
// the folder matching what Caddy serves whenever it can.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vesk::cmd {

// Where a project's site lives on the server and how Caddy is reloaded.
struct CaddySite {
  std::string_view user;           // ssh login on the server
  std::string_view host;           // ssh host
  std::string_view folder;         // caddy_conf_dir (or its default)
  std::string_view name;           // the project: its snippet is <name>.caddy
  std::string_view reloadCommand;  // caddy_reload_cmd, run as configured

  std::string snippetPath() const;   // <folder>/<name>.caddy
  std::string disabledPath() const;  // <folder>/<name>.caddy.disabled, which
                                     // Caddy does not read
};

// How installSite went.
struct SiteInstall {
  enum class Outcome {
    reloaded,      // Caddy serves the new site
    refused,       // the snippet made the reload fail: it is left disabled
    reloadFailed,  // the reload fails with or without it: the snippet stays
  };
  Outcome outcome = Outcome::reloaded;
  // With `refused`: what Caddy said of the snippet (see caddyMessage()).
  std::string message{};
};

// Writes `snippet` as the site's snippet and reloads Caddy. When the reload
// fails, the snippet is set aside as the disabled file and Caddy reloaded
// once more: if that succeeds the snippet was the cause and stays disabled;
// if not, the snippet is put back and nothing more is reloaded. Fails with
// "writing Caddy snippet: ..." or "setting the Caddy snippet aside: ..."
// when a file on the server cannot be written or moved.
Result<SiteInstall> installSite(const CaddySite& site, std::string_view snippet);

// Takes the site off Caddy. A disabled file is deleted (Caddy never read
// it). The snippet is set aside and Caddy reloaded; on success the set-aside
// file is deleted, and on failure the snippet is put back as it was and the
// error is "Caddy reload failed, so the site stays: <Caddy's message>".
// `hasSnippet` says whether the snippet is there (the caller has looked):
// without it nothing is reloaded.
Result<void> removeSite(const CaddySite& site, bool hasSnippet);

// What a failed reload printed, for a message: the text after "Error: " on
// the last line that begins so (how Caddy's command line states its error
// below its log lines), else the whole output; every address's password
// masked, trimmed, made printable. `fallback` when that leaves nothing.
std::string caddyMessage(std::string_view output, std::string_view fallback);

}  // namespace vesk::cmd
