#include "cmd/root.hpp"

#include <new>

#include "cli/dispatch.hpp"
#include "cmd/config.hpp"
#include "cmd/git.hpp"
#include "cmd/newproject.hpp"
#include "cmd/repo_commands.hpp"
#include "platform/line_reader.hpp"

namespace vesk::cmd {

namespace {

using cli::Args;
using cli::Command;

void describe(Command& cmd, std::string use, std::string shortText) {
  cmd.use = std::move(use);
  cmd.shortText = std::move(shortText);
}

}  // namespace

CommandTree::CommandTree(platform::Console& console) {
  Options& o = options;

  describe(rootCmd, "vesk", "Gitea project and repo manager");
  rootCmd.longText =
      "vesk \u2014 create Gitea repos, commit, push, and pull without leaving the terminal.";

  describe(cloneCmd, "clone <repo>",
           "Clone a Gitea repo (use owner/repo or just repo for your own)");
  cloneCmd.argRule = cli::exactArgs(1);
  cloneCmd.run = [&console](Command&, const Args& args) { return runClone(console, args[0]); };

  describe(commitCmd, "commit", "Stage all changes and commit");
  commitCmd.flags.defineString("message", 'm', &o.commitMsg, "", "Commit message");
  commitCmd.flags.markRequired("message");
  commitCmd.run = [&o](Command&, const Args&) { return runCommit(o.commitMsg); };

  describe(configCmd, "config", "Set your Gitea URL, username, and API token");
  configCmd.run = [&console](Command&, const Args&) {
    platform::LineReader in(0);
    return runConfig(console, in);
  };

  describe(connectCmd, "connect", "Create a Gitea repo for the current directory and push");
  connectCmd.flags.defineBool("private", 'p', &o.repoPrivate, false, "Make the repo private");
  connectCmd.flags.defineString("desc", 'd', &o.repoDesc, "", "Repo description");
  connectCmd.run = [&console, &o](Command&, const Args&) {
    return runConnect(console, o.repoDesc, o.repoPrivate);
  };

  describe(initCmd, "init <project-name>", "Create a local project folder and a new Gitea repo");
  initCmd.argRule = cli::exactArgs(1);
  initCmd.flags.defineBool("private", 'p', &o.repoPrivate, false, "Make the repo private");
  initCmd.flags.defineString("desc", 'd', &o.repoDesc, "", "Repo description");
  initCmd.run = [&console, &o](Command&, const Args& args) {
    return runInit(console, args[0], o.repoDesc, o.repoPrivate);
  };

  describe(listCmd, "list", "List your Gitea repos");
  listCmd.run = [&console](Command&, const Args&) { return runList(console); };

  describe(newprojectCmd, "newproject <name>",
           "Full project scaffold: local + Gitea + " + std::string(kServerLabel) +
               " clone + homelab service + Caddy subdomain");
  newprojectCmd.argRule = cli::exactArgs(1);
  newprojectCmd.flags.defineString("type", 't', &o.npType, "",
                                   "Stack type: node, python, go, static (required)");
  newprojectCmd.flags.defineBool("private", 'p', &o.npPrivate, true,
                                 "Make the Gitea repo private");
  newprojectCmd.flags.defineString("desc", 'd', &o.repoDesc, "", "Repo description");
  newprojectCmd.run = [&console, &o](Command&, const Args& args) {
    return runNewProject(console, {.name = args[0],
                                   .type = o.npType,
                                   .description = o.repoDesc,
                                   .isPrivate = o.npPrivate});
  };

  describe(pullCmd, "pull", "Pull latest changes from Gitea");
  pullCmd.run = [](Command&, const Args&) { return runPull(); };

  describe(pushCmd, "push", "Push current branch to Gitea");
  pushCmd.run = [](Command&, const Args&) { return runPush(); };

  describe(statusCmd, "status", "Show git status of the current directory");
  statusCmd.run = [](Command&, const Args&) { return runStatus(); };

  // Attachment order is the order of the command search and of suggestions;
  // help lists sort by name on their own.
  for (Command* c : {&cloneCmd, &connectCmd, &listCmd, &newprojectCmd, &configCmd,
                     &initCmd, &commitCmd, &pushCmd, &pullCmd, &statusCmd})
    rootCmd.addCommand(*c);
}

int Execute(int argc, char** argv) {
  platform::guardStandardStreams();
  platform::FdOutput out(1);
  platform::FdOutput err(2);
  platform::Console console{out, err};
  bool succeeded;
  // Every failure vesk expects is an error value, so an exception is a
  // fault of vesk or memory running out; it still ends in an error line
  // and status 1, not an abort. Its own text is not shown: it could quote
  // anything, the token included.
  try {
    CommandTree tree(console);
    cli::Args words(argv + (argc > 0 ? 1 : 0), argv + argc);
    succeeded = cli::dispatch(tree.rootCmd, words, console).has_value();
  } catch (const std::bad_alloc&) {
    err.write("Error: out of memory\n");
    return 1;
  } catch (...) {
    err.write("Error: unexpected internal failure\n");
    return 1;
  }

  // Output that never arrived fails the run whatever the command did: a
  // script must not take a truncated list for a whole one. A reader that
  // has gone (`vesk list | head -1`) has what it wanted and needs no
  // message; nor is one added to the error of a command that failed.
  if (out.failed()) {
    if (succeeded && !out.readerGone())
      err.write("Error: writing to standard output: " + out.failureText() + "\n");
    return 1;
  }
  return succeeded ? 0 : 1;
}

}  // namespace vesk::cmd
