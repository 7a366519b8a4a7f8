#include "gitea/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/json_write.hpp"
#include "gitea/repos.hpp"

namespace vesk::gitea {
namespace {

// An answer shaped like the server's, every nested object included.
constexpr std::string_view kFullAnswer = R"({
  "id": 42, "owner": {"id": 7, "login": "alice", "login_name": "", "source_id": 0,
    "full_name": "Alice", "email": "alice@example.com", "avatar_url": "https://x/a.png",
    "language": "en-US", "is_admin": false, "last_login": "2024-05-01T10:00:00+02:00",
    "created": "2023-01-02T03:04:05Z", "restricted": false, "active": true,
    "prohibit_login": false, "location": "", "website": "", "description": "",
    "visibility": "public", "followers_count": 1, "following_count": 0,
    "starred_repos_count": 3, "username": "alice"},
  "name": "tool", "full_name": "alice/tool", "description": "a <tool>", "empty": false,
  "private": true, "fork": true, "template": false,
  "parent": {"id": 1, "name": "upstream", "private": false, "parent": null,
             "owner": {"id": 2, "login": "bob"}, "created_at": "2020-02-29T12:00:00.5Z"},
  "mirror": false, "size": 1024, "language": "C++", "languages_url": "https://x/l",
  "html_url": "https://git.example.com/alice/tool",
  "url": "https://git.example.com/api/v1/repos/alice/tool",
  "link": "", "ssh_url": "ssh://git@git.example.com:2222/alice/tool.git",
  "clone_url": "https://git.example.com/alice/tool.git", "original_url": "",
  "website": "", "stars_count": 0, "forks_count": 0, "watchers_count": 1,
  "open_issues_count": 0, "open_pr_counter": 0, "release_counter": 0,
  "default_branch": "main", "archived": false, "created_at": "2024-05-01T10:00:00Z",
  "updated_at": "2024-05-01T10:00:00.123456789+02:00", "archived_at": "1970-01-01T00:00:00Z",
  "permissions": {"admin": true, "push": true, "pull": true},
  "has_issues": true, "internal_tracker": {"enable_time_tracker": true,
    "allow_only_contributors_to_track_time": true, "enable_issue_dependencies": true},
  "has_wiki": true, "external_tracker": {"external_tracker_url": "",
    "external_tracker_format": "", "external_tracker_style": "numeric"},
  "external_wiki": {"external_wiki_url": ""},
  "has_pull_requests": true, "has_projects": true, "has_releases": true,
  "has_packages": true, "has_actions": false, "ignore_whitespace_conflicts": false,
  "allow_merge_commits": true, "allow_rebase": true, "allow_rebase_explicit": true,
  "allow_squash_merge": true, "allow_rebase_update": true,
  "default_delete_branch_after_merge": false, "default_merge_style": "merge",
  "default_allow_maintainer_edit": false, "avatar_url": "", "internal": false,
  "mirror_interval": "", "mirror_updated": "0001-01-01T00:00:00Z", "repo_transfer": null
})";

TEST(GiteaDecode, ReadsTheFieldsVeskUsesFromAFullAnswer) {
  const auto repo = decodeRepository(kFullAnswer);
  ASSERT_TRUE(repo) << repo.error().message();
  EXPECT_EQ(*repo, (Repository{.Name = "tool",
                               .Private = true,
                               .HTMLURL = "https://git.example.com/alice/tool",
                               .CloneURL = "https://git.example.com/alice/tool.git"}));
}

TEST(GiteaDecode, MatchesKeysInAnyCaseAndLeavesMissingOrNullEmpty) {
  struct Case {
    std::string_view json;
    Repository want;
  };
  const Case cases[] = {
      {R"({"NAME": "a", "Private": true, "Html_Url": "h", "cLONE_uRL": "c"})",
       {.Name = "a", .Private = true, .HTMLURL = "h", .CloneURL = "c"}},
      {R"({"name": "a"})", {.Name = "a"}},
      {R"({"name": null, "private": null, "id": null, "owner": null, "created_at": null})", {}},
      {"null", {}},
      {" {} ", {}},
      // Unknown keys are skipped whatever they hold.
      {R"({"extra": [1, {"name": "no", "id": "x"}, [[]]], "Name2": 5, "name": "yes"})",
       {.Name = "yes"}},
      // Of two keys for one field the later wins, a null one included.
      {R"({"name": "first", "NAME": "second"})", {.Name = "second"}},
      {R"({"private": true, "private": null})", {}},
      // Only the top level is kept; a parent's fields are only checked.
      {R"({"parent": {"name": "up", "private": true}})", {}},
      {R"({"id": -9223372036854775808, "size": 9223372036854775807, "stars_count": -0})", {}},
  };
  for (const Case& c : cases) {
    const auto repo = decodeRepository(c.json);
    ASSERT_TRUE(repo) << c.json << ": " << repo.error().message();
    EXPECT_EQ(*repo, c.want) << c.json;
  }
}

