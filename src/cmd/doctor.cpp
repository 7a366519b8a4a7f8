// `vesk doctor`: every setting newproject depends on, tried out one by one
// without changing anything, each with what to do when it fails.
#include "cmd/doctor.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "base/path.hpp"
#include "base/quote.hpp"
#include "base/shell_quote.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "base/url.hpp"
#include "cli/dispatch.hpp"
#include "cmd/command_table.hpp"
#include "cmd/config.hpp"
#include "cmd/newproject.hpp"
#include "cmd/repo_commands.hpp"
#include "cmd/root.hpp"
#include "cmd/ssh.hpp"
#include "gitea/repos.hpp"
#include "platform/process.hpp"

namespace vesk::cmd {
namespace {

// Markers of the answer. File lines come back behind "|", so that no line
// of a Caddyfile can pass for a marker.
constexpr std::string_view kStartMark = "vesk:doctor";
// Marks that end in a blank are followed by a value on the same line; those without one, the start
// mark and the ps mark, stand alone and are compared whole.
constexpr std::string_view kGitMark = "vesk:git ";
constexpr std::string_view kComposeMark = "vesk:compose ";
constexpr std::string_view kCaddyDirMark = "vesk:caddydir ";
constexpr std::string_view kCaddyfileMark = "vesk:caddyfile ";
constexpr std::string_view kServicesDirMark = "vesk:servicesdir ";
// Printed only when `docker ps` succeeded, so that a report with no running list means the
// containers could not be asked about, not that none run.
constexpr std::string_view kPsMark = "vesk:ps";
// One line per running container: the compose working folder from its label, with empty labels
// dropped by sed.
constexpr std::string_view kRunningMark = "vesk:running ";
// The first line of the port survey, which ends the part read here.
constexpr std::string_view kSurveyMark = "vesk:count ";

// Always the first place looked at; caddyfilePlaces adds at most one more.
constexpr std::string_view kSystemCaddyfile = "/etc/caddy/Caddyfile";

// Each line trimmed, empty ones kept as empty views, and a final newline adds no empty element:
// "a\n\nb\n" gives {"a", "", "b"}.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    out.push_back(trimAscii(text.substr(0, end)));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return out;
}


// The argument of an `import` line, unquoted; empty for any other line.
std::string_view importArgument(std::string_view line) {
  line = trimAscii(line);
  // Only "import" followed by a blank counts: "imports x" and a bare "import" both give an empty
  // argument.
  if (!line.starts_with("import") || line.size() == 6 || (line[6] != ' ' && line[6] != '\t'))
    return {};
  line = trimAscii(line.substr(6));
  if (!line.empty() && (line.front() == '"' || line.front() == '`')) {
    const size_t close = line.find(line.front(), 1);
    return close == std::string_view::npos ? std::string_view() : line.substr(1, close - 1);
  }
  // Unquoted, the argument ends at the first blank, so `import snippet arg` gives "snippet".
  return line.substr(0, std::min(line.find_first_of(" \t"), line.size()));
}

std::string withoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  return std::string(path);
}

}  // namespace

std::vector<std::string> caddyfilePlaces(std::string_view caddyDir) {
  // The Caddyfile beside the Caddy folder is the second place, unless it cleans to the system file
  // itself, in which case that file is listed once.
  std::vector<std::string> places{std::string(kSystemCaddyfile)};
  const std::string beside = parentPath(caddyDir) + "/Caddyfile";
  if (cleanPath(beside) != kSystemCaddyfile) places.push_back(beside);
  return places;
}

