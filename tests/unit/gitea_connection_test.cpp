#include "gitea/connection.hpp"
#include "gitea/repos.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_write.hpp"
#include "gitea/text.hpp"

namespace vesk::gitea {
namespace {

using platform::HttpFailure;
using platform::HttpResponse;
using Answer = std::expected<HttpResponse, HttpFailure>;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kToken = "3f9a1c-tok";
constexpr std::string_view kUrl = "https://git.example.com";

// A request as the client received it.
struct Sent {
  std::string method;
  std::string url;
  Headers headers;
  std::optional<std::string> body;
};

// Plays the server: records every request and replays the queued answers in
// order. A request with nothing queued gets no answer at all.
class FakeServer {
public:
  std::vector<Sent> sent;
  std::deque<Answer> answers;

  std::unique_ptr<platform::HttpClient> client() { return std::make_unique<Client>(*this); }

private:
  class Client final : public platform::HttpClient {
  public:
    explicit Client(FakeServer& server) : server_(server) {}
    Answer send(const platform::HttpRequest& r) override {
      server_.sent.push_back({std::string(platform::methodName(r.method)), std::string(r.url), r.headers,
                              r.body ? std::optional<std::string>(*r.body) : std::nullopt});
      if (server_.answers.empty())
        return std::unexpected(HttpFailure{HttpFailure::Kind::transport, "nothing queued"});
      Answer a = std::move(server_.answers.front());
      server_.answers.pop_front();
      return a;
    }

  private:
    FakeServer& server_;
  };
};

Answer reply(int status, std::string statusText, std::string body) {
  return HttpResponse{status, std::move(statusText), std::move(body)};
}
Answer ok(std::string body) { return reply(200, "200 OK", std::move(body)); }
Answer noAnswer(HttpFailure::Kind kind, std::string cause) {
  return std::unexpected(HttpFailure{kind, std::move(cause)});
}
Answer versionAnswer(std::string_view version) {
  std::string body = R"({"version":)";
  appendJsonString(body, version);
  return ok(body + "}");
}

class GiteaApi : public ::testing::Test {
protected:
  // A connection to a server of version 1.22.0; the version request is the
  // first entry of server.sent.
  GiteaConnection connect(std::string_view url = kUrl) {
    server.answers.push_front(versionAnswer("1.22.0"));
    auto connection = connectGitea(url, kToken, server.client());
    EXPECT_TRUE(connection) << connection.error().message();
    return std::move(connection).value();
  }

  // The error of the operation after connecting, with `answer` queued for it.
  template <class Operation>
  std::string errorOf(Answer answer, Operation operation, std::string_view url = kUrl) {
    server.answers.push_back(std::move(answer));
    GiteaConnection connection = connect(url);
    auto result = operation(connection);
    if (result) return "(succeeded)";
    return result.error().message();
  }

  FakeServer server;
};

constexpr std::string_view kFullRepo = R"({"id": 3, "name": "my tool", "private": false,
  "html_url": "https://git.example.com/ops/my-tool",
  "clone_url": "https://git.example.com/ops/my-tool.git",
  "owner": {"id": 1, "login": "ops", "created": "2024-01-01T00:00:00Z"},
  "created_at": "2024-05-01T10:00:00Z", "permissions": {"admin": true}})";

TEST_F(GiteaApi, RequestUrlsKeepTheBaseExceptOneTrailingSlash) {
  struct Case {
    std::string_view configured;
    std::string_view versionUrl;
  };
  const Case cases[] = {
      {"https://git.example.com", "https://git.example.com/api/v1/version"},
      {"https://git.example.com/", "https://git.example.com/api/v1/version"},
      {"https://git.example.com//", "https://git.example.com//api/v1/version"},
      {"http://10.0.0.5:3000/gitea/", "http://10.0.0.5:3000/gitea/api/v1/version"},
      {"https://alice:pw@git.example.com/", "https://alice:pw@git.example.com/api/v1/version"},
  };
  for (const Case& c : cases) {
    server.sent.clear();
    server.answers = {ok(std::string(kFullRepo))};
    GiteaConnection connection = connect(c.configured);
    ASSERT_TRUE(getRepo(connection, "ops", "my tool"));
    ASSERT_EQ(server.sent.size(), 2u);
    EXPECT_EQ(server.sent[0].url, c.versionUrl);
    std::string repoUrl(c.versionUrl);
    repoUrl.replace(repoUrl.size() - std::string_view("version").size(), std::string::npos,
                    "repos/ops/my%20tool");
    EXPECT_EQ(server.sent[1].url, repoUrl);
  }
}

