// vesk's use of the ssh client: commands and files on the home-lab server.
// Authentication is whatever the user's own ssh setup provides; vesk never
// asks for or passes a password. While a platform::SshShare lives (Execute
// keeps one for the run), all calls to one user@host share one connection,
// so a run logs in once.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vesk::cmd {

// How a remote command went: its output and whether it succeeded. The
// output comes back on failure too, because some callers read it either way.
struct SshResult {
  // Standard output and standard error of ssh together, in the order they
  // were written, exactly as received (a trailing line break is kept). It is
  // not masked: a caller that shows it must hide secrets first.
  std::string output;
  // On failure "ssh <user>@<host>: <output>: <why>", or
  // "ssh <user>@<host>: command failed: <why>" when there was no output.
  // <output> is trimmed of white space, with the password of every address
  // in it masked, and so is every password of an address in `command`
  // wherever the output repeats it. <why> is "exit status N", or why ssh
  // could not be started.
  Result<void> status;
};

// Runs `command` through the login shell of `user` on `host`. BatchMode, so
// that a missing key or an untrusted host fails at once instead of waiting
// for an answer no one will type. The remote shell reads the command text:
// values put into it must go through shellQuote().
[[nodiscard]] SshResult sshRun(std::string_view user, std::string_view host,
                               std::string_view command);

// Writes `content` to `remotePath` on `host` byte for byte, creating its
// parent folders; the content goes through ssh's input, never the command
// line. On failure: "writing <remotePath> on <user>@<host>: <output>: <why>",
// the output trimmed and masked as for sshRun().
Result<void> sshWriteFile(std::string_view user, std::string_view host,
                          std::string_view remotePath, std::string_view content);

}  // namespace vesk::cmd
