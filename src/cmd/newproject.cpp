#include "cmd/newproject.hpp"

#include "base/quote.hpp"
#include "base/shell_quote.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "cmd/caddy.hpp"
#include "cmd/command_table.hpp"
#include "cmd/config.hpp"
#include "cmd/deploy.hpp"
#include "cmd/git.hpp"
#include "cmd/project_state.hpp"
#include "cmd/repo_commands.hpp"
#include "cmd/root.hpp"
#include "cmd/service.hpp"
#include "cmd/ssh.hpp"
#include "cmd/templates.hpp"
#include "gitea/repos.hpp"
#include "platform/files.hpp"

namespace vesk::cmd {

namespace {

constexpr std::string_view kArrow = "\u2192";

constexpr int64_t kMaxPort = 65535;

// A text field of the settings file with its key, for the messages.
struct Setting {
  std::string_view key;
  const std::string& value;
};

Error badSetting(std::string_view key, std::string_view rule, std::string_view shown) {
  return Error("invalid config: \"" + std::string(key) + "\" " + std::string(rule) + ": " +
               std::string(shown));
}

// RFC 1123 host name: dot-separated labels of ASCII letters, digits and
// "-", none empty or longer than 63, none beginning or ending with "-".
bool isHostName(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  for (;;) {
    const size_t dot = s.find('.');
    const std::string_view label = s.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    for (const char c : label) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

// One summary line: the label and its blanks fill ten characters.
std::string summaryLine(std::string_view label, std::string_view value) {
  std::string line = "  " + std::string(label);
  line.append(label.size() < 10 ? 10 - label.size() : 1, ' ');
  return line + std::string(value) + "\n";
}

Result<void> validate(const NewProjectOptions& options) {
  if (options.type.empty()) return fail("--type/-t is required: " + stackTypeNames());
  if (findStackType(options.type) == nullptr)
    return fail("unknown type " + quote(options.type) +
                " \u2014 valid: " + stackTypeNames());
  return {};
}

}  // namespace

Result<void> checkHomelabSsh(const Config& cfg) {
  if (cfg.SSHHost.empty() || cfg.SSHUser.empty())
    return fail("homelab SSH not configured \u2014 run 'vesk config' to set ssh_host and ssh_user");
  return {};
}

Result<void> checkHomelabSettings(const Config& cfg) {
  // ssh reads an argument that begins with "-" as one of its options, and
  // some of those run a local command; blanks and control characters belong
  // in no user or host name.
  for (const Setting& s : {Setting{"ssh_host", cfg.SSHHost}, Setting{"ssh_user", cfg.SSHUser}}) {
    if (s.value.starts_with('-'))
      return fail(badSetting(s.key, "must not begin with \"-\", which ssh reads as an option",
                             quote(s.value)));
    if (s.value.find(' ') != std::string::npos || hasControlCharacter(s.value))
      return fail(badSetting(s.key, "must not hold blanks or control characters", quote(s.value)));
  }
  // These go into remote command lines and into the compose file and the
  // Caddy site, whose structure is made of lines: a line break in a value
  // would add lines of its own there.
  for (const Setting& s : {Setting{"projects_dir", cfg.ProjectsDir},
                           Setting{"homelab_dir", cfg.HomelabDir},
                           Setting{"proxy_host", cfg.ProxyHost},
                           Setting{"caddy_conf_dir", cfg.CaddyConfDir},
                           Setting{"caddy_reload_cmd", cfg.CaddyReloadCmd},
                           Setting{"domain", cfg.Domain}}) {
    if (hasControlCharacter(s.value))
      return fail(badSetting(s.key, "must not hold control characters", quote(s.value)));
  }
  // The domain opens the Caddy site block; braces or blanks in it would
  // open or close blocks of their own.
  if (const std::string domain = orDefault(cfg.Domain, kDefaultDomain); !isHostName(domain))
    return fail(badSetting("domain", "must be a host name", quote(domain)));
  if (const int64_t base = orDefault(cfg.PortStart, kDefaultPortStart); base < 1 || base > kMaxPort)
    return fail(badSetting("port_range_start", "must be a port from 1 to 65535",
                           std::to_string(base)));
  return {};
}

namespace {

constexpr std::string_view kAlreadyDone = " (already done)";

// Everything a run derives from the settings and the name.
struct Project {
  std::string name;
  std::string type;
  std::string fullName;  // <username>/<name> on Gitea
  std::string projectsDir, homelabDir, domain, caddyDir, reloadCmd, proxyHost;
  int64_t portBase = 0;
  std::string remoteClone, serviceDir, publicHost;

  Project(const Config& cfg, std::string_view name_, std::string_view type_)
      : name(name_),
        type(type_),
        fullName(cfg.Username + "/" + name),
        projectsDir(orDefault(cfg.ProjectsDir, kDefaultProjectsDir)),
        homelabDir(orDefault(cfg.HomelabDir, kDefaultHomelabDir)),
        domain(orDefault(cfg.Domain, kDefaultDomain)),
        caddyDir(orDefault(cfg.CaddyConfDir, kDefaultCaddyConfDir)),
        reloadCmd(orDefault(cfg.CaddyReloadCmd, kDefaultCaddyReloadCmd)),
        proxyHost(orDefault(cfg.ProxyHost, cfg.SSHHost)),
        portBase(orDefault(cfg.PortStart, kDefaultPortStart)),
        remoteClone(projectsDir + "/" + name),
        serviceDir(homelabDir + "/services/" + name),
        publicHost(name + "." + domain) {}

  ServerPaths paths() const {
    const CaddySite site = caddySite({}, {});
    return {.projectsDir = projectsDir,
            .clone = remoteClone,
            .servicesDir = homelabDir + "/services",
            .serviceDir = serviceDir,
            .caddyDir = caddyDir,
            .snippet = site.snippetPath(),
            .disabled = site.disabledPath()};
  }

  CaddySite caddySite(std::string_view user, std::string_view host) const {
    return {.user = user, .host = host, .folder = caddyDir, .name = name,
            .reloadCommand = reloadCmd};
  }

  ServerWanted wanted(const gitea::Repository& repo) const {
    return {.name = name,
            .cloneOrigin = withoutUserInfo(repo.CloneURL),
            .compose = [this](int64_t port) {
              return dockerComposeTemplate(name, type, port, projectsDir);
            },
            .envExample = dotEnvExample(name, type),
            .snippet = [this](int64_t port) { return caddySnippet(publicHost, proxyHost, port); },
            .portBase = portBase};
  }
};

// The repository's address goes into the working copy's settings with the
// token, which makes those settings private.
Result<void> addOrigin(const Config& cfg, const std::string& folder,
                       const gitea::Repository& repo) {
  TRY(checkCloneAddress(cfg, repo.CloneURL));
  TRY(runGit(folder, {"remote", "add", "origin", authCloneURL(cfg, repo.CloneURL)}));
  TRY(makeGitConfigPrivate(folder));
  return {};
}

// The server's half of the state, asked in one remote command.
Result<ServerState> lookAtServer(const Config& cfg, const Project& project) {
  const std::string context = "looking for the project on " + std::string(kServerLabel);
  const SshResult looked =
      sshRun(cfg.SSHUser, cfg.SSHHost, serverStateCommand(project.paths()));
  TRY_CONTEXT(context, looked.status);
  auto state = parseServerState(looked.output);
  if (!state) return fail(Error::wrap(context, std::move(state).error()));
  return state;
}

// A check's outcome with nothing to add to "ok".
template <typename T>
Result<std::string> bare(const Result<T>& outcome) {
  if (!outcome) return fail(outcome.error());
  return std::string();
}

// How the port was chosen, for the dry run's line.
std::string portDetail(const ServerPlan& plan, int64_t base) {
  const std::string port = std::to_string(plan.port);
  if (!plan.choice) return port + ": from the existing compose file";
  const PortChoice& choice = *plan.choice;
  if (choice.port == choice.rulePort) {
    const int64_t count = choice.rulePort - base;
    return port + ": base " + std::to_string(base) + " + " + std::to_string(count) +
           (count == 1 ? " service" : " services");
  }
  return port + ": " + std::to_string(choice.rulePort) + " by the rule is " +
         (choice.takenBy.empty() ? "in use on " + std::string(kServerLabel)
                                 : "published by service " + quote(choice.takenBy));
}

// `--dry-run`: every check newproject makes before acting, one line each,
// and nothing changed anywhere.
Result<void> runDryRun(platform::Console& console, const NewProjectOptions& options) {
  TRY(validate(options));
  const std::string name(options.name);
  int failed = 0;
  auto check = [&console, &failed](std::string_view what, const Result<std::string>& outcome) {
    std::string text = outcome ? (outcome->empty() ? "ok" : "ok (" + *outcome + ")")
                               : outcome.error().message();
    if (!outcome) ++failed;
    console.out.write("Checking " + std::string(what) + "... " + text + "\n");
    return outcome.has_value();
  };
  auto verdict = [](const Verdict& v, std::string_view fresh,
                    std::string_view resumed) -> Result<std::string> {
    if (v.conflict()) return fail(v.problem);
    return std::string(v.done() ? resumed : fresh);
  };
  auto finish = [&console, &failed]() -> Result<void> {
    if (failed > 0)
      return fail("the run would not go ahead: " + std::to_string(failed) +
                  (failed == 1 ? " check failed" : " checks failed"));
    console.out.write("\nEvery check is ok: the run would go ahead\n");
    return {};
  };

  console.out.write("==> Checking " + quote(name) + " (" + options.type +
                    "): a dry run, nothing is changed\n\n");
  if (!check("the name", bare(gitea::checkRepoName(name))))
    return finish();
  auto cfg = loadConfig();
  Result<void> settings = cfg ? checkHomelabSsh(*cfg) : fail(cfg.error());
  if (settings) settings = checkHomelabSettings(*cfg);
  if (!check("settings", bare(settings))) return finish();
  const Project project(*cfg, name, options.type);
  const std::string& user = cfg->SSHUser;
  const std::string& host = cfg->SSHHost;

  // The local folder and Gitea.
  std::optional<gitea::Repository> repo;
  auto local = readLocalState(name);
  if (!local) {
    check("the local folder ./" + name, bare(local));
    return finish();
  }
  auto connection = openGitea(*cfg);
  Result<std::optional<gitea::Repository>> found =
      connection ? gitea::findRepo(*connection, cfg->Username, name)
                 : Result<std::optional<gitea::Repository>>(fail(connection.error()));
  const bool giteaOk =
      check("Gitea at " + cfg->URL + " with the token of " + cfg->Username,
            bare(found));
  if (giteaOk) {
    repo = *found;
    const GitPlan git = planGit(name, project.fullName, *local, repo,
                                [&] { return compareWithOrigin(name, local->head); });
    check("the local folder ./" + name,
          verdict(git.local, "free", git.push ? "exists, would resume" : "exists, done"));
    if (!git.local.conflict())
      check("the Gitea repo " + project.fullName,
            verdict(git.repo, "free", git.push ? "exists, would resume" : "exists, done"));
  }

  // The server.
  auto state = lookAtServer(*cfg, project);
  if (!check("ssh login " + user + "@" + host,
             bare(state)))
    return finish();
  const ServerPaths paths = project.paths();
  for (const auto& [folder, folderState] :
       {std::pair{paths.projectsDir, state->projects}, std::pair{paths.servicesDir, state->services},
        std::pair{paths.caddyDir, state->caddy}}) {
    Result<std::string> outcome = std::string();
    if (folderState == FolderState::makeable) outcome = std::string("would be made");
    else if (folderState != FolderState::ready) outcome = fail(folderStateText(folderState));
    check("the folder " + folder + " on " + std::string(kServerLabel), outcome);
  }
  // Without the repository the clone's origin cannot be compared; the
  // address Gitea would give a new one is not known before it exists.
  const gitea::Repository wantedRepo =
      repo ? *repo : gitea::Repository{.CloneURL = state->cloneOrigin};
  const ServerPlan plan = planServer(paths, *state, project.wanted(wantedRepo));
  if (repo || state->clone != ServerState::Clone::clone)
    check("the clone " + project.remoteClone,
          verdict(plan.clone, "free", "exists, would be kept"));
  check("the service files in " + project.serviceDir,
        verdict(plan.service, "free", "exist, would be kept"));
  check("the port", plan.portError ? Result<std::string>(fail(*plan.portError))
                                   : Result<std::string>(portDetail(plan, project.portBase)));
  const CaddySite site = project.caddySite(user, host);
  check("the Caddy site https://" + project.publicHost,
        verdict(plan.site, "no snippet " + site.snippetPath() + " yet", "its snippet matches"));
  return finish();
}

}  // namespace

Result<void> runNewProject(platform::Console& console, const NewProjectOptions& options) {
  if (options.dryRun) return runDryRun(console, options);
  TRY(validate(options));
  TRY_ASSIGN(const Config cfg, loadConfig());
  TRY(checkHomelabSsh(cfg));
  TRY(checkNewRepoName(options.name));
  TRY(checkHomelabSettings(cfg));

  const Project project(cfg, options.name, options.type);
  const std::string& name = project.name;
  const std::string& type = project.type;
  const std::string& user = cfg.SSHUser;
  const std::string& host = cfg.SSHHost;
  const int steps = options.deploy ? 7 : 6;
  bool acted = false;
  auto step = [&console, &acted, steps](int n, std::string_view text, bool done = false) {
    acted = acted || !done;
    console.out.write("[" + std::to_string(n) + "/" + std::to_string(steps) + "] " +
                      std::string(text) + (done ? std::string(kAlreadyDone) : "") + "\n");
  };

  // What an earlier run left, looked at before anything is made: a piece
  // that is there but not this project's stops the run untouched.
  TRY_ASSIGN(const LocalState local, readLocalState(name));
  TRY_ASSIGN(gitea::GiteaConnection connection, openGitea(cfg));
  auto found = gitea::findRepo(connection, cfg.Username, name);
  if (!found) return fail(Error::wrap("looking for the Gitea repo", std::move(found).error()));
  const GitPlan git =
      planGit(name, project.fullName, local, *found, [&] { return compareWithOrigin(name, local.head); });
  if (git.local.conflict()) return fail(git.local.problem);
  if (git.repo.conflict()) return fail(git.repo.problem);

  console.out.write("==> Scaffolding " + quote(name) + " (" + type + ")\n\n");

  step(1, "Creating local project directory...", git.local.done());
  if (!git.local.done()) {
    TRY_CONTEXT("creating folder", platform::createFolders(name, 0755));
    // Older git has no -b; its complaint about the first try is already on
    // the terminal, so only the fallback's failure is reported.
    if (!runGit(name, {"init", "-b", "main"})) TRY(runGit(name, {"init"}));
  }

  // A working copy already there keeps its files as they are: they may
  // have been changed since.
  step(2, "Writing starter files...", git.local.done());
  if (!git.local.done())
    TRY_CONTEXT("writing starter files", writeStarterFiles(name, type));

  step(3, "Creating Gitea repo...", git.repo.done());
  gitea::Repository repo;
  if (git.repo.done()) {
    repo = **found;
    if (!git.local.done()) TRY(addOrigin(cfg, name, repo));
    step(4, "Initial commit and push...", !git.push);
    if (git.push) {
      if (git.commit) {
        TRY(runGit(name, {"add", "."}));
        TRY(runGit(name, {"commit", "-m", "Initial commit"}));
      }
      TRY(runGit(name, {"push", "-u", "origin", "main"}));
    }
  } else {
    TRY_ASSIGN(repo, publishNewRepo(cfg, {.folder = name,
                                          .repo = {.Name = name,
                                                   .Description = options.description,
                                                   .Private = options.isPrivate},
                                          .created =
                                              [&](const gitea::Repository& created) {
                                                console.out.write("   " + std::string(kArrow) +
                                                                  " " + created.HTMLURL + "\n");
                                                step(4, "Initial commit and push...");
                                              },
                                          .connection = &connection}));
  }

  const std::string cloneAddress = authCloneURL(cfg, repo.CloneURL);
  const std::string& projectsDir = project.projectsDir;
  const std::string& remoteClone = project.remoteClone;
  const std::string& serviceDir = project.serviceDir;
  const std::string& publicHost = project.publicHost;
  const std::string stepFive =
      "Setting up " + std::string(kServerLabel) + " (" + user + "@" + host + ")...";

  // One remote command learns what the server holds of the project and
  // what the port survey needs; a look that cannot be had stops the run,
  // since guessing could give two services the same port.
  auto state = lookAtServer(cfg, project);
  if (!state) {
    step(5, stepFive);
    return fail(std::move(state).error());
  }
  const ServerPlan plan = planServer(project.paths(), *state, project.wanted(repo));
  for (const Verdict* v : {&plan.clone, &plan.service, &plan.site})
    if (v->conflict()) {
      step(5, stepFive);
      return fail(v->problem);
    }
  step(5, stepFive, plan.clone.done() && plan.service.done());
  if (plan.portError) return fail(*plan.portError);
  const int64_t port = plan.port;
  if (!plan.clone.done()) {
    // Every inserted value is quoted for the remote shell: a project name
    // or folder must arrive there as data, never as a second command.
    // git on the server may print the clone address; the runner masks the
    // token in it before it can reach a message. The clone's configuration
    // holds the token, so it is made private in the same command: no later
    // step can forget it once the clone is there.
    TRY_CONTEXT("cloning on " + std::string(kServerLabel),
                sshRun(user, host,
                       "mkdir -p " + shellQuote(projectsDir) + " && git clone " +
                           shellQuote(cloneAddress) + " " + shellQuote(remoteClone) +
                           " && chmod 600 " + shellQuote(remoteClone + "/.git/config"))
                    .status);
    console.out.write("   Cloned " + std::string(kArrow) + " " + remoteClone + "\n");
  }
  if (plan.writeCompose)
    TRY_CONTEXT("writing docker-compose.yml",
                sshWriteFile(user, host, serviceDir + "/docker-compose.yml",
                             dockerComposeTemplate(name, type, port, projectsDir)));
  if (plan.writeEnvExample)
    TRY_CONTEXT("writing .env.example",
                sshWriteFile(user, host, serviceDir + "/.env.example", dotEnvExample(name, type)));
  if (!plan.service.done())
    console.out.write("   Homelab service " + std::string(kArrow) + " " + serviceDir + "\n");

  step(6, "Adding Caddy config...", plan.site.done());
  // The reload command is the user's own and runs exactly as configured.
  const CaddySite site = project.caddySite(user, host);
  SiteInstall installed;
  if (!plan.site.done()) {
    TRY_ASSIGN(installed, installSite(site, caddySnippet(publicHost, project.proxyHost, port)));
    switch (installed.outcome) {
      case SiteInstall::Outcome::reloaded:
        console.out.write("   https://" + publicHost + " " + std::string(kArrow) +
                          " localhost:" + std::to_string(port) + "\n");
        break;
      case SiteInstall::Outcome::refused:
        console.out.write("   Caddy refused the new site \u2014 its snippet is set aside as " +
                          site.disabledPath() + "\n");
        break;
      case SiteInstall::Outcome::reloadFailed:
        console.out.write("   Warning: Caddy reload failed \u2014 reload manually when ready\n");
        break;
    }
    // What an earlier run set aside is stale once the snippet is back.
    if (state->disabledSnippet && installed.outcome != SiteInstall::Outcome::refused)
      TRY_CONTEXT("removing the set-aside Caddy snippet",
                  sshRun(user, host, "rm -f -- " + shellQuote(site.disabledPath())).status);
  }

  // The project is made whatever the deploy does, so the summary comes
  // either way and the deploy's failure after it.
  Result<Deployed> deployed = Deployed{};
  if (options.deploy) {
    step(7, "Deploying...");
    deployed = deployService(console, cfg, {.name = name, .indent = "   "});
  }

  console.out.write("\nDone!\n" + summaryLine("Local:", "./" + name) +
                    summaryLine("Gitea:", repo.HTMLURL) +
                    summaryLine(std::string(kServerLabel) + ":", remoteClone) +
                    summaryLine("Service:", serviceDir) +
                    summaryLine("URL:", "https://" + publicHost) +
                    summaryLine("Port:", std::to_string(port)));
  if (plan.choice && port != plan.choice->rulePort) {
    // Said where the port is shown: a reader expecting base + count learns
    // why this one differs.
    const std::string rule = std::to_string(plan.choice->rulePort);
    console.out.write(std::string(12, ' ') + "(" + rule + " by the rule is " +
                      (plan.choice->takenBy.empty()
                           ? "in use on " + std::string(kServerLabel)
                           : "published by service " + quote(plan.choice->takenBy)) +
                      ")\n");
  }
  if (deployed && deployed->live) console.out.write(summaryLine("Live:", deployed->address));
  if (!acted) console.out.write("\nNothing to do: " + quote(name) + " is already set up\n");
  // Everything else is in place, which the summary has said; the run still
  // fails, since the site it promised is not served.
  if (installed.outcome == SiteInstall::Outcome::refused)
    return fail("Caddy refused the new site " + publicHost + ": " + installed.message);
  if (!deployed) return fail(Error::wrap("deploying", std::move(deployed).error()));
  return {};
}

namespace {

constexpr FlagRow<NewProjectOptions> kNewprojectFlags[] = {
    {.name = "type",
     .shorthand = 't',
     .member = &NewProjectOptions::type,
     .usage = "Stack type: node, python, go, static (required)"},
    {.name = "private",
     .shorthand = 'p',
     .member = &NewProjectOptions::isPrivate,
     .usage = "Make the Gitea repo private"},
    {.name = "desc",
     .shorthand = 'd',
     .member = &NewProjectOptions::description,
     .usage = "Repo description"},
    {.name = "deploy",
     .member = &NewProjectOptions::deploy,
     .usage = "Build, start and check the service after setting it up"},
    {.name = "dry-run",
     .member = &NewProjectOptions::dryRun,
     .usage = "Check everything and print the plan; change nothing"},
};

// The name comes from the argument; the flags fill in the rest.
constexpr CommandRow<NewProjectOptions> kNewprojectRow{
    .use = "newproject <name>",
    .shortText =
        "Full project scaffold: local + Gitea + server clone + homelab service + Caddy "
        "subdomain",
    .args = cli::exactArgs(1),
    .flags = kNewprojectFlags,
    .run =
        [](const Context& context, const NewProjectOptions& o, const Args& args) {
          NewProjectOptions options = o;
          options.name = args[0];
          return runNewProject(context.console, options);
        },
};

}  // namespace

constinit const Row kNewprojectCommand(kNewprojectRow);

}  // namespace vesk::cmd