TEST_F(GiteaApi, TokenGoesOnEveryRequestAndContentTypeOnlyWithABody) {
  server.answers = {ok(std::string(kFullRepo)), reply(201, "201 Created", std::string(kFullRepo))};
  GiteaConnection connection = connect();
  ASSERT_TRUE(getRepo(connection, "ops", "tool"));
  ASSERT_TRUE(createRepo(connection, {.Name = "tool"}));

  const Headers auth{{"Authorization", "token 3f9a1c-tok"}};
  const Headers authAndType{{"Authorization", "token 3f9a1c-tok"},
                            {"content-type", "application/json"}};
  ASSERT_EQ(server.sent.size(), 3u);
  EXPECT_EQ(server.sent[0].method, "GET");
  EXPECT_EQ(server.sent[0].headers, auth);
  EXPECT_EQ(server.sent[0].body, std::nullopt);
  EXPECT_EQ(server.sent[1].method, "GET");
  EXPECT_EQ(server.sent[1].headers, auth);
  EXPECT_EQ(server.sent[1].body, std::nullopt);
  EXPECT_EQ(server.sent[2].method, "POST");
  EXPECT_EQ(server.sent[2].url, "https://git.example.com/api/v1/user/repos");
  EXPECT_EQ(server.sent[2].headers, authAndType);
}

// A check that tells a rejected token from an unreachable server asks for
// the version without the token; every later request carries it.
TEST_F(GiteaApi, VersionWithoutTheTokenThenTheUserWithIt) {
  server.answers = {versionAnswer("1.22.0"),
                    ok(R"({"id": 1, "login": "al\u001bice", "created": "2024-01-01T00:00:00Z"})")};
  auto connection = connectGitea(kUrl, kToken, server.client(), VersionRequest::withoutToken);
  ASSERT_TRUE(connection) << connection.error().message();
  const auto user = getMyUser(*connection);
  ASSERT_TRUE(user) << user.error().message();
  EXPECT_EQ(user->Login, R"(al\x1bice)");
  ASSERT_EQ(server.sent.size(), 2u);
  EXPECT_EQ(server.sent[0].headers, Headers{});
  EXPECT_EQ(server.sent[1].method, "GET");
  EXPECT_EQ(server.sent[1].url, "https://git.example.com/api/v1/user");
  EXPECT_EQ(server.sent[1].headers, (Headers{{"Authorization", "token 3f9a1c-tok"}}));
}

TEST_F(GiteaApi, GetMyUserFailures) {
  EXPECT_EQ(errorOf(reply(401, "401 Unauthorized", R"({"message":"token is required"})"),
                    [](GiteaConnection& c) { return getMyUser(c); }),
            "token is required");
  EXPECT_EQ(errorOf(ok(R"({"login": 7})"), [](GiteaConnection& c) { return getMyUser(c); }),
            "json: \"login\": expected a string, found a number");
}

TEST_F(GiteaApi, VersionCheck) {
  struct Case {
    std::string_view version;
    std::string_view error;  // empty: the connection opens
  };
  const Case cases[] = {
      {"1.11.0", ""},
      {"1.22", ""},
      {"v1.21.5", ""},
      {"1.21.0-rc1", ""},
      {"1.22.0+dev-12-gabc", ""},
      {"1.11.0.0-rc1", ""},
      {"1.10.9", "gitea server at https://alice:***@git.example.com is older than 1.11.0"},
      {"1.11.0-rc1", "gitea server at https://alice:***@git.example.com is older than 1.11.0"},
      {"", "Malformed version: "},
      {"  ", "Malformed version:   "},
      {"\u00a0\u3000\n", "Malformed version: \u00a0\u3000\n"},
      {"1.22.0 ", "unknown version: 1.22.0 "},
      {"banana", "unknown version: banana"},
      {"99999999999999999999.1", "unknown version: 99999999999999999999.1"},
  };
  for (const Case& c : cases) {
    server.sent.clear();
    server.answers = {versionAnswer(c.version)};
    auto connection = connectGitea("https://alice:pw@git.example.com/", kToken, server.client());
    EXPECT_EQ(server.sent.size(), 1u);
    if (c.error.empty()) {
      ASSERT_TRUE(connection) << c.version << ": " << connection.error().message();
      EXPECT_EQ(connection->serverVersion().raw, c.version);
      EXPECT_EQ(connection->baseUrl(), "https://alice:pw@git.example.com");
    } else {
      ASSERT_FALSE(connection) << c.version;
      EXPECT_EQ(connection.error().message(), c.error) << c.version;
    }
  }
}

