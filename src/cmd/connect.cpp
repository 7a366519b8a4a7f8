/*
 * Creates a Gitea repository for the working copy in the current folder and pushes its main
 * branch. runConnect takes the repository name from the folder's last path element, checks it,
 * then asks git about the working copy through checkReadyToConnect. Only after those checks does
 * publishNewRepo create the repository on the server and push, so a refusal by git leaves nothing
 * on the server.
 */
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "cmd/command_table.hpp"
#include "cmd/config.hpp"
#include "cmd/git.hpp"
#include "cmd/repo_commands.hpp"
#include "gitea/repos.hpp"
#include "platform/files.hpp"

namespace vesk::cmd {

// Keeps ASCII letters, digits, '.' and '-', turns every other character into one '-', then trims
// dashes from both ends: "My App é" becomes "My-App--", then "My-App". A name of dashes alone, or
// an empty one, gives "".
std::string repoNameFromFolder(std::string_view folder) {
  std::string name;
  for (size_t i = 0; i < folder.size();) {
    // A multi-byte character counts once, so it yields a single '-'; `c` is only read as a
    // character when the length is 1.
    DecodedRune r = decodeRune(folder, i);
    char c = folder[i];
    bool allowed = r.length == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                     (c >= '0' && c <= '9') || c == '.' || c == '-');
    name += allowed ? c : '-';
    i += r.length;
  }
  size_t first = name.find_first_not_of('-');
  if (first == std::string::npos) return {};
  return name.substr(first, name.find_last_not_of('-') - first + 1);
}

namespace {

// The branch that connect pushes (publishNewRepo pushes main).
constexpr std::string_view kBranch = "main";

// What the remote and the push need of the working copy in the current
// folder. The repository is created before them and stays when they fail,
// and then the next try ends in "already exists": so whatever git can tell
// without the server is asked first.
Result<void> checkReadyToConnect() {
  TRY_ASSIGN(auto inside, askGit({"rev-parse", "--is-inside-work-tree"}));
  // A missing answer and any answer other than "true" both mean the folder is not a working copy.
  if (!inside || trimAscii(*inside) != "true")
    return fail("the current folder is not a git working copy");
  TRY_ASSIGN(auto branch,
             askGit({"rev-parse", "--verify", "--quiet", "refs/heads/" + std::string(kBranch)}));
  // With --verify --quiet, no answer means refs/heads/main does not exist, so there is nothing to
  // push.
  if (!branch) return fail("branch \"" + std::string(kBranch) + "\" has no commit to push");
  TRY_ASSIGN(auto remotes, askGit({"remote"}));
  std::string_view rest = remotes ? std::string_view(*remotes) : std::string_view();
  // Each line of "git remote" is one remote's name, compared whole after trimming.
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    if (trimAscii(rest.substr(0, end)) == "origin")
      return fail("the working copy already has a remote \"origin\"");
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return {};
}

}  // namespace

Result<void> runConnect(platform::Console& console, std::string_view description,
                        bool isPrivate) {
  TRY_ASSIGN(Config cfg, loadConfig());

  auto cwd = platform::currentDirectory();
  if (!cwd) return fail(Error::wrap("getting current directory", std::move(cwd).error()));
  std::string name = repoNameFromFolder(platform::lastPathElement(*cwd));
  console.out.write("Using repo name: " + name + "\n");
  // The name is checked before git and before the server, the cheapest step first.
  TRY(checkNewRepoName(name));
  TRY(checkReadyToConnect());

  // With commit false, publishNewRepo pushes main as it already stands rather than committing
  // first.
  TRY_ASSIGN(const gitea::Repository repo,
             publishNewRepo(cfg, {.folder = ".",
                                  .repo = {.Name = name,
                                           .Description = std::string(description),
                                           .Private = isPrivate},
                                  .created = sayCreated(console),
                                  .commit = false}));
  console.out.write("Pushed to: " + repo.HTMLURL + "\n");
  return {};
}

namespace {

struct ConnectOptions {
  bool isPrivate = false;
  std::string description;
};

constexpr FlagRow<ConnectOptions> kConnectFlags[] = {{.name = "private",
                                                      .shorthand = 'p',
                                                      .member = &ConnectOptions::isPrivate,
                                                      .usage = "Make the repo private"},
                                                     {.name = "desc",
                                                      .shorthand = 'd',
                                                      .member = &ConnectOptions::description,
                                                      .usage = "Repo description"}};
constexpr CommandRow<ConnectOptions> kConnectRow{
    .use = "connect",
    .shortText = "Create a Gitea repo for the current directory and push",
    .flags = kConnectFlags,
    .run = [](const Context& context, const ConnectOptions& o,
              const Args&) { return runConnect(context.console, o.description, o.isPrivate); },
};
}  // namespace

constinit const Row kConnectCommand(kConnectRow);

}  // namespace vesk::cmd
