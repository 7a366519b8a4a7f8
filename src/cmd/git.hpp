// vesk's use of the local git: the helpers and the commands built on them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vesk::cmd {

struct Config;

// Runs git with `args` in `dir` ("." for the current folder). Its output and
// messages go straight to the user's terminal; it gets no input. On failure
// the message is "git <args>: <why>", with any token in an address masked.
Result<void> runGit(std::string_view dir, const std::vector<std::string>& args);

// The branch checked out in the current folder ("HEAD" when detached).
Result<std::string> currentBranch();

// What git writes on standard output for `args` in the current folder, or
// nothing when it exits unsuccessfully: the caller asks a question and says
// itself what "no" means, so git's own complaint is left out. Fails only
// when git cannot be run at all ("git <args>: <why>").
Result<std::optional<std::string>> askGit(const std::vector<std::string>& args);

// `cloneURL` with the user's credentials put in, so that git can push over
// HTTPS without asking. Only "https://" addresses get them: anything else
// is returned as it is rather than send a token in the clear or over ssh.
std::string authCloneURL(std::string_view username, std::string_view token,
                         std::string_view cloneURL);
std::string authCloneURL(const Config& cfg, std::string_view cloneURL);

// A clone address that the server sent, checked before it goes on git's
// command line: one that begins with "-" would be read as an option.
Result<void> checkCloneAddress(std::string_view cloneURL);

// The commands; positional arguments are not used by any of them.
Result<void> runCommit(std::string_view message);
Result<void> runPush();
Result<void> runPull();
Result<void> runStatus();

}  // namespace vesk::cmd