TEST_F(GiteaApi, VersionAnswerIsDecodedLikeAnyOther) {
  struct Case {
    Answer answer;
    std::string_view error;
  };
  const Case cases[] = {
      {ok("{}"), "Malformed version: "},
      {ok("null"), "Malformed version: "},
      {ok(R"({"VERSION": "1.9.0"})"),
       "gitea server at https://git.example.com is older than 1.11.0"},
      {ok(R"({"version": 1.22})"), R"(json: "version": expected a string, found a number)"},
      {ok(R"(["1.22.0"])"), "json: expected an object, found an array"},
      // A rejected token is already reported by the version request.
      {reply(401, "401 Unauthorized", R"({"message":"user does not exist [uid: 0, name: ]"})"),
       "user does not exist [uid: 0, name: ]"},
      {noAnswer(HttpFailure::Kind::transport, "Failed to connect"),
       R"(Get "https://git.example.com/api/v1/version": Failed to connect)"},
  };
  for (const Case& c : cases) {
    server.answers = {c.answer};
    auto connection = connectGitea(kUrl, kToken, server.client());
    ASSERT_FALSE(connection) << c.error;
    EXPECT_EQ(connection.error().message(), c.error);
  }
}

TEST_F(GiteaApi, UnsuccessfulAnswersMapToOneMessage) {
  struct Case {
    int status;
    std::string_view statusText;
    std::string_view body;
    std::string want;
  };
  const std::string_view kUnknown =
      "Unknown API Error: %d\nRequest: '/sub/api/v1/repos/ops/my tool/x%zz' with 'GET' "
      "method and '%s' body";
  const auto unknown = [&](int status, std::string_view body) {
    std::string s(kUnknown);
    s.replace(s.find("%d"), 2, std::to_string(status));
    s.replace(s.find("%s"), 2, body);
    return s;
  };
  const std::string html = "<html><body><h1>502 Bad Gateway</h1></body></html>\n";
  const Case cases[] = {
      {404, "404 Not Found", R"({"message":"The target couldn't be found.","url":"https://x"})",
       "The target couldn't be found."},
      {409, "409 Conflict", R"({"message": "a \"b\"\n\u00fc"})", "a \"b\"\nü"},
      {500, "500 Internal Server Error", R"({"message": 42})", "42"},
      {500, "500 Internal Server Error", R"({"message": 1.50})", "1.50"},
      {500, "500 Internal Server Error", R"({"message": null})", "null"},
      {500, "500 Internal Server Error", R"({"message": {"b": [1, "x<", {}], "a": true}})",
       R"({"b":[1,"x\u003c",{}],"a":true})"},
      {422, "422 Unprocessable Entity", R"({"message": "first", "message": "second"})", "second"},
      {403, "403 Forbidden", R"({"url": "https://x"})", R"(403 Forbidden: {"url": "https://x"})"},
      {403, "403 Forbidden", R"({"Message": "x", "error": {"message": "y"}})",
       R"(403 Forbidden: {"Message": "x", "error": {"message": "y"}})"},
      {401, "401 Unauthorized", "null", "401 Unauthorized: null"},
      {401, "401 Unauthorized", " null\n", "401 Unauthorized:  null\n"},
      {502, "502 Bad Gateway", html, unknown(502, html)},
      {500, "500 Internal Server Error", "", unknown(500, "")},
      {500, "500 Internal Server Error", R"([{"message": "x"}])",
       unknown(500, R"([{"message": "x"}])")},
      {500, "500 Internal Server Error", R"("oops")", unknown(500, R"("oops")")},
      {500, "500 Internal Server Error", "42", unknown(500, "42")},
      {500, "500 Internal Server Error", R"({"message": "x")", unknown(500, R"({"message": "x")")},
      {500, "500 Internal Server Error", R"({"message": "x"} {})",
       unknown(500, R"({"message": "x"} {})")},
      // A redirect the client did not follow is an answer like any other.
      {301, "301 Moved Permanently", "", unknown(301, "")},
      {199, "199 Whatever", "", unknown(199, "")},
      {300, "300 Multiple Choices", "", unknown(300, "")},
  };
  for (const Case& c : cases) {
    server.sent.clear();
    const std::string got = errorOf(
        reply(c.status, std::string(c.statusText), std::string(c.body)),
        [](GiteaConnection& connection) {
          return callApi(connection, platform::HttpMethod::get, "/repos/ops/my%20tool%2Fx%zz?page=2&x=%41");
        },
        "https://git.example.com/sub/");
    EXPECT_EQ(got, c.want) << c.body;
  }
}

