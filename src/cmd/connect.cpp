#include "base/unicode.hpp"
#include "cmd/config.hpp"
#include "cmd/git.hpp"
#include "cmd/repo_commands.hpp"
#include "gitea/repos.hpp"
#include "platform/files.hpp"

namespace vesk::cmd {

std::string repoNameFromFolder(std::string_view folder) {
  std::string name;
  for (size_t i = 0; i < folder.size();) {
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

Result<void> runConnect(platform::Console& console, std::string_view description,
                        bool isPrivate) {
  TRY_ASSIGN(Config cfg, loadConfig());

  auto cwd = platform::currentDirectory();
  if (!cwd) return fail(Error::wrap("getting current directory", std::move(cwd).error()));
  std::string name = repoNameFromFolder(platform::lastPathElement(*cwd));
  console.out.write("Using repo name: " + name + "\n");

  TRY_ASSIGN(gitea::GiteaConnection connection, openGitea(cfg));
  auto repo = gitea::createRepo(
      connection, {.Name = name, .Description = std::string(description), .Private = isPrivate});
  if (!repo) return fail(Error::wrap("creating Gitea repo", std::move(repo).error()));
  console.out.write("Created Gitea repo: " + repo->HTMLURL + "\n");

  TRY(checkCloneAddress(cfg, repo->CloneURL));
  TRY(runGit(".", {"remote", "add", "origin", authCloneURL(cfg, repo->CloneURL)}));
  TRY(makeGitConfigPrivate("."));
  TRY(runGit(".", {"push", "-u", "origin", "main"}));
  console.out.write("Pushed to: " + repo->HTMLURL + "\n");
  return {};
}

}  // namespace vesk::cmd