// Every look at the server in one command, whose lines parseServerReport reads in order: the start
// mark, then git and compose only when found (v2 preferred over v1), the folder states, the Caddy
// folder as the server expands it, each readable Caddyfile followed by its import lines behind
// "|", the services folder, the ps block only when docker answered, and last the port survey.
std::string serverCheckCommand(const ServerPlaces& places) {
  // The same folder is given to the port survey and printed back, so portProblems can match survey
  // names against the containers' working folders.
  const std::string servicesDir = std::string(places.homelabDir) + "/services";
  std::string caddyfiles;
  for (const std::string& place : caddyfilePlaces(places.caddyDir))
    caddyfiles += " " + shellQuote(place);
  // Assignments and `for` words expand a leading "~", so every path comes
  // back as the server names it. Looking needs no write: -w asks the
  // system whether the login could write there.
  return "echo " + std::string(kStartMark) +
         "; v=$(git --version 2>/dev/null) && printf '" + std::string(kGitMark) +
         "%s\\n' \"$v\"; if docker compose version >/dev/null 2>&1; then echo '" +
         std::string(kComposeMark) +
         "v2'; elif command -v docker-compose >/dev/null 2>&1; then echo '" +
         std::string(kComposeMark) +
         "v1'; fi; " + folderStateCommand("projects", places.projectsDir) +
         folderStateCommand("homelab", places.homelabDir) +
         folderStateCommand("caddy", places.caddyDir) + "c=" + shellQuote(places.caddyDir) +
         "; printf '" + std::string(kCaddyDirMark) +
         "%s\\n' \"$c\"; for f in" + caddyfiles +
         "; do [ -f \"$f\" ] && [ -r \"$f\" ] || continue; printf '" +
         std::string(kCaddyfileMark) +
         "%s\\n' \"$f\"; grep import \"$f\" 2>/dev/null | sed 's/^/|/'; done; s=" +
         shellQuote(servicesDir) + "; printf '" + std::string(kServicesDirMark) +
         "%s\\n' \"$s\"; if r=$(docker ps --format "
         "'{{.Label \"com.docker.compose.project.working_dir\"}}' 2>/dev/null); then echo " +
         std::string(kPsMark) + "; printf '%s\\n' \"$r\" | sed '/^$/d; s/^/" +
         std::string(kRunningMark) + "/'; fi; " + portSurveyCommand(servicesDir);
}

// Reads the answer of serverCheckCommand into a report; lines not recognised are skipped, and a
// missing value leaves its field at its default.
Result<ServerReport> parseServerReport(std::string_view output) {
  const std::vector<std::string_view> all = lines(output);
  size_t first = all.size();
  // Searched from the end, so whatever a login banner or start-up file printed before the command,
  // even a line equal to the mark, is skipped.
  for (size_t i = all.size(); i-- > 0;) {
    if (all[i] == kStartMark) {
      first = i;
      break;
    }
  }
  if (first == all.size()) {
    std::string_view last;
    for (std::string_view line : all)
      if (!line.empty()) last = line;
    // Without the mark, the last non-empty line is the likeliest to say what the shell made of the
    // command.
    return fail("no answer to the checks: " + quote(last));
  }
  ServerReport report;
  // Points at the Caddyfile whose import lines are being read; it is reset by every other line, so
  // "|" lines attach only to the file mark right above them.
  ServerReport::Caddyfile* caddyfile = nullptr;
  // Reading stops at the survey's first line; the survey is parsed on its own from the whole
  // output below.
  for (size_t i = first + 1; i < all.size() && !all[i].starts_with(kSurveyMark); ++i) {
    const std::string_view line = all[i];
    if (line.starts_with('|')) {
      // "|" lines before any Caddyfile mark belong to no file and are dropped.
      if (caddyfile == nullptr) continue;
      if (const std::string_view argument = importArgument(line.substr(1)); !argument.empty())
        caddyfile->imports.emplace_back(argument);
      continue;
    }
    caddyfile = nullptr;
    if (line.starts_with(kGitMark)) {
      // Git's version text goes to the screen later, so control characters are taken out here.
      report.git = printable(line.substr(kGitMark.size()));
    } else if (line.starts_with(kComposeMark)) {
      const std::string_view version = line.substr(kComposeMark.size());
      // Any text other than v1 or v2 counts as no compose.
      report.compose = version == "v2"   ? ServerReport::Compose::v2
                       : version == "v1" ? ServerReport::Compose::v1
                                         : ServerReport::Compose::none;
    } else if (const auto folder = readFolderLine(line)) {
      // Keys other than these three are ignored.
      const auto& [key, state] = *folder;
      if (key == "projects") report.projects = state;
      if (key == "homelab") report.homelab = state;
      if (key == "caddy") report.caddy = state;
    } else if (line.starts_with(kCaddyDirMark)) {
      report.caddyDir = line.substr(kCaddyDirMark.size());
    } else if (line.starts_with(kCaddyfileMark)) {
      caddyfile = &report.caddyfiles.emplace_back();
      caddyfile->path = line.substr(kCaddyfileMark.size());
    } else if (line.starts_with(kServicesDirMark)) {
      report.servicesDir = line.substr(kServicesDirMark.size());
    } else if (line == kPsMark) {
      // An empty list, which differs from none: docker answered, even if no container runs.
      report.running.emplace();
    } else if (line.starts_with(kRunningMark) && report.running) {
      report.running->emplace_back(line.substr(kRunningMark.size()));
    }
  }
  // A survey that cannot be read fails the whole report.
  TRY_ASSIGN(report.ports, parsePortSurvey(output));
  return report;
}

