/*
 * `vesk init <name>` makes a folder of that name, initialises git in it on branch main, then
 * publishes it as a new Gitea repo whose README is written just before the commit step. Its flags
 * choose the repo's privacy and description.
 */
#include "cmd/command_table.hpp"
#include "cmd/config.hpp"
#include "cmd/git.hpp"
#include "cmd/repo_commands.hpp"
#include "gitea/repos.hpp"
#include "platform/files.hpp"

namespace vesk::cmd {

Result<void> runInit(platform::Console& console, std::string_view name,
                     std::string_view description, bool isPrivate) {
  TRY_ASSIGN(Config cfg, loadConfig());
  const std::string folder(name);
  // Checked before the folder is made, so a name Gitea would refuse leaves nothing behind locally.
  TRY(checkNewRepoName(folder));

  TRY_CONTEXT("creating folder", platform::createFolders(folder, 0755));
  console.out.write("Created folder: " + folder + "\n");

  // Older git has no -b; its own complaint about the first try has already
  // reached the terminal, so only the fallback's failure is reported.
  if (!runGit(folder, {"init", "-b", "main"})) TRY(runGit(folder, {"init"}));

  // The hook captures `folder` by reference; that is sound only because publishNewRepo calls it
  // before runInit returns. The README therefore appears after the origin is added and the
  // configuration made private.
  TRY_ASSIGN(const gitea::Repository repo,
             publishNewRepo(cfg, {.folder = folder,
                                  .repo = {.Name = folder,
                                           .Description = std::string(description),
                                           .Private = isPrivate},
                                  .created = sayCreated(console),
                                  .beforeCommit = [&folder]() -> Result<void> {
                                    TRY_CONTEXT("writing README",
                                                platform::writeFile(folder + "/README.md",
                                                                    "# " + folder + "\n", 0644));
                                    return {};
                                  }}));

  console.out.write("\nDone! cd " + folder + "  \u2014 your repo is live at " + repo.HTMLURL +
                    "\n");
  return {};
}

namespace {

struct InitOptions {
  bool isPrivate = false;
  std::string description;
};

// Without flags the repo is public and its description empty; -p and -d fill the two InitOptions
// members.
constexpr FlagRow<InitOptions> kInitFlags[] = {{.name = "private",
                                                .shorthand = 'p',
                                                .member = &InitOptions::isPrivate,
                                                .usage = "Make the repo private"},
                                               {.name = "desc",
                                                .shorthand = 'd',
                                                .member = &InitOptions::description,
                                                .usage = "Repo description"}};
constexpr CommandRow<InitOptions> kInitRow{
    .use = "init <project-name>",
    .shortText = "Create a local project folder and a new Gitea repo",
    .args = cli::exactArgs(1),
    .flags = kInitFlags,
    .run =
        [](const Context& context, const InitOptions& o, const Args& args) {
          // exactArgs(1) has already made sure args[0] exists.
          return runInit(context.console, args[0], o.description, o.isPrivate);
        },
};
}  // namespace

constinit const Row kInitCommand(kInitRow);

}  // namespace vesk::cmd