TEST(GiteaServerText, IsEscapedAndCutAfterItsFirstBytes) {
  const std::string full(kServerTextBytes, 'a');
  const std::string shorter(kServerTextBytes - 1, 'a');
  struct Case {
    std::string text;
    bool moreUnread;
    std::string want;
  };
  const Case cases[] = {
      {"<p>\x1b[2Jgone\r\n</p>", false, "<p>\\x1b[2Jgone\r\n</p>"},
      {full, false, full},
      {full + "b", false, full + " ... [1 byte left out]"},
      {full + "bcd", false, full + " ... [3 bytes left out]"},
      // A character that the limit falls in is left out whole.
      {shorter + "\u00e9b", false, shorter + " ... [3 bytes left out]"},
      {full + "\x1b" + full, true, full + " ... [more than 4097 bytes left out]"},
  };
  for (const Case& c : cases) EXPECT_EQ(serverText(c.text, c.moreUnread), c.want) << c.text.size();
}

// Whatever a server puts into an answer reaches a message escaped and
// bounded; the parts of the message that are ours stay as they are.
TEST_F(GiteaApi, ServerTextInMessagesIsEscapedAndBounded) {
  const std::string page = "<h1>\x1b]52;c;aGk=\a</h1>\r\n" + std::string(50'000, 'x');
  const std::string pageShown = "<h1>\\x1b]52;c;aGk=\\a</h1>\r\n" +
                                std::string(kServerTextBytes - 23, 'x');
  const std::string unknown =
      "Unknown API Error: 502\nRequest: '/api/v1/x' with 'GET' method and '";
  struct Case {
    std::string_view label;
    Answer answer;
    std::string want;
  };
  HttpResponse cut{200, "200 OK", std::string(1000, '['), true};
  HttpResponse cutError{502, "502 Bad Gateway", page, true};
  const Case cases[] = {
      {"message", reply(404, "404 Not Found", R"({"message":"no\u001b[2J\r\u202eexe\u009b"})"),
       "no\\x1b[2J\\r\\u202eexe\\u009b"},
      {"long message",
       reply(404, "404 Not Found", R"({"message":")" + std::string(5000, 'm') + "\"}"),
       std::string(kServerTextBytes, 'm') + " ... [904 bytes left out]"},
      {"reason phrase", reply(500, "500 \x1b[2J\xff", "null"), "500 \\x1b[2J\\xff: null"},
      {"object without message", reply(500, "500 Oops", "{\"error\":\"x\"}\r"),
       "500 Oops: {\"error\":\"x\"}\\r"},
      {"long page", reply(502, "502 Bad Gateway", page),
       unknown + pageShown + " ... [45927 bytes left out]' body"},
      {"page cut at the body limit", cutError,
       unknown + pageShown + " ... [more than 45927 bytes left out]' body"},
      {"transport cause", noAnswer(HttpFailure::Kind::transport, "redirect to \x1b[2J"),
       R"(Get "https://git.example.com/api/v1/x": redirect to \x1b[2J)"},
      // Half an answer is no answer, whatever its start looks like.
      {"success cut at the body limit", cut,
       R"(Get "https://git.example.com/api/v1/x": answer body larger than 4 MiB)"},
  };
  for (const Case& c : cases) {
    const std::string got = errorOf(c.answer, [](GiteaConnection& connection) {
      return callApi(connection, platform::HttpMethod::get, "/x");
    });
    EXPECT_EQ(got, c.want) << c.label;
  }
}

TEST_F(GiteaApi, VersionTextInMessagesIsEscapedAndBounded) {
  struct Case {
    std::string version;
    std::string want;
  };
  const Case cases[] = {
      {"1.22\x1b[2J", "unknown version: 1.22\\x1b[2J"},
      {"\u0085\t", "Malformed version: \\u0085\t"},
      {"v" + std::string(5000, '9'),
       "unknown version: v" + std::string(kServerTextBytes - 1, '9') + " ... [905 bytes left out]"},
  };
  for (const Case& c : cases) {
    server.answers = {versionAnswer(c.version)};
    auto connection = connectGitea(kUrl, kToken, server.client());
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error().message(), c.want);
  }
}

TEST_F(GiteaApi, EverySuccessStatusReturnsTheBody) {
  for (const int status : {200, 201, 204, 250, 299}) {
    server.answers = {reply(status, "", "body " + std::to_string(status))};
    GiteaConnection connection = connect();
    const auto body = callApi(connection, platform::HttpMethod::get, "/x");
    ASSERT_TRUE(body) << status;
    EXPECT_EQ(*body, "body " + std::to_string(status));
  }
}

TEST_F(GiteaApi, TransportFailuresNameMethodAndMaskedUrl) {
  using Kind = HttpFailure::Kind;
  struct Case {
    platform::HttpMethod method;
    Kind kind;
    std::string_view want;
  };
  const Case cases[] = {
      {platform::HttpMethod::get, Kind::transport,
       R"(Get "https://alice:***@git.example.com/api/v1/user/repos": the cause)"},
      {platform::HttpMethod::post, Kind::transport,
       R"(Post "https://alice:***@git.example.com/api/v1/user/repos": the cause)"},
      {platform::HttpMethod::post, Kind::unavailable,
       R"(Post "https://alice:***@git.example.com/api/v1/user/repos": the cause)"},
      {platform::HttpMethod::get, Kind::badUrl,
       R"(parse "https://alice:***@git.example.com/api/v1/user/repos": the cause)"},
  };
  for (const Case& c : cases) {
    const std::string got = errorOf(
        noAnswer(c.kind, "the cause"),
        [&](GiteaConnection& connection) {
          const std::optional<std::string_view> body =
              c.method == platform::HttpMethod::post ? std::optional<std::string_view>("{}") : std::nullopt;
          return callApi(connection, c.method, "/user/repos", body);
        },
        "https://alice:hunter2@git.example.com");
    EXPECT_EQ(got, c.want);
  }
}

// Servers and proxies may echo the request back; whatever they send, the
// token never reaches a message.
TEST_F(GiteaApi, NoMessageContainsTheToken) {
  const std::string token(kToken);
  const std::string userUrl = "https://alice:" + token + "@git.example.com";
  struct Case {
    std::string url;
    std::vector<Answer> answers;  // for the version request, then the call
  };
  const Case cases[] = {
      {userUrl, {versionAnswer("1.10.0")}},
      {userUrl, {noAnswer(HttpFailure::Kind::badUrl, "bad URL")}},
      {std::string(kUrl), {versionAnswer("v" + token + "!")}},
      {std::string(kUrl), {noAnswer(HttpFailure::Kind::transport, "sent token " + token)}},
      {userUrl, {versionAnswer("1.22.0"), noAnswer(HttpFailure::Kind::transport, "refused")}},
      {std::string(kUrl),
       {versionAnswer("1.22.0"),
        reply(400, "400 Bad Request", "<pre>Authorization: token " + token + "</pre>")}},
      {std::string(kUrl),
       {versionAnswer("1.22.0"),
        reply(401, "401 Unauthorized", R"({"message": "bad token )" + token + R"("})")}},
      {std::string(kUrl),
       {versionAnswer("1.22.0"), reply(401, "401 " + token, R"({"token": ")" + token + R"("})")}},
      // Across the point where a long text is cut short.
      {std::string(kUrl),
       {versionAnswer("1.22.0"),
        reply(502, "502 Bad Gateway", std::string(kServerTextBytes - 4, 'x') + token + "!")}},
      {std::string(kUrl), {versionAnswer(std::string(kServerTextBytes - 4, '1') + token)}},
  };
  for (const Case& c : cases) {
    server.answers.assign(c.answers.begin(), c.answers.end());
    std::string message;
    auto connection = connectGitea(c.url, kToken, server.client());
    if (!connection) {
      message = connection.error().message();
    } else {
      auto result = callApi(*connection, platform::HttpMethod::get, "/user");
      ASSERT_FALSE(result);
      message = result.error().message();
    }
    EXPECT_EQ(message.find(token), std::string::npos) << message;
    EXPECT_NE(message.find("***"), std::string::npos) << message;
  }
}

TEST(GiteaRepos, EncodePathSegmentsKeepsOnlyTheSafeBytes) {
  struct Case {
    std::vector<std::string_view> segments;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{"ops", "my tool"}, {"ops", "my%20tool"}},
      {{"ops", "a/b"}, {"ops", "a%2Fb"}},
      {{"ops", "ü"}, {"ops", "%C3%BC"}},
      {{"AZaz09-._~$&+:=@"}, {"AZaz09-._~$&+:=@"}},
      {{"/;,?%#[]!'\"\\ \t"}, {"%2F%3B%2C%3F%25%23%5B%5D%21%27%22%5C%20%09"}},
      {{"   "}, {"%20%20%20"}},
      {{std::string_view("\x00\x7f\xff", 3)}, {"%00%7F%FF"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    const auto got = encodePathSegments(c.segments);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want);
  }
  EXPECT_EQ(encodePathSegments({"", "x"}).error().message(), "path segment [0] is empty");
  EXPECT_EQ(encodePathSegments({"ops", ""}).error().message(), "path segment [1] is empty");
  EXPECT_EQ(encodePathSegments({"", ""}).error().message(), "path segment [0] is empty");
}

TEST_F(GiteaApi, GetRepoSendsOneEncodedPathAndDecodesTheAnswer) {
  server.answers = {ok(std::string(kFullRepo))};
  GiteaConnection connection = connect();
  const auto repo = getRepo(connection, "ops", "a/b c");
  ASSERT_TRUE(repo) << repo.error().message();
  EXPECT_EQ(*repo, (Repository{.Name = "my tool",
                               .Private = false,
                               .HTMLURL = "https://git.example.com/ops/my-tool",
                               .CloneURL = "https://git.example.com/ops/my-tool.git"}));
  EXPECT_EQ(server.sent.back().url, "https://git.example.com/api/v1/repos/ops/a%2Fb%20c");
}

TEST_F(GiteaApi, OperationFailuresCarryTheirOwnMessages) {
  struct Case {
    const char* what;
    Answer answer;
    std::string_view want;
  };
  const Case cases[] = {
      {"server message", reply(404, "404 Not Found", R"({"message":"GetRepo","url":"x"})"),
       "GetRepo"},
      {"nested type", ok(R"({"name": "x", "owner": {"id": "7"}})"),
       R"(json: "owner.id": expected a whole number, found a string)"},
      {"timestamp", ok(R"({"name": "x", "created_at": "2024-05-01"})"),
       R"(json: "created_at": not an RFC 3339 date-time)"},
      {"not json", ok("<html></html>"), "json: line 1, column 1: invalid literal"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorOf(c.answer, [](auto& conn) { return getRepo(conn, "ops", "x"); }), c.want)
        << c.what;
    // createRepo reads the same record and passes the same errors on.
    EXPECT_EQ(errorOf(c.answer, [](auto& conn) { return createRepo(conn, {.Name = "x"}); }),
              c.want)
        << c.what;
  }
}

TEST_F(GiteaApi, CreateRepoSendsTheElevenKeysCompactAndEscaped) {
  struct Case {
    NewRepoRequest request;
    std::string_view body;
  };
  const Case cases[] = {
      {{.Name = "demo", .Description = "a<b&c>", .Private = true},
       R"({"name":"demo","description":"a\u003cb\u0026c\u003e","private":true,)"
       R"("issue_labels":"","auto_init":false,"template":false,"gitignores":"",)"
       R"("license":"","readme":"","default_branch":"","trust_model":""})"},
      {{.Name = " tool ", .Description = ""},
       R"({"name":" tool ","description":"","private":false,)"
       R"("issue_labels":"","auto_init":false,"template":false,"gitignores":"",)"
       R"("license":"","readme":"","default_branch":"","trust_model":""})"},
      {{.Name = "ü\u2028\u2029", .Description = "\"q\"\\\n\t\x01"},
       R"({"name":"ü\u2028\u2029","description":"\"q\"\\\n\t\u0001","private":false,)"
       R"("issue_labels":"","auto_init":false,"template":false,"gitignores":"",)"
       R"("license":"","readme":"","default_branch":"","trust_model":""})"},
  };
  for (const Case& c : cases) {
    server.sent.clear();
    server.answers = {reply(201, "201 Created", std::string(kFullRepo))};
    GiteaConnection connection = connect();
    const auto repo = createRepo(connection, c.request);
    ASSERT_TRUE(repo) << repo.error().message();
    EXPECT_EQ(repo->CloneURL, "https://git.example.com/ops/my-tool.git");
    ASSERT_EQ(server.sent.size(), 2u);
    EXPECT_EQ(server.sent[1].body, c.body);
  }
}

std::string repeat(std::string_view s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

TEST_F(GiteaApi, CreateRepoChecksBeforeSendingAnything) {
  struct Case {
    std::string name;
    std::string description;
    std::string_view error;  // empty: sent
  };
  const Case cases[] = {
      {"", "", "name is empty"},
      {"   ", "", "name is empty"},
      {"\u00a0", "", "name is empty"},
      {"\t\u3000\u2003\n", "", "name is empty"},
      {"   ", std::string(3000, 'd'), "name is empty"},
      {std::string(101, 'n'), std::string(3000, 'd'), "name has more than 100 chars"},
      {repeat("é", 51), "", "name has more than 100 chars"},
      {std::string(100, 'n'), std::string(2049, 'd'), "description has more than 2048 chars"},
      {"x", repeat("é", 1025), "description has more than 2048 chars"},
      {std::string(100, 'n'), std::string(2048, 'd'), ""},
      {" x ", "", ""},
      {"\xff", "", ""},  // not white space; the server judges it
      // Names that would not be one folder, each also refused by the server.
      {"a\nb", "", "name has a control character"},
      {"a\x7f", "", "name has a control character"},
      {"a\u0085", "", "name has a control character"},
      {"\u2028x", "", ""},  // a separator, not a control character
      {std::string(101, 'n') + "\n", "", "name has more than 100 chars"},
      {"../x", "", "name has a \"/\" or \"\\\""},
      {"/abs", "", "name has a \"/\" or \"\\\""},
      {"a\\b", "", "name has a \"/\" or \"\\\""},
      {".", "", "name \".\" is reserved"},
      {"..", "", "name \"..\" is reserved"},
      {".Git", "", "name \".Git\" is reserved"},
      {"...", "", ""},
      {"x.git", "", ""},
      {".gitignore", "", ""},
      {"-", "", ""},
      {"demo;touch x", "", ""},
      {"..", std::string(3000, 'd'), "name \"..\" is reserved"},
  };
  for (const Case& c : cases) {
    server.sent.clear();
    server.answers = {reply(201, "201 Created", "{}")};
    GiteaConnection connection = connect();
    const auto repo = createRepo(connection, {.Name = c.name, .Description = c.description});
    if (c.error.empty()) {
      EXPECT_TRUE(repo) << c.name;
      EXPECT_EQ(server.sent.size(), 2u) << c.name;
    } else {
      ASSERT_FALSE(repo) << c.name;
      EXPECT_EQ(repo.error().message(), c.error) << c.name;
      EXPECT_EQ(server.sent.size(), 1u) << c.name << ": only the version request";
    }
    server.answers.clear();
  }
}

TEST_F(GiteaApi, GetRepoWithAnEmptySegmentSendsNothing) {
  GiteaConnection connection = connect();
  EXPECT_EQ(getRepo(connection, "", "x").error().message(), "path segment [0] is empty");
  EXPECT_EQ(getRepo(connection, "ops", "").error().message(), "path segment [1] is empty");
  EXPECT_EQ(server.sent.size(), 1u);
}

// A repository already gone is an answer, not a failure; every other
// refusal still is one, with the server's message.
TEST_F(GiteaApi, DeleteRepoTellsDeletedFromMissing) {
  struct Case {
    const char* what;
    Answer answer;
    std::optional<bool> deleted;  // none: fails with `error`
    std::string_view error = {};
  };
  const Case cases[] = {
      {"deleted", reply(204, "204 No Content", ""), true},
      {"missing", reply(404, "404 Not Found", R"({"message":"The target couldn't be found."})"),
       false},
      {"forbidden", reply(403, "403 Forbidden", R"({"message":"token does not have scope"})"),
       std::nullopt, "token does not have scope"},
      {"no answer", noAnswer(HttpFailure::Kind::transport, "Connection refused"), std::nullopt,
       R"(Delete "https://git.example.com/api/v1/repos/ops/a%2Fb%20c": Connection refused)"},
  };
  for (const Case& c : cases) {
    server.sent.clear();
    server.answers = {c.answer};
    GiteaConnection connection = connect();
    const auto result = deleteRepo(connection, "ops", "a/b c");
    ASSERT_EQ(server.sent.size(), 2u) << c.what;
    EXPECT_EQ(server.sent[1].method, "DELETE") << c.what;
    EXPECT_EQ(server.sent[1].url, "https://git.example.com/api/v1/repos/ops/a%2Fb%20c") << c.what;
    EXPECT_FALSE(server.sent[1].body) << c.what;
    if (c.deleted) {
      ASSERT_TRUE(result) << c.what << ": " << result.error().message();
      EXPECT_EQ(*result, *c.deleted) << c.what;
    } else {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error().message(), c.error) << c.what;
    }
  }
  GiteaConnection connection = connect();
  EXPECT_EQ(deleteRepo(connection, "ops", "").error().message(), "path segment [1] is empty");
}

// Whether a repository is there is an answer either way; a refused token
// is still a failure, not a free name.
TEST_F(GiteaApi, FindRepoTellsFoundFromMissing) {
  struct Case {
    const char* what;
    Answer answer;
    std::optional<bool> found;  // none: fails with `error`
    std::string_view error = {};
  };
  const Case cases[] = {
      {"found", ok(R"({"name": "a/b c", "empty": true, "clone_url": "https://g/ops/x.git"})"),
       true},
      {"missing", reply(404, "404 Not Found", R"({"message":"The target couldn't be found."})"),
       false},
      {"bad token", reply(401, "401 Unauthorized", R"({"message":"user does not exist"})"),
       std::nullopt, "user does not exist"},
  };
  for (const Case& c : cases) {
    server.sent.clear();
    server.answers = {c.answer};
    GiteaConnection connection = connect();
    const auto result = findRepo(connection, "ops", "a/b c");
    ASSERT_EQ(server.sent.size(), 2u) << c.what;
    EXPECT_EQ(server.sent[1].method, "GET") << c.what;
    EXPECT_EQ(server.sent[1].url, "https://git.example.com/api/v1/repos/ops/a%2Fb%20c") << c.what;
    if (!c.found) {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error().message(), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(result) << c.what << ": " << result.error().message();
    ASSERT_EQ(result->has_value(), *c.found) << c.what;
    if (*c.found) {
      EXPECT_TRUE((*result)->Empty);
      EXPECT_EQ((*result)->CloneURL, "https://g/ops/x.git");
    }
  }
}

TEST_F(GiteaApi, ListMyReposAsksForOnePage) {
  struct Case {
    int page, pageSize;
    std::string_view query;
  };
  const Case cases[] = {
      {0, 50, "limit=50&page=1"},
      {1, 50, "limit=50&page=1"},
      {3, 10, "limit=10&page=3"},
      {-2, 0, "limit=0&page=1"},
  };
  for (const Case& c : cases) {
    server.sent.clear();
    server.answers = {ok("[]")};
    GiteaConnection connection = connect();
    ASSERT_TRUE(listMyRepos(connection, c.page, c.pageSize));
    EXPECT_EQ(server.sent.back().url,
              "https://git.example.com/api/v1/user/repos?" + std::string(c.query));
    EXPECT_EQ(server.sent.back().method, "GET");
  }
}

// A server that ignores the page size gets no more rows shown than were
// asked for; what it sends beyond them is not even looked at.
TEST_F(GiteaApi, ListMyReposKeepsNoMoreThanThePageSize) {
  std::string answer = "[";
  for (int i = 0; i < 60; ++i) answer += R"({"name":"r)" + std::to_string(i) + R"("},)";
  answer += R"({"name": 42}, 7])";
  server.answers = {ok(answer)};
  GiteaConnection connection = connect();
  const auto repos = listMyRepos(connection, 0, 50);
  ASSERT_TRUE(repos) << repos.error().message();
  ASSERT_EQ(repos->size(), 50u);
  EXPECT_EQ(repos->back().Name, "r49");
}

// Names and web addresses are only ever shown, so they come out of decoding
// escaped; the clone address goes to git and stays as sent.
TEST_F(GiteaApi, RepositoriesComeWithShowableNamesAndAddresses) {
  const std::string_view answer = R"({"name": "a\tb\u001b[2J\u202e",
      "html_url": "https://h/\r\u009b1m", "clone_url": "https://h/\u001b.git"})";
  server.answers = {ok(std::string(answer))};
  GiteaConnection connection = connect();
  const auto repo = getRepo(connection, "ops", "x");
  ASSERT_TRUE(repo) << repo.error().message();
  EXPECT_EQ(repo->Name, R"(a\tb\x1b[2J\u202e)");
  EXPECT_EQ(repo->HTMLURL, R"(https://h/\r\u009b1m)");
  EXPECT_EQ(repo->CloneURL, "https://h/\x1b.git");
}

TEST_F(GiteaApi, ListMyReposDecodesTheArray) {
  struct Case {
    std::string_view answer;
    std::vector<std::string> names;  // empty with `error` set: fails
    std::string_view error;
  };
  const Case cases[] = {
      {"[]", {}, ""},
      {"null", {}, ""},
      {R"([{"name": "b"}, {"name": "a", "private": true}])", {"b", "a"}, ""},
      {R"({"name": "a"})", {}, "json: expected an array, found an object"},
      {R"([{"name": "a", "updated_at": "never"}])", {},
       R"(json: "[0].updated_at": not an RFC 3339 date-time)"},
  };
  for (const Case& c : cases) {
    server.answers = {ok(std::string(c.answer))};
    GiteaConnection connection = connect();
    const auto repos = listMyRepos(connection, 0, 50);
    if (c.error.empty()) {
      ASSERT_TRUE(repos) << c.answer << ": " << repos.error().message();
      std::vector<std::string> names;
      for (const Repository& r : *repos) names.push_back(r.Name);
      EXPECT_EQ(names, c.names);
    } else {
      ASSERT_FALSE(repos) << c.answer;
      EXPECT_EQ(repos.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace vesk::gitea
