/*
 * `vesk list` asks Gitea for the first page of up to 50 of the user's repos and prints them as
 * aligned columns of name, visibility and web address, or "No repos found." when there are none.
 */
#include "base/unicode.hpp"
#include "cmd/command_table.hpp"
#include "cmd/config.hpp"
#include "cmd/repo_commands.hpp"
#include "gitea/repos.hpp"

namespace vesk::cmd {

namespace {

// `text` padded with blanks to `width` characters (code points); longer
// texts are not cut.
std::string padRight(std::string_view text, size_t width) {
  size_t chars = 0;
  // Steps by each rune's byte length, so "café" (5 bytes) counts as 4 and gets 26 blanks for a
  // width of 30.
  for (size_t i = 0; i < text.size(); i += decodeRune(text, i).length) ++chars;
  std::string padded(text);
  if (chars < width) padded.append(width - chars, ' ');
  return padded;
}

std::string tableLine(std::string_view name, std::string_view visibility, std::string_view url) {
  // Name padded to 30, visibility to 8, two blanks between; the address is last and left unpadded.
  return padRight(name, 30) + "  " + padRight(visibility, 8) + "  " + std::string(url) + "\n";
}

Result<void> runList(const Context& context, const NoOptions&, const Args&) {
  TRY_ASSIGN(Config cfg, loadConfig());
  TRY_ASSIGN(gitea::GiteaConnection connection, openGitea(cfg));

  // One page only: the first 50 are what fits on a screen anyway.
  constexpr int kFirstPage = 0;
  constexpr int kPageSize = 50;
  auto repos = gitea::listMyRepos(connection, kFirstPage, kPageSize);
  if (!repos) return fail(Error::wrap("listing repos", std::move(repos).error()));

  if (repos->empty()) {
    context.console.out.write("No repos found.\n");
    return {};
  }
  // Header and dash rows go through tableLine too, so they line up with the rows below.
  std::string table = tableLine("NAME", "PRIVATE", "URL") + tableLine("----", "-------", "---");
  for (const gitea::Repository& repo : *repos)
    table += tableLine(repo.Name, repo.Private ? "private" : "public", repo.HTMLURL);
  context.console.out.write(table);
  return {};
}

constexpr CommandRow<NoOptions> kListRow{
    .use = "list",
    .shortText = "List your Gitea repos",
    .run = runList,
};
}  // namespace

constinit const Row kListCommand(kListRow);

}  // namespace vesk::cmd