bool importCovers(std::string_view argument, std::string_view caddyfile,
                  std::string_view caddyDir) {
  std::string path(argument);
  // A relative argument is resolved against the Caddyfile's own folder; either way the path then
  // holds a "/", so rfind always finds one.
  if (!path.starts_with('/')) path = parentPath(caddyfile) + "/" + path;
  const size_t slash = path.rfind('/');
  const std::string_view pattern = std::string_view(path).substr(slash + 1);
  // The folder part must clean to the Caddy folder, as the server expanded it.
  if (cleanPath(path.substr(0, slash)) != cleanPath(caddyDir)) return false;
  // "*" then a tail that every "<name>.caddy" ends with.
  if (!pattern.starts_with('*')) return false;
  const std::string_view tail = pattern.substr(1);
  // The tail may hold no further glob characters and must be a suffix of ".caddy": "*caddy"
  // passes, "*.cad" does not.
  return tail.find_first_of("*?[") == std::string_view::npos &&
         std::string_view(".caddy").ends_with(tail);
}

std::vector<PortProblem> portProblems(const ServerReport& report) {
  // Ordered by port, so the problems come out in port order; a service listed twice under one port
  // counts once.
  std::map<int64_t, std::vector<std::string>> publishers;
  for (const PortSurvey::Published& p : report.ports.published) {
    std::vector<std::string>& services = publishers[p.port];
    if (std::find(services.begin(), services.end(), p.service) == services.end())
      services.push_back(p.service);
  }
  // Called only when the running list is set, since it reads through it unchecked.
  const auto runs = [&report](const std::string& service) {
    const std::string folder = withoutTrailingSlashes(report.servicesDir) + "/" + service;
    return std::any_of(report.running->begin(), report.running->end(),
                       [&folder](const std::string& dir) {
                         return withoutTrailingSlashes(dir) == folder;
                       });
  };
  const std::vector<int64_t>& listening = report.ports.listening;
  std::vector<PortProblem> problems;
  for (const auto& [port, services] : publishers) {
    const std::string number = std::to_string(port);
    // A port published by several services gets this problem only; whether it is held is not
    // asked.
    if (services.size() > 1) {
      std::string names;
      for (size_t i = 0; i < services.size(); ++i)
        names += (i == 0 ? "" : i + 1 == services.size() ? " and " : ", ") + quote(services[i]);
      problems.push_back({"port " + number + " is published by " + names,
                          "give all but one of them another port in its docker-compose.yml"});
      continue;
    }
    // A running service's own container listens on its port; only one that
    // is down can find it held by something else.
    if (report.running && !runs(services.front()) &&
        std::find(listening.begin(), listening.end(), port) != listening.end())
      problems.push_back({"port " + number + " of service " + quote(services.front()) +
                              ", which is not running, is held by another program",
                          "stop that program, or give " + quote(services.front()) +
                              " another port in its docker-compose.yml"});
  }
  return problems;
}

