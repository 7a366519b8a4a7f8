#include "cmd/deploy.hpp"

#include <charconv>
#include <chrono>
#include <thread>
#include <vector>

#include "base/quote.hpp"
#include "base/secret.hpp"
#include "base/shell_quote.hpp"
#include "base/text.hpp"
#include "cmd/command_table.hpp"
#include "cmd/config.hpp"
#include "cmd/newproject.hpp"
#include "cmd/repo_commands.hpp"
#include "cmd/root.hpp"
#include "cmd/service.hpp"
#include "cmd/ssh.hpp"
#include "gitea/repos.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"

namespace vesk::cmd {

namespace {

constexpr std::string_view kArrow = "\u2192";
constexpr int64_t kMaxDeploySeconds = 24 * 60 * 60;
// Enough of a build's or a log's end to show the cause, little enough to
// leave the rest of the run on the screen.
constexpr int kShownLines = 20;
// Printed by the remote command when it made .env: a login banner may print
// before it, so it is looked for rather than compared.
constexpr std::string_view kEnvCreated = "vesk: .env created";

}  // namespace

std::optional<int64_t> parseDuration(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t total = 0;
  // Units still allowed: each at most once and from the largest down.
  std::string_view units = "hms";
  bool bare = true;
  while (!text.empty()) {
    int64_t number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars takes a leading "-"; a size this long is past any limit.
    if (ec != std::errc() || end == text.data() || text.front() == '-' || end - text.data() > 6)
      return std::nullopt;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    int64_t unit = 1;
    if (text.empty()) {
      if (!bare) return std::nullopt;  // "1m30": the last number needs its unit
    } else {
      const size_t at = units.find(text.front());
      if (at == std::string_view::npos) return std::nullopt;
      unit = text.front() == 'h' ? 3600 : text.front() == 'm' ? 60 : 1;
      units.remove_prefix(at + 1);
      text.remove_prefix(1);
      bare = false;
    }
    total += number * unit;
  }
  if (total < 1 || total > kMaxDeploySeconds) return std::nullopt;
  return total;
}

std::string durationText(int64_t seconds) {
  if (seconds == 0) return "0s";
  std::string text;
  if (seconds >= 3600) text += std::to_string(seconds / 3600) + "h";
  if (seconds % 3600 >= 60) text += std::to_string(seconds % 3600 / 60) + "m";
  if (seconds % 60 != 0) text += std::to_string(seconds % 60) + "s";
  return text;
}

namespace {

// The server's output made fit to show: no token, whether git put it into
// an address or anywhere else, and nothing that drives the terminal.
std::string serverText(const Config& cfg, std::string_view output) {
  return printableLines(maskSecret(maskUrlPasswords(output), cfg.Token));
}

// The last line that holds anything: a login banner or the login shell's
// start-up files may print before the command does.
std::string_view lastLine(std::string_view output) {
  output = trimAscii(output);
  const size_t start = output.find_last_of('\n');
  return start == std::string_view::npos ? output : trimAscii(output.substr(start + 1));
}

class DeployRun {
public:
  DeployRun(platform::Console& console, const Config& cfg, const DeployRequest& request)
      : console_(console), cfg_(cfg), request_(request) {}

  Result<Deployed> run();

private:
  void line(std::string_view text) {
    console_.out.write(std::string(request_.indent) + std::string(text) + "\n");
  }
  void step(int n, std::string_view text) {
    line("[" + std::to_string(n) + "/4] " + std::string(text));
  }
  void detail(std::string_view text) { line("   " + std::string(text)); }
  // The last lines of `output`, under a heading that says what they are.
  void showTail(std::string_view heading, std::string_view output);

  SshResult ssh(std::string_view command) { return sshRun(cfg_.SSHUser, cfg_.SSHHost, command); }

  Result<void> updateClone(const std::string& clone);
  Result<int64_t> buildAndStart(const std::string& serviceDir);
  Result<void> waitForService(const std::string& serviceDir, int64_t port);
  Result<bool> checkPublicAddress(const std::string& host, const std::string& address);

