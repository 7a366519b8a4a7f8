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
// askGit in the folder `dir` ("." for the current one).
Result<std::optional<std::string>> askGitIn(std::string_view dir,
                                            const std::vector<std::string>& args);

// `cloneURL` with the user's credentials put in, so that git can push over
// HTTPS without asking. Only "https://" addresses get them: anything else
// is returned as it is rather than send a token in the clear or over ssh.
// Both are percent-encoded (encodeUserInfo()): a user name that is an
// e-mail address, or a token with ':' or '/', would otherwise end the user
// information early, and git would take part of it for the host and print
// the rest.
std::string authCloneURL(std::string_view username, std::string_view token,
                         std::string_view cloneURL);
std::string authCloneURL(const Config& cfg, std::string_view cloneURL);

// A clone address that the server sent, checked before it goes on git's
// command line, where git would read it in ways that vesk cannot let
// through: one that begins with "-" as an option; one that is not an
// "http://" or "https://" address as a local path or another transport
// ("file://", "ext::", "fd::"); and one that holds a control character,
// raw or percent-encoded, is repeated whole, token and all, in git's
// complaint about it. With `cfg`, also the user name and token that
// authCloneURL() would put into an "https://" address, for the last reason.
Result<void> checkCloneAddress(std::string_view cloneURL);
Result<void> checkCloneAddress(const Config& cfg, std::string_view cloneURL);

// Makes the git configuration of the working copy in `dir` readable by its
// owner alone: it holds the token once vesk has cloned with it or added it
// as a remote. git keeps that mode when it rewrites the file later.
Result<void> makeGitConfigPrivate(std::string_view dir);

}  // namespace vesk::cmd
