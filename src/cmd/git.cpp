#include "cmd/git.hpp"

#include <algorithm>

#include "base/quote.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "cmd/config.hpp"
#include "platform/files.hpp"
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
  return std::string(trimAscii(finished.out));
}

Result<std::optional<std::string>> askGit(const std::vector<std::string>& args) {
  return askGitIn(".", args);
}

Result<std::optional<std::string>> askGitIn(std::string_view dir,
                                            const std::vector<std::string>& args) {
  auto finished = platform::run({.program = "git", .args = args, .dir = dir == "." ? "" : dir,
                                 .out = platform::Sink::Capture, .err = platform::Sink::Discard});
  if (!finished) return fail(Error::wrap(describeGit(args), std::move(finished).error()));
  if (!finished->succeeded()) return std::nullopt;
  return std::move(finished->out);
}

std::string authCloneURL(std::string_view username, std::string_view token,
                         std::string_view cloneURL) {
  constexpr std::string_view kHttps = "https://";
  if (!cloneURL.starts_with(kHttps)) return std::string(cloneURL);
  std::string url(kHttps);
  url.append(encodeUserInfo(username)).append(":").append(encodeUserInfo(token)).append("@");
  url.append(cloneURL.substr(kHttps.size()));
  return url;
}

std::string authCloneURL(const Config& cfg, std::string_view cloneURL) {
  return authCloneURL(cfg.Username, cfg.Token, cloneURL);
}

namespace {

bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

bool holdsControl(std::string_view text) {
  return std::ranges::any_of(text, isControl);
}

// Whether `text` holds a control character as it is or as an escape that
// git decodes into one ("%0a", "%7F").
bool holdsControlOrItsEscape(std::string_view text) {
  if (holdsControl(text)) return true;
  for (size_t i = text.find('%'); i != std::string_view::npos && i + 2 < text.size();
       i = text.find('%', i + 1)) {
    const char high = text[i + 1];
    const char low = static_cast<char>(text[i + 2] | 0x20);  // hex digits in lower case
    const bool hexLow = (low >= '0' && low <= '9') || (low >= 'a' && low <= 'f');
    if (((high == '0' || high == '1') && hexLow) || (high == '7' && low == 'f')) return true;
  }
  return false;
}

Result<void> refuse(std::string_view cloneURL, std::string_view why) {
  return fail("refusing clone address " + quote(maskUrlPassword(cloneURL)) +
              " from the server: " + std::string(why));
}

}  // namespace

Result<void> checkCloneAddress(std::string_view cloneURL) {
  if (cloneURL.starts_with('-')) return refuse(cloneURL, "it begins with \"-\"");
  // Lower case only, as the server writes it: git picks a transport by the
  // scheme's exact spelling, and "HTTPS://" would not get the credentials.
  if (!cloneURL.starts_with("https://") && !cloneURL.starts_with("http://"))
    return refuse(cloneURL, "it is not an http or https address");
  if (holdsControlOrItsEscape(cloneURL))
    return refuse(cloneURL, "it holds a control character");
  return {};
}

Result<void> checkCloneAddress(const Config& cfg, std::string_view cloneURL) {
  TRY(checkCloneAddress(cloneURL));
  if (!cloneURL.starts_with("https://")) return {};
  // Encoded, they would reach git as escapes that it refuses by printing
  // the whole address.
  if (holdsControl(cfg.Username))
    return fail("refusing the username of the settings: it holds a control character");
  if (holdsControl(cfg.Token))
    return fail("refusing the token of the settings: it holds a control character");
  return {};
}

Result<void> makeGitConfigPrivate(std::string_view dir) {
  // Asked of git rather than assumed to be .git/config: in a linked working
  // tree or a submodule, .git is a file naming the real folder.
  static const std::vector<std::string> kArgs{"rev-parse", "--git-path", "config"};
  TRY_ASSIGN(platform::Finished finished,
             startGit(dir == "." ? "" : dir, kArgs, platform::Sink::Capture,
                      platform::Sink::Inherit));
  std::string path = finished.out;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  if (dir != "." && !path.starts_with('/')) path = platform::joinPath(dir, path);
  TRY_CONTEXT("making the git configuration private", platform::setFileMode(path, 0600));
  return {};
}

}  // namespace vesk::cmd