  platform::Console& console_;
  const Config& cfg_;
  const DeployRequest& request_;
};

void DeployRun::showTail(std::string_view heading, std::string_view output) {
  std::vector<std::string_view> lines;
  std::string_view rest = trimAsciiEnd(output);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  if (lines.empty()) return;
  detail(heading);
  const size_t first = lines.size() > kShownLines ? lines.size() - kShownLines : 0;
  for (size_t i = first; i < lines.size(); ++i)
    line("     " + serverText(cfg_, trimAsciiEnd(lines[i])));
}

Result<void> DeployRun::updateClone(const std::string& clone) {
  // The clone's address carries the token; git leaves an address's
  // password out of what it prints, and whatever it prints is masked
  // before it is shown all the same.
  const SshResult pulled =
      ssh("cd " + shellQuote(clone) + " && git pull --ff-only -q && git log -1 --format='%h %s'");
  TRY_CONTEXT("updating the clone on " + std::string(kServerLabel), pulled.status);
  detail("Clone " + std::string(kArrow) + " " + clone + " at " +
         serverText(cfg_, lastLine(pulled.output)));
  return {};
}

Result<int64_t> DeployRun::buildAndStart(const std::string& serviceDir) {
  const std::string composeFile = serviceDir + "/docker-compose.yml";
  const SshResult read = ssh("cat " + shellQuote(composeFile));
  TRY_CONTEXT("reading " + composeFile + " on " + std::string(kServerLabel), read.status);
  const std::vector<int64_t> ports = publishedPorts(read.output);
  if (ports.empty()) return fail(composeFile + " publishes no port on which to check the service");

  // The compose file reads .env, which holds secrets and so is in no
  // repository: the example is the start the user is told to fill in.
  const SshResult env = ssh("cd " + shellQuote(serviceDir) +
                            " && { [ -e .env ] || [ ! -e .env.example ] || { cp .env.example "
                            ".env && chmod 600 .env && echo '" +
                            std::string(kEnvCreated) + "'; }; }");
  TRY_CONTEXT("creating .env from .env.example", env.status);
  if (env.output.find(kEnvCreated) != std::string::npos)
    detail("Created .env from .env.example " + std::string(kArrow) + " fill in its values");

  // compose replaces the running container only once the new image is
  // built, so a build that fails leaves the running version serving.
  const SshResult up = ssh(composeCommand(serviceDir, "up -d --build"));
  if (!up.status) {
    showTail("Last lines of the build:", up.output);
    return fail(Error::wrap("building and starting the service on " + std::string(kServerLabel),
                            Error(up.status.error().root().message())));
  }
  detail("Started " + std::string(kArrow) + " " + serviceDir);
  return ports.front();
}

Result<void> DeployRun::waitForService(const std::string& serviceDir, int64_t port) {
  const SshResult waited = ssh(waitForHttpCommand(port, request_.seconds));
  if (waited.status) {
    detail("Answered on localhost:" + std::to_string(port));
    return {};
  }
  if (lastLine(waited.output) == kNoHttpProbe)
    return fail("waiting for the service: " + std::string(kNoHttpProbe));
  const bool timedOut = waited.status.error().root().message() == "exit status 1";
  if (!timedOut)
    return fail(Error::wrap("waiting for the service on " + std::string(kServerLabel),
                            waited.status.error()));
  const SshResult log =
      ssh(composeCommand(serviceDir, "logs --no-color --tail " + std::to_string(kShownLines)));
  showTail("Last lines of the service's log:", log.output);
  return fail("the service did not answer on port " + std::to_string(port) + " within " +
              durationText(request_.seconds));
}

Result<bool> DeployRun::checkPublicAddress(const std::string& host, const std::string& address) {
  auto client = platform::openHttpClient();
  if (!client) return fail("checking " + address + ": " + printable(client.error().cause));
  // Right after a reload Caddy may still be getting the site's certificate,
  // and answers 502 until its upstream is reached: a few tries a second
  // apart cover that, and nothing else is tried twice.
  constexpr int kTries = 10;
  for (int attempt = 1;; ++attempt) {
    // Nothing of the Gitea server goes here: this is the user's own site.
    platform::HttpRequest get;
    get.url = address;
    get.maxBodyBytes = 64 * 1024;
    get.timeLimit = std::chrono::seconds(30);
    auto answer = (*client)->send(get);
    const bool last = attempt == kTries;
    if (answer) {
      if (answer->status >= 200 && answer->status < 400) return true;
      const bool starting = answer->status >= 502 && answer->status <= 504;
      if (!starting || last) return fail(address + " answered " + printable(answer->statusText));
    } else {
      const platform::HttpFailure& failure = answer.error();
      if (failure.kind == platform::HttpFailure::Kind::unresolved) {
        detail("Note: " + host + " is not resolvable here (" + printable(failure.cause) +
               "); the service runs on " + std::string(kServerLabel));
        return false;
      }
      const bool tls = failure.kind == platform::HttpFailure::Kind::tls;
      if (!tls || last)
        return fail(address + ": " + (tls ? "TLS failed: " : "") + printable(failure.cause));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

Result<Deployed> DeployRun::run() {
  const std::string& name = request_.name;
  const std::string projectsDir = orDefault(cfg_.ProjectsDir, kDefaultProjectsDir);
  const std::string homelabDir = orDefault(cfg_.HomelabDir, kDefaultHomelabDir);
  const std::string domain = orDefault(cfg_.Domain, kDefaultDomain);
  const std::string serviceDir = homelabDir + "/services/" + name;
  const std::string host = name + "." + domain;
  Deployed deployed{.address = "https://" + host + "/"};

  step(1, "Updating the clone...");
  TRY(updateClone(projectsDir + "/" + name));
  step(2, "Building and starting the service...");
  TRY_ASSIGN(const int64_t port, buildAndStart(serviceDir));
  step(3, "Waiting for the service on port " + std::to_string(port) + "...");
  TRY(waitForService(serviceDir, port));
  step(4, "Checking " + deployed.address + "...");
  TRY_ASSIGN(deployed.live, checkPublicAddress(host, deployed.address));
  return deployed;
}

struct DeployOptions {
  std::string timeout = "2m";
};

Result<void> runDeploy(platform::Console& console, const DeployOptions& options, const Args& args) {
  const std::optional<int64_t> seconds = parseDuration(options.timeout);
  if (!seconds)
    return fail("invalid argument " + quote(options.timeout) +
                " for \"--timeout\" flag: want a duration from 1s to 24h, such as 90s, 2m, "
                "1m30s or 1h");
  TRY_ASSIGN(const Config cfg, loadConfig());
  TRY(checkHomelabSsh(cfg));
  std::string name;
  if (!args.empty()) {
    name = args[0];
  } else {
    auto cwd = platform::currentDirectory();
    if (!cwd) return fail(Error::wrap("getting current directory", std::move(cwd).error()));
    name = repoNameFromFolder(platform::lastPathElement(*cwd));
  }
  TRY_CONTEXT("deploying", gitea::checkRepoName(name));
  TRY(checkHomelabSettings(cfg));

  console.out.write("==> Deploying " + quote(name) + "\n\n");
  TRY_ASSIGN(const Deployed deployed,
             deployService(console, cfg, {.name = name, .seconds = *seconds}));
  if (deployed.live) console.out.write("\nLive: " + deployed.address + "\n");
  return {};
}

}  // namespace

Result<Deployed> deployService(platform::Console& console, const Config& cfg,
                               const DeployRequest& request) {
  return DeployRun(console, cfg, request).run();
}

namespace {

constexpr FlagRow<DeployOptions> kDeployFlags[] = {
    {.name = "timeout",
     .member = &DeployOptions::timeout,
     .usage = "How long to wait for the service to answer (90s, 2m, 1m30s, 1h)"},
};

constexpr CommandRow<DeployOptions> kDeployRow{
    .use = "deploy [name]",
    .shortText = "Build and start a project's service on the server",
    .args = cli::rangeArgs(0, 1),
    .flags = kDeployFlags,
    // The names are the service folders on the server, and asking it on
    // every TAB would cost a connection each time.
    .completeArgs = [](const Args&, std::string_view, std::vector<std::string>&) {
      return unsigned{cli::kDirectiveNoFileComp};
    },
    .run = [](const Context& context, const DeployOptions& o, const Args& args) {
      return runDeploy(context.console, o, args);
    },
};

}  // namespace

constinit const Row kDeployCommand(kDeployRow);

}  // namespace vesk::cmd
