#include "cmd/caddy.hpp"

#include "base/quote.hpp"
#include "base/secret.hpp"
#include "base/shell_quote.hpp"
#include "base/text.hpp"
#include "cmd/ssh.hpp"

namespace vesk::cmd {
namespace {

constexpr std::string_view kErrorPrefix = "Error: ";

SshResult reload(const CaddySite& site) { return sshRun(site.user, site.host, site.reloadCommand); }

Result<void> moveFile(const CaddySite& site, const std::string& from, const std::string& to) {
  return sshRun(site.user, site.host, "mv -f -- " + shellQuote(from) + " " + shellQuote(to)).status;
}

std::string failureText(const SshResult& result) {
  return result.status ? std::string() : result.status.error().message();
}

}  // namespace

std::string CaddySite::snippetPath() const {
  return std::string(folder) + "/" + std::string(name) + ".caddy";
}

std::string CaddySite::disabledPath() const { return snippetPath() + ".disabled"; }

std::string caddyMessage(std::string_view output, std::string_view fallback) {
  const std::string text = maskUrlPasswords(output);
  std::string_view view = trimAscii(text);
  std::string_view chosen = view;
  while (!view.empty()) {
    const size_t end = view.find('\n');
    const std::string_view line = trimAscii(view.substr(0, end));
    if (line.starts_with(kErrorPrefix)) chosen = trimAscii(line.substr(kErrorPrefix.size()));
    view.remove_prefix(end == std::string_view::npos ? view.size() : end + 1);
  }
  if (chosen.empty()) return std::string(fallback);
  return printableLines(chosen);
}

Result<SiteInstall> installSite(const CaddySite& site, std::string_view snippet) {
  const std::string path = site.snippetPath();
  const std::string disabled = site.disabledPath();
  TRY_CONTEXT("writing Caddy snippet", sshWriteFile(site.user, site.host, path, snippet));
  const SshResult first = reload(site);
  if (first.status) return SiteInstall{.outcome = SiteInstall::Outcome::reloaded};
  // Caddy still serves what it served before; whether the new snippet is
  // what it cannot take shows when it is out of the way.
  TRY_CONTEXT("setting the Caddy snippet aside", moveFile(site, path, disabled));
  if (reload(site).status)
    return SiteInstall{.outcome = SiteInstall::Outcome::refused,
                       .message = caddyMessage(first.output, failureText(first))};
  // Something else keeps Caddy from reloading: the snippet belongs there
  // for the reload the user will make once that is mended.
  TRY_CONTEXT("putting the Caddy snippet back", moveFile(site, disabled, path));
  return SiteInstall{.outcome = SiteInstall::Outcome::reloadFailed};
}

Result<void> removeSite(const CaddySite& site, bool hasSnippet) {
  const std::string path = site.snippetPath();
  const std::string disabled = site.disabledPath();
  if (!hasSnippet) return sshRun(site.user, site.host, "rm -f -- " + shellQuote(disabled)).status;
  // Set aside rather than deleted, so that it can be put back as it was if
  // Caddy will not reload without it.
  TRY_CONTEXT("setting the Caddy snippet aside", moveFile(site, path, disabled));
  const SshResult reloaded = reload(site);
  if (reloaded.status)
    return sshRun(site.user, site.host, "rm -f -- " + shellQuote(disabled)).status;
  TRY_CONTEXT("putting the Caddy snippet back", moveFile(site, disabled, path));
  return fail("Caddy reload failed, so the site stays: " +
              caddyMessage(reloaded.output, failureText(reloaded)));
}

}  // namespace vesk::cmd