TEST(GiteaDecode, FailuresNameTheKeyOrThePlace) {
  struct Case {
    std::string_view json;
    std::string_view want;
  };
  const Case cases[] = {
      {R"({"owner": {"id": "7"}})",
       R"(json: "owner.id": expected a whole number, found a string)"},
      {R"({"created_at": "2024-05-01 10:00:00"})",
       R"(json: "created_at": not an RFC 3339 date-time)"},
      {R"({"owner": {"created": "yesterday"}})",
       R"(json: "owner.created": not an RFC 3339 date-time)"},
      {R"({"created_at": 1714557600})",
       R"(json: "created_at": expected an RFC 3339 date-time string, found a number)"},
      {R"({"id": 1.5})",
       R"(json: "id": expected a whole number, found a number with a fraction or exponent)"},
      {R"({"id": 1.0})",
       R"(json: "id": expected a whole number, found a number with a fraction or exponent)"},
      {R"({"id": 1e3})",
       R"(json: "id": expected a whole number, found a number with a fraction or exponent)"},
      {R"({"id": 9223372036854775808})",
       R"(json: "id": number does not fit in a signed 64-bit integer)"},
      {R"({"id": -9223372036854775809})",
       R"(json: "id": number does not fit in a signed 64-bit integer)"},
      {R"({"size": 123456789012345678901234567890})",
       R"(json: "size": number does not fit in a signed 64-bit integer)"},
      {R"({"Private": "true"})", R"(json: "private": expected a boolean, found a string)"},
      {R"({"name": ["a"]})", R"(json: "name": expected a string, found an array)"},
      {R"({"description": {}})", R"(json: "description": expected a string, found an object)"},
      {R"({"permissions": true})",
       R"(json: "permissions": expected an object, found a boolean)"},
      {R"({"parent": {"parent": {"owner": {"is_admin": 1}}}})",
       R"(json: "parent.parent.owner.is_admin": expected a boolean, found a number)"},
      {R"({"external_wiki": {"external_wiki_url": false}})",
       R"(json: "external_wiki.external_wiki_url": expected a string, found a boolean)"},
      {"[]", "json: expected an object, found an array"},
      {R"("tool")", "json: expected an object, found a string"},
      {"", "json: line 1, column 1: unexpected end of input; expected '[', '{', or a literal"},
      {R"({"name": "a")", "json: line 1, column 13: unexpected end of input; expected '}'"},
      {"{\n  \"name\": tru\n}", "json: line 2, column 14: invalid literal"},
      {R"({"name": "a"} x)", "json: line 1, column 15: invalid literal; expected end of input"},
      {R"({"name": 'a'})", "json: line 1, column 10: invalid literal"},
      {R"({"x": 1e999})", "json: line 1, column 11: number out of range"},
      {"{\"name\": \"a\tb\"}",
       "json: line 1, column 12: invalid string: control character U+0009 (HT) must be "
       "escaped to \\u0009 or \\t"},
  };
  for (const Case& c : cases) {
    const auto repo = decodeRepository(c.json);
    ASSERT_FALSE(repo) << c.json;
    EXPECT_EQ(repo.error().message(), c.want) << c.json;
  }
}

TEST(GiteaDecode, SyntaxErrorsDoNotQuoteTheAnswer) {
  const auto repo = decodeRepository(R"({"name": secret-value})");
  ASSERT_FALSE(repo);
  EXPECT_EQ(repo.error().message().find("secret"), std::string::npos) << repo.error().message();
}