std::optional<std::string> plainHttpRemoteHost(std::string_view url) {
  url = trimAscii(url);
  if (url.size() < 7 || !equalsIgnoringAsciiCase(url.substr(0, 7), "http://")) return std::nullopt;
  std::string_view authority = url.substr(7);
  // The authority ends at the first "/", "?" or "#".
  authority = authority.substr(0, std::min(authority.find_first_of("/?#"), authority.size()));
  // User and password are cut off at the last "@", so they are never taken for the host.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (host.starts_with('[')) {
    // A bracketed IPv6 host drops its brackets and port: "[::1]:3000" gives "::1".
    host = host.substr(1, std::min(host.find(']'), host.size()) - 1);
  } else if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  const std::string name = toLower(host);
  const bool loopback =
      name == "localhost" || name.ends_with(".localhost") || name == "::1" ||
      (name.starts_with("127.") &&
       name.find_first_not_of("0123456789.") == std::string::npos);
  if (loopback) return std::nullopt;
  // The host is returned in its own case; only the comparison above is lowered.
  return std::string(host);
}

namespace {

// The lines of the run: one per check, and the count at the end.
class Checks {
public:
  explicit Checks(platform::Console& console) : console_(console) {}

  // Writes no newline: every begin must be followed by exactly one of pass, failure, skip or
  // unknown, which ends the line.
  void begin(std::string_view what) {
    ++total_;
    console_.out.write("Checking " + std::string(what) + "... ");
  }
  void pass(std::string_view detail = {}) {
    console_.out.write(detail.empty() ? std::string("ok\n") : "ok (" + std::string(detail) + ")\n");
  }
  void failure(std::string_view reason, std::string_view hint) {
    ++failed_;
    console_.out.write(std::string(reason) + "\n   hint: " + std::string(hint) + "\n");
  }
  void failure(const Error& error, std::string_view hint) { failure(error.message(), hint); }
  void skip(std::string_view why) {
    ++skipped_;
    console_.out.write("skipped: " + std::string(why) + "\n");
  }
  // Counted in the total but neither failed nor skipped, so an unknown line alone never fails the
  // run.
  void unknown(std::string_view why) {
    console_.out.write("unknown (" + std::string(why) + ")\n");
  }
  // A check that cannot run at all: its line says why.
  void skipped(std::string_view what, std::string_view why) {
    begin(what);
    skip(why);
  }

