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

Result<void> runNewProject(platform::Console& console, const NewProjectOptions& options) {
  TRY(validate(options));
  TRY_ASSIGN(const Config cfg, loadConfig());
  TRY(checkHomelabSsh(cfg));
  TRY(checkNewRepoName(options.name));
  TRY(checkHomelabSettings(cfg));

  const std::string name(options.name);
  const std::string& type = options.type;
  const std::string& user = cfg.SSHUser;
  const std::string& host = cfg.SSHHost;
  const int steps = options.deploy ? 7 : 6;
  auto step = [&console, steps](int n, std::string_view text) {
    console.out.write("[" + std::to_string(n) + "/" + std::to_string(steps) + "] " +
                      std::string(text) + "\n");
  };

  console.out.write("==> Scaffolding " + quote(name) + " (" + type + ")\n\n");

  step(1, "Creating local project directory...");
  TRY_CONTEXT("creating folder", platform::createFolders(name, 0755));
  // Older git has no -b; its complaint about the first try is already on
  // the terminal, so only the fallback's failure is reported.
  if (!runGit(name, {"init", "-b", "main"})) TRY(runGit(name, {"init"}));

  step(2, "Writing starter files...");
  TRY_CONTEXT("writing starter files", writeStarterFiles(name, type));

  step(3, "Creating Gitea repo...");
  TRY_ASSIGN(const gitea::Repository repo,
             publishNewRepo(cfg, {.folder = name,
                                  .repo = {.Name = name,
                                           .Description = options.description,
                                           .Private = options.isPrivate},
                                  .created =
                                      [&](const gitea::Repository& created) {
                                        console.out.write("   " + std::string(kArrow) + " " +
                                                          created.HTMLURL + "\n");
                                        step(4, "Initial commit and push...");
                                      }}));

  const std::string cloneAddress = authCloneURL(cfg, repo.CloneURL);
  const std::string projectsDir = orDefault(cfg.ProjectsDir, kDefaultProjectsDir);
  const std::string homelabDir = orDefault(cfg.HomelabDir, kDefaultHomelabDir);
  const std::string domain = orDefault(cfg.Domain, kDefaultDomain);
  const std::string caddyDir = orDefault(cfg.CaddyConfDir, kDefaultCaddyConfDir);
  const std::string reloadCmd = orDefault(cfg.CaddyReloadCmd, kDefaultCaddyReloadCmd);
  const std::string proxyHost = orDefault(cfg.ProxyHost, cfg.SSHHost);
  const int64_t portBase = orDefault(cfg.PortStart, kDefaultPortStart);
  const std::string remoteClone = projectsDir + "/" + name;
  const std::string serviceDir = homelabDir + "/services/" + name;
  const std::string publicHost = name + "." + domain;

  step(5, "Setting up " + std::string(kServerLabel) + " (" + user + "@" + host + ")...");
  // Surveyed before anything of this project is on the server, so the
  // first service gets the base port itself. A missing folder counts 0; a
  // survey that cannot be had stops the run, since guessing could give two
  // services the same port. One remote command, since each costs a round
  // trip to the server.
  const std::string countContext = "counting services on " + std::string(kServerLabel);
  const SshResult surveyed = sshRun(user, host, portSurveyCommand(homelabDir + "/services"));
  TRY_CONTEXT(countContext, surveyed.status);
  auto survey = parsePortSurvey(surveyed.output);
  if (!survey) return fail(Error::wrap(countContext, std::move(survey).error()));
  TRY_ASSIGN(const PortChoice portChoice, choosePort(portBase, *survey));
  const int64_t port = portChoice.port;
  // Every inserted value is quoted for the remote shell: a project name or
  // folder must arrive there as data, never as a second command.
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
  TRY_CONTEXT("writing docker-compose.yml",
              sshWriteFile(user, host, serviceDir + "/docker-compose.yml",
                           dockerComposeTemplate(name, type, port, projectsDir)));
  TRY_CONTEXT("writing .env.example",
              sshWriteFile(user, host, serviceDir + "/.env.example", dotEnvExample(name, type)));
  console.out.write("   Homelab service " + std::string(kArrow) + " " + serviceDir + "\n");

  step(6, "Adding Caddy config...");
  // The reload command is the user's own and runs exactly as configured.
  const CaddySite site{
      .user = user, .host = host, .folder = caddyDir, .name = name, .reloadCommand = reloadCmd};
  TRY_ASSIGN(const SiteInstall installed,
             installSite(site, caddySnippet(publicHost, proxyHost, port)));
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
  if (port != portChoice.rulePort) {
    // Said where the port is shown: a reader expecting base + count learns
    // why this one differs.
    const std::string rule = std::to_string(portChoice.rulePort);
    console.out.write(std::string(12, ' ') + "(" + rule + " by the rule is " +
                      (portChoice.takenBy.empty()
                           ? "in use on " + std::string(kServerLabel)
                           : "published by service " + quote(portChoice.takenBy)) +
                      ")\n");
  }
  if (deployed && deployed->live) console.out.write(summaryLine("Live:", deployed->address));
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
