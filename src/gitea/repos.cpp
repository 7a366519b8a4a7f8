#include "gitea/repos.hpp"

#include "base/json_write.hpp"
#include "base/quote.hpp"
#include "base/unicode.hpp"
#include "gitea/json.hpp"
#include "gitea/text.hpp"

namespace vesk::gitea {
namespace {

using K = JsonKind;

constexpr JsonField kOwnerFields[] = {
    {"id", K::integer},
    {"source_id", K::integer},
    {"followers_count", K::integer},
    {"following_count", K::integer},
    {"starred_repos_count", K::integer},
    {"login", K::text},
    {"login_name", K::text},
    {"full_name", K::text},
    {"email", K::text},
    {"avatar_url", K::text},
    {"language", K::text},
    {"location", K::text},
    {"website", K::text},
    {"description", K::text},
    {"visibility", K::text},
    {"is_admin", K::boolean},
    {"restricted", K::boolean},
    {"active", K::boolean},
    {"prohibit_login", K::boolean},
    {"last_login", K::timestamp},
    {"created", K::timestamp},
};
constexpr JsonRecord kOwner{kOwnerFields};

// The same keys as an owner's, the login kept.
constexpr JsonField kUserFields[] = {
    keepField<&User::Login>("login"),
    {"id", K::integer},
    {"source_id", K::integer},
    {"followers_count", K::integer},
    {"following_count", K::integer},
    {"starred_repos_count", K::integer},
    {"login_name", K::text},
    {"full_name", K::text},
    {"email", K::text},
    {"avatar_url", K::text},
    {"language", K::text},
    {"location", K::text},
    {"website", K::text},
    {"description", K::text},
    {"visibility", K::text},
    {"is_admin", K::boolean},
    {"restricted", K::boolean},
    {"active", K::boolean},
    {"prohibit_login", K::boolean},
    {"last_login", K::timestamp},
    {"created", K::timestamp},
};
constexpr JsonRecord kUser{kUserFields};

constexpr JsonField kPermissionsFields[] = {
    {"admin", K::boolean},
    {"push", K::boolean},
    {"pull", K::boolean},
};
constexpr JsonRecord kPermissions{kPermissionsFields};

constexpr JsonField kInternalTrackerFields[] = {
    {"enable_time_tracker", K::boolean},
    {"allow_only_contributors_to_track_time", K::boolean},
    {"enable_issue_dependencies", K::boolean},
};
constexpr JsonRecord kInternalTracker{kInternalTrackerFields};

constexpr JsonField kExternalTrackerFields[] = {
    {"external_tracker_url", K::text},
    {"external_tracker_format", K::text},
    {"external_tracker_style", K::text},
};
constexpr JsonRecord kExternalTracker{kExternalTrackerFields};

constexpr JsonField kExternalWikiFields[] = {
    {"external_wiki_url", K::text},
};
constexpr JsonRecord kExternalWiki{kExternalWikiFields};

// "parent" holds a whole repository, so the table refers to itself.
extern const JsonRecord kRepository;

constexpr JsonField kRepositoryFields[] = {
    keepField<&Repository::Name>("name"),
    keepField<&Repository::Private>("private"),
    keepField<&Repository::HTMLURL>("html_url"),
    keepField<&Repository::CloneURL>("clone_url"),
    keepField<&Repository::Empty>("empty"),

    {"full_name", K::text},
    {"description", K::text},
    {"ssh_url", K::text},
    {"original_url", K::text},
    {"website", K::text},
    {"default_branch", K::text},
    {"avatar_url", K::text},
    {"mirror_interval", K::text},
    {"default_merge_style", K::text},

    {"fork", K::boolean},
    {"template", K::boolean},
    {"mirror", K::boolean},
    {"archived", K::boolean},
    {"has_issues", K::boolean},
    {"has_wiki", K::boolean},
    {"has_pull_requests", K::boolean},
    {"has_projects", K::boolean},
    {"has_releases", K::boolean},
    {"has_packages", K::boolean},
    {"has_actions", K::boolean},
    {"ignore_whitespace_conflicts", K::boolean},
    {"allow_merge_commits", K::boolean},
    {"allow_rebase", K::boolean},
    {"allow_rebase_explicit", K::boolean},
    {"allow_squash_merge", K::boolean},
    {"internal", K::boolean},

    {"id", K::integer},
    {"size", K::integer},
    {"stars_count", K::integer},
    {"forks_count", K::integer},
    {"watchers_count", K::integer},
    {"open_issues_count", K::integer},
    {"open_pr_counter", K::integer},
    {"release_counter", K::integer},

    {"created_at", K::timestamp},
    {"updated_at", K::timestamp},
    {"mirror_updated", K::timestamp},

    {"owner", K::object, &kOwner},
    {"parent", K::object, &kRepository},
    {"permissions", K::object, &kPermissions},
    {"internal_tracker", K::object, &kInternalTracker},
    {"external_tracker", K::object, &kExternalTracker},
    {"external_wiki", K::object, &kExternalWiki},
};
constexpr JsonRecord kRepository{kRepositoryFields};

constexpr std::size_t kMaxNameBytes = 100;
constexpr std::size_t kMaxDescriptionBytes = 2048;

// The eleven keys the server's create endpoint reads, all of them always,
// so that nothing is left to the server's defaults.
std::string encodeNewRepo(const NewRepoRequest& request) {
  std::string out = "{\"name\":";
  appendJsonString(out, request.Name);
  out += ",\"description\":";
  appendJsonString(out, request.Description);
  out += ",\"private\":";
  out += request.Private ? "true" : "false";
  out += ",\"issue_labels\":\"\",\"auto_init\":false,\"template\":false,\"gitignores\":\"\","
         "\"license\":\"\",\"readme\":\"\",\"default_branch\":\"\",\"trust_model\":\"\"}";
  return out;
}

void makeShowable(Repository& repo) {
  repo.Name = printable(repo.Name);
  repo.HTMLURL = printable(repo.HTMLURL);
}

bool keptAsIs(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

Result<Repository> decodeRepository(std::string_view json) {
  TRY_ASSIGN(Repository repo, decodeJson<Repository>(json, kRepository));
  makeShowable(repo);
  return repo;
}

Result<User> decodeUser(std::string_view json) {
  TRY_ASSIGN(User user, decodeJson<User>(json, kUser));
  user.Login = printable(user.Login);
  return user;
}

Result<User> getMyUser(GiteaConnection& connection) {
  TRY_ASSIGN(const std::string body, callApi(connection, platform::HttpMethod::get, "/user"));
  return decodeUser(body);
}

Result<std::vector<Repository>> decodeRepositoryList(std::string_view json,
                                                     std::size_t maxCount) {
  TRY_ASSIGN(std::vector<Repository> list, decodeJsonList<Repository>(json, kRepository, maxCount));
  for (Repository& repo : list) makeShowable(repo);
  return list;
}

Result<std::vector<std::string>> encodePathSegments(const std::vector<std::string_view>& segments) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::vector<std::string> encoded;
  encoded.reserve(segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].empty()) return fail("path segment [" + std::to_string(i) + "] is empty");
    std::string& out = encoded.emplace_back();
    for (const char ch : segments[i]) {
      const auto c = static_cast<unsigned char>(ch);
      if (keptAsIs(c)) {
        out += ch;
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
  }
  return encoded;
}

Result<Repository> getRepo(GiteaConnection& connection, std::string_view owner,
                           std::string_view name) {
  TRY_ASSIGN(const auto segments, encodePathSegments({owner, name}));
  TRY_ASSIGN(const std::string body,
             callApi(connection, platform::HttpMethod::get, "/repos/" + segments[0] + "/" + segments[1]));
  return decodeRepository(body);
}

Result<std::optional<Repository>> findRepo(GiteaConnection& connection, std::string_view owner,
                                           std::string_view name) {
  TRY_ASSIGN(const auto segments, encodePathSegments({owner, name}));
  TRY_ASSIGN(const std::optional<std::string> body,
             callApiUnlessMissing(connection, platform::HttpMethod::get,
                                  "/repos/" + segments[0] + "/" + segments[1]));
  if (!body) return std::nullopt;
  return decodeRepository(*body);
}

Result<bool> deleteRepo(GiteaConnection& connection, std::string_view owner,
                        std::string_view name) {
  TRY_ASSIGN(const auto segments, encodePathSegments({owner, name}));
  const auto answer = callApiUnlessMissing(connection, platform::HttpMethod::del,
                                           "/repos/" + segments[0] + "/" + segments[1]);
  if (!answer) return fail(answer.error());
  return answer->has_value();
}

Result<void> checkRepoName(std::string_view name) {
  if (isBlank(name)) return fail("name is empty");
  if (name.size() > kMaxNameBytes) return fail("name has more than 100 chars");
  if (hasControlCharacter(name)) return fail("name has a control character");
  // Either separator would make the folder of that name a path, below or
  // above the current folder, on one system or the other.
  if (name.find_first_of("/\\") != std::string_view::npos)
    return fail("name has a \"/\" or \"\\\"");
  // As folders these are the current one, its parent and git's own.
  if (name == "." || name == ".." || toLower(name) == ".git")
    return fail("name " + quote(name) + " is reserved");
  return {};
}

Result<Repository> createRepo(GiteaConnection& connection, const NewRepoRequest& request) {
  TRY(checkRepoName(request.Name));
  if (request.Description.size() > kMaxDescriptionBytes)
    return fail("description has more than 2048 chars");
  const std::string body = encodeNewRepo(request);
  TRY_ASSIGN(const std::string answer, callApi(connection, platform::HttpMethod::post, "/user/repos", body));
  return decodeRepository(answer);
}

Result<std::vector<Repository>> listMyRepos(GiteaConnection& connection, int page, int pageSize) {
  const std::string path = "/user/repos?limit=" + std::to_string(pageSize) +
                           "&page=" + std::to_string(page < 1 ? 1 : page);
  TRY_ASSIGN(const std::string body, callApi(connection, platform::HttpMethod::get, path));
  // A page size the server picks itself cannot be held against it.
  return decodeRepositoryList(body, pageSize > 0 ? static_cast<std::size_t>(pageSize)
                                                 : std::numeric_limits<std::size_t>::max());
}

}  // namespace vesk::gitea
