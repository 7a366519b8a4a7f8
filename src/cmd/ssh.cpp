#include "cmd/ssh.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "base/path.hpp"
#include "base/secret.hpp"
#include "base/shell_quote.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "platform/process.hpp"
#include "platform/ssh_share.hpp"

namespace vesk::cmd {
namespace {

// ssh's output as it may appear in a message. A failed remote `git clone`
// prints the token-bearing address it was given, and git may repeat the
// token in forms that are no address at all, so besides every address's
// password, the passwords that the command itself carries are hidden
// wherever they appear, as written there and decoded (git decodes the
// escapes of an address's password before it uses it).
std::string outputForMessage(std::string_view output, std::string_view command) {
  std::string text = maskUrlPasswords(trimAscii(output));
  for (const std::string& password : urlPasswords(command)) {
    text = maskSecret(text, password);
    text = maskSecret(text, percentDecode(password));
  }
  return text;
}

SshResult resultOf(Result<platform::Finished> finished) {
  if (!finished) return {.output = {}, .status = fail(std::move(finished).error())};
  Result<void> status = platform::checkExit(*finished);
  return {.output = std::move(finished->out), .status = std::move(status)};
}

// Runs ssh and leaves the meaning of a failure to the caller; the status is
// that of the process, unwrapped. Every call of a run goes through the
// run's shared connection where there is one.
SshResult runSsh(const std::string& target, std::string_view command,
                 std::optional<std::string_view> input) {
  std::vector<std::string> args{"-o", "BatchMode=yes"};
  if (platform::SshShare* share = platform::SshShare::current()) {
    platform::SshJoin join = share->join(args, target);
    if (join.failed) return resultOf(std::move(*join.failed));
    args.insert(args.end(), join.options.begin(), join.options.end());
  }
  args.push_back(target);
  args.emplace_back(command);
  return resultOf(platform::run({.program = "ssh",
                                 .args = args,
                                 .input = input,
                                 .out = platform::Sink::Capture,
                                 .errToOut = true}));
}

}  // namespace

SshResult sshRun(std::string_view user, std::string_view host, std::string_view command) {
  const std::string target = std::string(user) + "@" + std::string(host);
  SshResult result = runSsh(target, command, std::nullopt);
  if (!result.status) {
    std::string shown = outputForMessage(result.output, command);
    if (shown.empty()) shown = "command failed";
    result.status = fail(Error::wrap("ssh " + target + ": " + shown,
                                     std::move(result.status).error()));
  }
  return result;
}

Result<void> sshWriteFile(std::string_view user, std::string_view host,
                          std::string_view remotePath, std::string_view content) {
  const std::string target = std::string(user) + "@" + std::string(host);
  const std::string command = "mkdir -p " + shellQuote(parentPath(remotePath)) +
                              " && cat > " + shellQuote(remotePath);
  SshResult result = runSsh(target, command, content);
  if (!result.status) {
    return fail(Error::wrap("writing " + std::string(remotePath) + " on " + target + ": " +
                                outputForMessage(result.output, command),
                            std::move(result.status).error()));
  }
  return {};
}

}  // namespace vesk::cmd