  // With no failure the line says all passed even when some were skipped or unknown; otherwise,
  // for example, "2 of 12 checks failed, 3 skipped."
  Result<void> finish() {
    std::string line;
    if (failed_ == 0) {
      line = "All " + std::to_string(total_) + " checks passed.";
    } else {
      line = std::to_string(failed_) + " of " + std::to_string(total_) + " checks failed";
      if (skipped_ > 0) line += ", " + std::to_string(skipped_) + " skipped";
      line += ".";
    }
    console_.out.write("\n" + line + "\n");
    // The lines above say everything; the status alone tells a script.
    if (failed_ > 0) return fail(cli::reportedFailure());
    return {};
  }

private:
  platform::Console& console_;
  int total_ = 0;
  int failed_ = 0;
  int skipped_ = 0;
};

// The settings: present, complete and valid (the domain has a line of its
// own). `cfg` is set when the Gitea checks can run, `sshUsable` when the
// server's can.
struct Settings {
  std::optional<Config> cfg;
  bool sshUsable = false;
};

// Leaves cfg unset only when the settings cannot be loaded; incomplete or invalid ssh settings
// keep cfg, so the Gitea checks still run, but leave sshUsable false.
Settings checkSettings(Checks& checks) {
  const std::string path = configPath();
  checks.begin("settings");
  auto loaded = loadConfig();
  if (!loaded) {
    checks.failure(loaded.error(), "vesk reads its settings from " + path +
                                       "; 'vesk config' writes them");
    return {};
  }
  Settings settings{.cfg = *loaded};
  const Config& cfg = *loaded;
  if (cfg.SSHHost.empty() || cfg.SSHUser.empty()) {
    // Names just the fields that are empty, with the verb agreeing with their number.
    const std::string missing = cfg.SSHHost.empty() && cfg.SSHUser.empty()
                                    ? "\"ssh_host\" and \"ssh_user\" are"
                                : cfg.SSHHost.empty() ? "\"ssh_host\" is"
                                                      : "\"ssh_user\" is";
    checks.failure("incomplete config \u2014 " + missing + " not set",
                   "run 'vesk config' to fill in the missing fields");
    return settings;
  }
  // The domain is checked on its own line below.
  Config rest = cfg;
  rest.Domain.clear();
  // Every other setting is checked here, with the error of checkHomelabSettings shown as it is.
  if (auto valid = checkHomelabSettings(rest); !valid) {
    checks.failure(valid.error(), "fix it in " + path + ", or run 'vesk config'");
    return settings;
  }
  settings.sshUsable = true;
  checks.pass();
  return settings;
}

void checkDomain(Checks& checks, const Config& cfg) {
  // An unset domain is checked as the default it falls back to, and the default is what the line
  // shows.
  const std::string domain = orDefault(cfg.Domain, kDefaultDomain);
  checks.begin("domain");
  // A config holding only the domain, so that nothing else can fail this line.
  if (auto valid = checkHomelabSettings(Config{.Domain = domain}); !valid) {
    checks.failure(valid.error(), "set \"domain\" in " + configPath() +
                                      " to a host name such as home.arpa");
    return;
  }
  checks.pass(domain);
}

void checkGitea(Checks& checks, const Config& cfg) {
  const std::string skipped = "Gitea not reachable";
  // Asked for its version without the token, so that a rejected token
  // fails its own line below and not this one.
  checks.begin("Gitea at " + maskUrlPassword(cfg.URL));
  auto connection = gitea::connectGitea(cfg.URL, cfg.Token, gitea::VersionRequest::withoutToken);
  if (!connection) {
    checks.failure(connection.error(),
                   "check \"url\" in " + configPath() + " and that Gitea is running");
    // Skipped rather than dropped, so the count of checks stays the same whether or not Gitea
    // answers.
    checks.skipped("Gitea token", skipped);
  } else {
    checks.pass("Gitea " + printable(connection->serverVersion().raw));
    checks.begin("Gitea token");
    auto user = gitea::getMyUser(*connection);
    if (!user) {
      checks.failure("refused: " + user.error().message(),
                     "make a new token in Gitea (Settings \u2192 Applications) and run "
                     "'vesk config'");
    } else if (!equalsIgnoringAsciiCase(user->Login, cfg.Username)) {
      checks.failure("the token belongs to " + user->Login + ", not to " + quote(cfg.Username),
                     "set \"username\" to " + user->Login + ", or use a token of " +
                         quote(cfg.Username));
    } else {
      checks.pass("user " + user->Login);
    }
  }
  checks.begin("encryption to Gitea");
  if (const auto host = plainHttpRemoteHost(cfg.URL)) {
    checks.failure("plain http:// to " + printable(*host) +
                       ": the token would cross the network unencrypted",
                   "use an https:// address for \"url\"");
  } else {
    checks.pass();
  }
}

void checkLocalGit(Checks& checks) {
  checks.begin("git");
  const std::vector<std::string> args{"--version"};
  auto ran = platform::run(
      {.program = "git", .args = args, .out = platform::Sink::Capture, .errToOut = true});
  // A git that cannot be started and one that exits with an error both become one failure.
  Result<void> status = ran ? platform::checkExit(*ran) : fail(std::move(ran).error());
  if (!status) {
    checks.failure(status.error(), "install git, or put its folder on PATH");
    return;
  }
  checks.pass(printable(trimAscii(ran->out)));
}

// Why ssh could not log in, from what it printed.
void sshFailure(Checks& checks, const Error& error, std::string_view output,
                const std::string& target, const std::string& host) {
  // Matched on ssh's own words: a host key problem is looked for first, then a refused login, and
  // anything else is shown as the error itself.
  if (output.find("Host key verification failed") != std::string_view::npos ||
      output.find("IDENTIFICATION HAS CHANGED") != std::string_view::npos) {
    checks.failure("the host key of " + host + " is not known (or has changed)",
                   "connect once with 'ssh " + target + "' and accept the key when it is right");
  } else if (output.find("Permission denied") != std::string_view::npos) {
    checks.failure("the login was refused",
                   "put your public key into ~/.ssh/authorized_keys of " + target +
                       " (ssh-copy-id " + target + ")");
  } else {
    checks.failure(error, "check \"ssh_host\" and \"ssh_user\", and that 'ssh " + target +
                              "' logs in without a question");
  }
}

void checkFolder(Checks& checks, std::string_view label, std::string_view key,
                 const std::string& folder, FolderState state, const std::string& user) {
  checks.begin(std::string(label) + " " + folder);
  switch (state) {
    case FolderState::ready:
      checks.pass();
      return;
    // Passes, since a folder that can be made is no obstacle.
    case FolderState::makeable:
      // newproject makes it with `mkdir -p` as it goes.
      checks.pass("newproject will make it");
      return;
    case FolderState::readOnly:
      checks.failure("not writable by " + user,
                     "make it writable for " + user + ": chmod u+w " + shellQuote(folder));
      return;
    case FolderState::blocked:
      checks.failure("missing, and cannot be made",
                     "create it on " + std::string(kServerLabel) + ": mkdir -p " +
                         shellQuote(folder));
      return;
    case FolderState::notFolder:
      checks.failure("not a folder", "set \"" + std::string(key) + "\" to a folder");
      return;
    // Leaves the switch for the failure below, which says the server's answer held no state for
    // this folder.
    case FolderState::unknown:
      break;
  }
  checks.failure("not in the server's answer", "check that the login shell is a POSIX shell");
}

// The Caddy folder is served only where a Caddyfile imports it; where no
// Caddyfile can be read, nothing can be said either way.
void checkCaddyImport(Checks& checks, const ServerReport& report, const std::string& caddyDir) {
  // Passes on the first import, in any readable Caddyfile, that covers the folder as the server
  // expanded it; the readable files are gathered for the failure line.
  checks.begin("Caddy import of " + caddyDir);
  std::string readable;
  for (const ServerReport::Caddyfile& file : report.caddyfiles) {
    readable += (readable.empty() ? "" : " or ") + printable(file.path);
    for (const std::string& argument : file.imports) {
      if (importCovers(argument, file.path, report.caddyDir)) {
        checks.pass(printable(file.path));
        return;
      }
    }
  }
  // No Caddyfile could be read, so the line is unknown rather than failed, and it lists the places
  // that were tried.
  if (readable.empty()) {
    std::string places;
    for (const std::string& place : caddyfilePlaces(caddyDir))
      places += (places.empty() ? "" : " or ") + place;
    checks.unknown("no Caddyfile could be read at " + places);
    return;
  }
  checks.failure("not imported by " + readable, "add the line 'import " +
                                                    printable(report.caddyDir) +
                                                    "/*.caddy' to the Caddyfile Caddy runs");
}

void checkPorts(Checks& checks, const ServerReport& report) {
  checks.begin("service ports");
  const std::vector<PortProblem> problems = portProblems(report);
  if (problems.empty()) {
    const int64_t count = report.ports.serviceCount;
    // The count comes from the port survey, including services that publish nothing in conflict.
    checks.pass(std::to_string(count) + (count == 1 ? " service" : " services"));
    return;
  }
  std::string reasons;
  for (const PortProblem& problem : problems)
    reasons += (reasons.empty() ? "" : "; ") + problem.reason;
  // Every reason is listed, but only the first problem's hint is shown.
  checks.failure(reasons, problems.front().hint);
}

// The ssh login and everything on the server; with `cannot` set, every
// line says why it was not tried.
void checkServer(Checks& checks, const Config& cfg, std::optional<std::string> cannot) {
  const std::string target = cfg.SSHUser + "@" + cfg.SSHHost;
  const std::string projectsDir = orDefault(cfg.ProjectsDir, kDefaultProjectsDir);
  const std::string homelabDir = orDefault(cfg.HomelabDir, kDefaultHomelabDir);
  const std::string caddyDir = orDefault(cfg.CaddyConfDir, kDefaultCaddyConfDir);
  const std::string server(kServerLabel);

  std::optional<ServerReport> report;
  // With `cannot` set the target is left out, since the settings it comes from may be empty or
  // unusable.
  checks.begin("ssh login" + (cannot ? std::string() : " to " + target));
  if (cannot) {
    checks.skip(*cannot);
  } else {
    // The login and every look at the server in one command.
    const SshResult answer =
        sshRun(cfg.SSHUser, cfg.SSHHost,
               serverCheckCommand(
                   {.projectsDir = projectsDir, .homelabDir = homelabDir, .caddyDir = caddyDir}));
    if (!answer.status) {
      sshFailure(checks, answer.status.error(), answer.output, target, cfg.SSHHost);
      // From here on, every server line below is skipped with this reason.
      cannot = "no ssh login";
    } else if (auto parsed = parseServerReport(answer.output); !parsed) {
      checks.failure(Error::wrap("reading the answer of " + server, std::move(parsed).error()),
                     "check that the login shell on " + server + " is a POSIX shell");
      cannot = "no answer from " + server;
    } else {
      checks.pass();
      report = std::move(*parsed);
    }
  }
  if (!report) {
    // The seven lines below, each skipped, so the total is the same however far the server checks
    // got.
    for (const std::string& what :
         {"git on " + server, "docker compose on " + server, "projects folder " + projectsDir,
          "home-lab folder " + homelabDir, "Caddy folder " + caddyDir,
          "Caddy import of " + caddyDir, std::string("service ports")})
      checks.skipped(what, *cannot);
    return;
  }

  checks.begin("git on " + server);
  // Empty when `git --version` failed on the server, since then no git line was printed.
  if (report->git.empty())
    checks.failure("not found on the PATH of " + target, "install git on " + server);
  else
    checks.pass(report->git);

  checks.begin("docker compose on " + server);
  switch (report->compose) {
    case ServerReport::Compose::v2:
      checks.pass("v2: docker compose");
      break;
    case ServerReport::Compose::v1:
      checks.pass("v1: docker-compose");
      break;
    case ServerReport::Compose::none:
      checks.failure("neither docker compose nor docker-compose found on the PATH of " + target,
                     "install docker compose on " + server);
      break;
  }

  checkFolder(checks, "projects folder", "projects_dir", projectsDir, report->projects,
              cfg.SSHUser);
  checkFolder(checks, "home-lab folder", "homelab_dir", homelabDir, report->homelab,
              cfg.SSHUser);
  checkFolder(checks, "Caddy folder", "caddy_conf_dir", caddyDir, report->caddy, cfg.SSHUser);
  checkCaddyImport(checks, *report, caddyDir);
  checkPorts(checks, *report);
}

Result<void> runDoctor(platform::Console& console) {
  Checks checks(console);
  const Settings settings = checkSettings(checks);
  // Without settings the Gitea-side lines are skipped, the local git is still tried, and
  // checkServer is given an empty config, which with a reason set only names its lines.
  if (!settings.cfg) {
    const std::string why = "no usable settings";
    for (std::string_view what : {"domain", "Gitea", "Gitea token", "encryption to Gitea"})
      checks.skipped(what, why);
    checkLocalGit(checks);
    checkServer(checks, Config{}, why);
    return checks.finish();
  }
  const Config& cfg = *settings.cfg;
  checkDomain(checks, cfg);
  checkGitea(checks, cfg);
  checkLocalGit(checks);
  // Invalid or missing ssh settings skip the server lines with this reason instead of trying a
  // login.
  checkServer(checks, cfg,
              settings.sshUsable ? std::nullopt
                                 : std::optional<std::string>("the ssh settings are not usable"));
  return checks.finish();
}

constexpr CommandRow<NoOptions> kDoctorRow{
    .use = "doctor",
    .shortText = "Check settings, Gitea, ssh, docker and Caddy",
    .longText = "Checks the settings, the Gitea server and token, git, the ssh login and, on the "
                "server, git, docker compose, the folders, Caddy's import of its folder and the "
                "services' ports. One line per check, with a hint for each that fails; nothing "
                "is changed anywhere.",
    .args = cli::noArgs(),
    // It takes no words, so no file name fits either.
    .completeArgs = [](const Args&, std::string_view, std::vector<std::string>&) {
      return unsigned{cli::kDirectiveNoFileComp};
    },
    .run = [](const Context& context, const NoOptions&, const Args&) {
      return runDoctor(context.console);
    },
};

}  // namespace

constinit const Row kDoctorCommand(kDoctorRow);

}  // namespace vesk::cmd