TEST(GiteaDecode, ListsKeepOrderAndReportTheElement) {
  const auto two = decodeRepositoryList(R"([{"name": "b"}, null, {"name": "a", "private": true}])");
  ASSERT_TRUE(two) << two.error().message();
  EXPECT_EQ(*two, (std::vector<Repository>{{.Name = "b"}, {}, {.Name = "a", .Private = true}}));

  for (const std::string_view empty : {"[]", "null", " [ ] "}) {
    const auto list = decodeRepositoryList(empty);
    ASSERT_TRUE(list) << empty;
    EXPECT_TRUE(list->empty()) << empty;
  }

  struct Case {
    std::string_view json;
    std::string_view want;
  };
  const Case failures[] = {
      {R"({"name": "a"})", "json: expected an array, found an object"},
      {R"([{}, {"owner": {"id": "7"}}])",
       R"(json: "[1].owner.id": expected a whole number, found a string)"},
      {R"([{}, {}, "tool"])", R"(json: "[2]": expected an object, found a string)"},
      {R"([[]])", R"(json: "[0]": expected an object, found an array)"},
  };
  for (const Case& c : failures) {
    const auto list = decodeRepositoryList(c.json);
    ASSERT_FALSE(list) << c.json;
    EXPECT_EQ(list.error().message(), c.want) << c.json;
  }
}

// Answers come from the network; no nesting depth may exhaust the stack.
TEST(GiteaDecode, DeepNestingIsHandledWithoutRecursion) {
  constexpr int kDepth = 100000;
  std::string unknown = R"({"name": "n", "x": )" + std::string(kDepth, '[') +
                        std::string(kDepth, ']') + "}";
  const auto repo = decodeRepository(unknown);
  ASSERT_TRUE(repo) << repo.error().message();
  EXPECT_EQ(repo->Name, "n");

  std::string parents;
  for (int i = 0; i < kDepth; ++i) parents += R"({"parent": )";
  parents += R"({"id": "deep"})" + std::string(kDepth, '}');
  const auto chain = decodeRepository(parents);
  ASSERT_FALSE(chain);
  EXPECT_EQ(chain.error().message(),
            R"(json: "parent.parent.parent.parent.parent.parent.parent.parent.(...).)"
            R"(parent.parent.parent.parent.parent.parent.parent.id": )"
            "expected a whole number, found a string");
}

TEST(GiteaDecode, Rfc3339DateTime) {
  const char* const valid[] = {
      "2024-05-01T10:00:00Z",
      "2024-05-01t10:00:00z",
      "2024-05-01T10:00:00.123456789+05:30",
      "2024-05-01T10:00:00.0-00:00",
      "0001-01-01T00:00:00Z",
      "2024-02-29T23:59:59Z",  // leap year
      "2000-02-29T00:00:00Z",  // divisible by 400
      "2016-12-31T23:59:60Z",  // leap second
      "2024-12-31T23:59:59+23:59",
  };
  for (const char* s : valid) EXPECT_TRUE(isRfc3339DateTime(s)) << s;

  const char* const invalid[] = {
      "",
      "2024-05-01",
      "2024-05-01T10:00:00",  // no offset
      "2024-05-01 10:00:00Z",
      "2024-05-01T10:00Z",
      "2024-5-01T10:00:00Z",
      "2024-05-01T10:00:00.Z",
      "2024-05-01T10:00:00+0530",
      "2024-05-01T10:00:00+05",
      "2024-05-01T10:00:00+24:00",
      "2024-05-01T10:00:00+05:60",
      "2024-05-01T10:00:00ZZ",
      "2024-05-01T10:00:00Z ",
      "2024-00-01T10:00:00Z",
      "2024-13-01T10:00:00Z",
      "2024-04-31T10:00:00Z",
      "2024-05-00T10:00:00Z",
      "2023-02-29T10:00:00Z",  // not a leap year
      "1900-02-29T10:00:00Z",  // divisible by 100
      "2024-05-01T24:00:00Z",
      "2024-05-01T10:60:00Z",
      "2024-05-01T10:00:61Z",
      "+2024-05-01T10:00:00Z",
      "２０２４-05-01T10:00:00Z",
  };
  for (const char* s : invalid) EXPECT_FALSE(isRfc3339DateTime(s)) << s;
}

TEST(GiteaJsonWrite, EscapesWhatJsonAndHtmlNeed) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string_view("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"ü€😀", "\"ü€😀\""},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"a\xff" "b\xc3", R"("a\ufffdb\ufffd")"},
  };
  for (const Case& c : cases) {
    std::string out;
    appendJsonString(out, c.text);
    EXPECT_EQ(out, c.want) << c.want;
  }
}

}  // namespace
}  // namespace vesk::gitea
