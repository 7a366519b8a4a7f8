// The repository operations vesk asks of the server: fetch one, create one,
// delete one, list the user's own.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "gitea/connection.hpp"

namespace vesk::gitea {

// One repository as the server describes it. Only the fields vesk reads are
// kept; the answer's other keys are still checked for their types, so a
// server that sends something else is noticed on every operation alike.
// Name and HTMLURL are only ever shown, so they are decoded as printable()
// makes them: nothing a server puts in them can reach a terminal as a
// control character. CloneURL goes to git as sent.
struct Repository {
  std::string Name{};      // "name"
  bool Private = false;    // "private"
  std::string HTMLURL{};   // "html_url": the repository's web page
  std::string CloneURL{};  // "clone_url": for cloning over HTTP(S)
  bool Empty = false;      // "empty": no branch holds a commit yet

  bool operator==(const Repository&) const = default;
};

// The user a token belongs to, as the server describes it. Login is only
// ever shown or compared, so it is decoded as printable() makes it.
struct User {
  std::string Login{};  // "login"

  bool operator==(const User&) const = default;
};

// GET /user: the user the connection's token belongs to.
Result<User> getMyUser(GiteaConnection& connection);

// What createRepo sends. Every member has an initialiser, so designated
// initialisers may name only some.
struct NewRepoRequest {
  std::string Name{};         // sent unchanged, not trimmed
  std::string Description{};  // may be empty
  bool Private = false;
};

// GET /repos/<owner>/<name>, both encoded by encodePathSegments; its error
// comes back without a request being sent.
Result<Repository> getRepo(GiteaConnection& connection, std::string_view owner,
                           std::string_view name);

// getRepo for a repository that may not be there: std::nullopt when the
// server answers 404 (as it does for one the token may not see).
Result<std::optional<Repository>> findRepo(GiteaConnection& connection, std::string_view owner,
                                           std::string_view name);

// The name rules of createRepo, in this order, each with its message:
//   empty, or Unicode white space only   name is empty
//   more than 100 bytes of UTF-8         name has more than 100 chars
//   a control character                  name has a control character
//   a "/" or "\"                         name has a "/" or "\"
//   ".", ".." or ".git" (any case)       name ".git" is reserved
// The server refuses every such name as well. The commands check a name
// with this before they make a folder of that name, so that a path or a
// control character never reaches the disk first.
Result<void> checkRepoName(std::string_view name);

// POST /user/repos: an empty repository of the authenticated user, as the
// server reports it. Checked first, with nothing sent on failure:
// checkRepoName, then "description has more than 2048 chars" (bytes of
// UTF-8).
Result<Repository> createRepo(GiteaConnection& connection, const NewRepoRequest& request);

// DELETE /repos/<owner>/<name>, both encoded by encodePathSegments: true
// when the repository was deleted, false when the server knows none of that
// name (it answers 404, which is also its answer to a repository the token
// may not see). Its error comes back without a request being sent.
Result<bool> deleteRepo(GiteaConnection& connection, std::string_view owner,
                        std::string_view name);

// GET /user/repos?limit=<pageSize>&page=<page>: one page of the user's
// repositories in the server's order. Pages count from 1; 0 (and anything
// below) asks for the first. The page size is sent as given, and no more
// repositories than it come back, whatever the server sends.
Result<std::vector<Repository>> listMyRepos(GiteaConnection& connection, int page, int pageSize);

// Each segment percent-encoded for use as one path segment: ASCII letters,
// digits and "-._~$&+:=@" stay, every other byte becomes "%XX" (upper-case
// hex), "/" included. The first empty segment fails with "path segment [i]
// is empty", i counting from 0.
Result<std::vector<std::string>> encodePathSegments(const std::vector<std::string_view>& segments);

// The answer of getMyUser; the rules and messages are those of decodeJson.
Result<User> decodeUser(std::string_view json);

// The answer of getRepo and createRepo, and of listMyRepos (JSON null is the
// empty list; elements after the first `maxCount` are not read). The rules
// and messages are those of decodeJson.
Result<Repository> decodeRepository(std::string_view json);
Result<std::vector<Repository>> decodeRepositoryList(
    std::string_view json, std::size_t maxCount = std::numeric_limits<std::size_t>::max());

}  // namespace vesk::gitea
