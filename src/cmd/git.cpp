#include "cmd/git.hpp"

#include "base/quote.hpp"
#include "base/url.hpp"
#include "cmd/config.hpp"
#include "platform/process.hpp"

namespace vesk::cmd {
namespace {

// "git <args>", the way the user would have typed it, minus any token.
std::string describeGit(const std::vector<std::string>& args) {
  std::string text = "git";
  for (const std::string& arg : args) {
    text += ' ';
    text += maskUrlPassword(arg);
  }
  return text;
}

Result<platform::Finished> startGit(std::string_view dir, const std::vector<std::string>& args,
                                    platform::Sink out, platform::Sink err) {
  auto finished = platform::run({.program = "git", .args = args, .dir = dir, .out = out,
                                 .err = err});
  if (!finished) return fail(Error::wrap(describeGit(args), std::move(finished).error()));
  TRY_CONTEXT(describeGit(args), platform::checkExit(*finished));
  return finished;
}

}  // namespace

Result<void> runGit(std::string_view dir, const std::vector<std::string>& args) {
  TRY(startGit(dir == "." ? "" : dir, args, platform::Sink::Inherit, platform::Sink::Inherit));
  return {};
}

Result<std::string> currentBranch() {
  static const std::vector<std::string> kArgs{"rev-parse", "--abbrev-ref", "HEAD"};
  // Outside a working copy this fails on purpose; git's complaint would only
  // confuse the caller, who falls back to a default branch.
  TRY_ASSIGN(platform::Finished finished,
             startGit("", kArgs, platform::Sink::Capture, platform::Sink::Discard));
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  std::string_view branch = finished.out;
  const size_t first = branch.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::string();
  branch = branch.substr(first, branch.find_last_not_of(kSpace) - first + 1);
  return std::string(branch);
}

Result<std::optional<std::string>> askGit(const std::vector<std::string>& args) {
  auto finished = platform::run({.program = "git", .args = args, .out = platform::Sink::Capture,
                                 .err = platform::Sink::Discard});
  if (!finished) return fail(Error::wrap(describeGit(args), std::move(finished).error()));
  if (!finished->succeeded()) return std::nullopt;
  return std::move(finished->out);
}

std::string authCloneURL(std::string_view username, std::string_view token,
                         std::string_view cloneURL) {
  constexpr std::string_view kHttps = "https://";
  if (!cloneURL.starts_with(kHttps)) return std::string(cloneURL);
  std::string url;
  url.reserve(cloneURL.size() + username.size() + token.size() + 2);
  url.append(kHttps).append(username).append(":").append(token).append("@");
  url.append(cloneURL.substr(kHttps.size()));
  return url;
}

std::string authCloneURL(const Config& cfg, std::string_view cloneURL) {
  return authCloneURL(cfg.Username, cfg.Token, cloneURL);
}

Result<void> checkCloneAddress(std::string_view cloneURL) {
  if (!cloneURL.starts_with('-')) return {};
  return fail("refusing clone address " + quote(maskUrlPassword(cloneURL)) +
              " from the server: it begins with \"-\"");
}

}  // namespace vesk::cmd
