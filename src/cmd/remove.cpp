// `vesk remove <name>`: takes a project off the server again, piece by
// piece, in the order that leaves nothing pointing at what is gone.
#include <string>
#include <string_view>

#include "base/quote.hpp"
#include "base/shell_quote.hpp"
#include "base/text.hpp"
#include "cmd/caddy.hpp"
#include "cmd/command_table.hpp"
#include "cmd/config.hpp"
#include "cmd/newproject.hpp"
#include "cmd/repo_commands.hpp"
#include "cmd/root.hpp"
#include "cmd/service.hpp"
#include "cmd/ssh.hpp"
#include "gitea/repos.hpp"
#include "platform/line_reader.hpp"

namespace vesk::cmd {
namespace {

constexpr std::string_view kArrow = "\u2192";

struct RemoveOptions {
  std::string name;      // the project: from the argument
  bool yes = false;      // no question asked
  bool volumes = false;  // the service's volumes go too
  bool repo = false;     // the Gitea repository goes too
};

// Which pieces of the project the server holds, from one look.
struct Pieces {
  bool composeFile = false;
  bool serviceFolder = false;
  bool clone = false;
  bool snippet = false;
  bool disabledSnippet = false;
};

// The one remote command that looks for every piece: a marker line for each
// that is there.
std::string lookCommand(const std::string& serviceDir, const std::string& clone,
                        const CaddySite& site) {
  std::string command;
  const auto look = [&command](std::string_view test, const std::string& path,
                               std::string_view marker) {
    command += "[ " + std::string(test) + " " + shellQuote(path) +
               " ] && echo vesk:" + std::string(marker) + "; ";
  };
  look("-f", serviceDir + "/docker-compose.yml", "compose");
  look("-e", serviceDir, "service");
  look("-e", clone, "clone");
  look("-f", site.snippetPath(), "snippet");
  look("-f", site.disabledPath(), "disabled");
  return command + "true";
}

Pieces readPieces(std::string_view output) {
  Pieces pieces;
  while (!output.empty()) {
    const size_t end = output.find('\n');
    const std::string_view line = trimAscii(output.substr(0, end));
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    pieces.composeFile = pieces.composeFile || line == "vesk:compose";
    pieces.serviceFolder = pieces.serviceFolder || line == "vesk:service";
    pieces.clone = pieces.clone || line == "vesk:clone";
    pieces.snippet = pieces.snippet || line == "vesk:snippet";
    pieces.disabledSnippet = pieces.disabledSnippet || line == "vesk:disabled";
  }
  return pieces;
}

// compose down in the service folder. The compose file names `.env` as the
// service's environment, without which compose refuses every command; a
// service that never had one gets an empty one for the moment.
std::string composeDownCommand(const std::string& serviceDir, bool volumes) {
  const std::string env = shellQuote(serviceDir + "/.env");
  return "e=; [ -e " + env + " ] || { e=1; : > " + env + "; }; (" +
         composeCommand(serviceDir, std::string("down --rmi all --remove-orphans") +
                                        (volumes ? " --volumes" : "")) +
         "); s=$?; [ -z \"$e\" ] || rm -f -- " + env + "; exit $s";
}

Result<void> confirm(platform::Console& console, platform::LineReader& in, const std::string& name,
                     bool repo) {
  if (!in.fromTerminal())
    return fail("not removing " + quote(name) +
                " unasked: standard input is no terminal \u2014 pass --yes to remove it without "
                "a question");
  console.out.write("This takes " + quote(name) + " off " + std::string(kServerLabel) +
                    ": its service, Caddy site, service folder and clone" +
                    (repo ? ", and its Gitea repo" : "") +
                    ". The local folder stays.\nType the project name to confirm: ");
  // Only the line's end comes off: the name is compared as it was typed.
  const std::string line = in.readLine();
  std::string_view answer = line;
  if (answer.ends_with('\n')) answer.remove_suffix(1);
  if (answer.ends_with('\r')) answer.remove_suffix(1);
  if (answer != name)
    return fail("the name typed was not " + quote(name) + ": nothing removed");
  console.out.write("\n");
  return {};
}

Result<void> runRemove(platform::Console& console, platform::LineReader& in,
                       const RemoveOptions& options) {
  const std::string& name = options.name;
  TRY_ASSIGN(const Config cfg, loadConfig());
  if (cfg.SSHHost.empty() || cfg.SSHUser.empty())
    return fail("homelab SSH not configured \u2014 run 'vesk config' to set ssh_host and ssh_user");
  // The name ends the two folders that are deleted whole: the rules that
  // keep a new repository's name from being a path ("", ".", "..", "/")
  // keep these deletions inside their folders.
  TRY_CONTEXT("invalid project name", gitea::checkRepoName(name));
  TRY(checkHomelabSettings(cfg));
  if (!options.yes) TRY(confirm(console, in, name, options.repo));

  const std::string& user = cfg.SSHUser;
  const std::string& host = cfg.SSHHost;
  const std::string server(kServerLabel);
  const std::string remoteClone = orDefault(cfg.ProjectsDir, kDefaultProjectsDir) + "/" + name;
  const std::string serviceDir =
      orDefault(cfg.HomelabDir, kDefaultHomelabDir) + "/services/" + name;
  const std::string caddyDir = orDefault(cfg.CaddyConfDir, kDefaultCaddyConfDir);
  const std::string reloadCmd = orDefault(cfg.CaddyReloadCmd, kDefaultCaddyReloadCmd);
  const CaddySite site{
      .user = user, .host = host, .folder = caddyDir, .name = name, .reloadCommand = reloadCmd};
  const int steps = options.repo ? 5 : 4;
  auto step = [&console, steps](int n, std::string_view text) {
    console.out.write("[" + std::to_string(n) + "/" + std::to_string(steps) + "] " +
                      std::string(text) + "\n");
  };
  auto note = [&console](std::string_view text) {
    console.out.write("   " + std::string(text) + "\n");
  };
  auto skipped = [&note](std::string_view what) {
    note("No " + std::string(what) + " \u2014 skipped");
  };

  console.out.write("==> Removing " + quote(name) + " from " + server + " (" + user + "@" + host +
                    ")\n\n");
  const SshResult looked = sshRun(user, host, lookCommand(serviceDir, remoteClone, site));
  TRY_CONTEXT("looking for the project on " + server, looked.status);
  const Pieces pieces = readPieces(looked.output);

  step(1, "Stopping service...");
  if (pieces.composeFile) {
    TRY_CONTEXT("stopping the service",
                sshRun(user, host, composeDownCommand(serviceDir, options.volumes)).status);
    note(options.volumes ? "Service down; its containers, image and volumes removed"
                         : "Service down; its containers and image removed");
  } else {
    skipped("compose file in " + serviceDir);
  }

  // Before the folders: a site left behind would point at a port nothing
  // serves, and keep its certificate renewing.
  step(2, "Removing Caddy site...");
  if (pieces.snippet || pieces.disabledSnippet) {
    TRY_CONTEXT("removing the Caddy site", removeSite(site, pieces.snippet));
    note("Removed " + std::string(kArrow) + " " +
         (pieces.snippet ? site.snippetPath() + ", Caddy reloaded" : site.disabledPath()));
  } else {
    skipped("Caddy site " + site.snippetPath());
  }

  step(3, "Removing service folder...");
  if (pieces.serviceFolder) {
    TRY_CONTEXT("removing the service folder",
                sshRun(user, host, "rm -rf -- " + shellQuote(serviceDir)).status);
    note("Removed " + std::string(kArrow) + " " + serviceDir);
  } else {
    skipped("service folder " + serviceDir);
  }

  step(4, "Removing clone...");
  if (pieces.clone) {
    TRY_CONTEXT("removing the clone",
                sshRun(user, host, "rm -rf -- " + shellQuote(remoteClone)).status);
    note("Removed " + std::string(kArrow) + " " + remoteClone);
  } else {
    skipped("clone " + remoteClone);
  }

  if (options.repo) {
    step(5, "Deleting Gitea repo...");
    TRY_ASSIGN(gitea::GiteaConnection connection, openGitea(cfg));
    auto deleted = gitea::deleteRepo(connection, cfg.Username, name);
    if (!deleted) return fail(Error::wrap("deleting Gitea repo", std::move(deleted).error()));
    const std::string repoName = cfg.Username + "/" + name;
    if (*deleted)
      note("Deleted " + std::string(kArrow) + " " + repoName);
    else
      skipped("Gitea repo " + repoName);
  }

  console.out.write("\nDone!\n");
  return {};
}

}  // namespace

namespace {

constexpr FlagRow<RemoveOptions> kRemoveFlags[] = {
    {.name = "yes",
     .shorthand = 'y',
     .member = &RemoveOptions::yes,
     .usage = "Remove without asking for the name"},
    {.name = "volumes",
     .member = &RemoveOptions::volumes,
     .usage = "Also remove the service's volumes"},
    {.name = "repo", .member = &RemoveOptions::repo, .usage = "Also delete the Gitea repo"},
};

constexpr CommandRow<RemoveOptions> kRemoveRow{
    .use = "remove <name>",
    .shortText = "Take a project off the server: service, Caddy site and clone",
    .args = cli::exactArgs(1),
    .flags = kRemoveFlags,
    // Asking the server for its services would cost a connection on every
    // TAB; a name typed back is no burden.
    .completeArgs = [](const Args&, std::string_view, std::vector<std::string>&) {
      return unsigned{cli::kDirectiveNoFileComp};
    },
    .run = [](const Context& context, const RemoveOptions& o, const Args& args) {
      RemoveOptions options = o;
      options.name = args[0];
      platform::LineReader in(0);
      return runRemove(context.console, in, options);
    },
};

}  // namespace

constinit const Row kRemoveCommand(kRemoveRow);

}  // namespace vesk::cmd
