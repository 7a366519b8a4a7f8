#include "cmd/git.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "base/quote.hpp"
#include "base/url.hpp"
#include "cmd/config.hpp"

namespace vesk {
namespace {

TEST(GitUrl, AuthCloneURLPutsCredentialsOnlyIntoHttps) {
  struct Case {
    const char *user, *token, *url, *want;
  };
  const Case cases[] = {
      {"alice", "TOKEN", "https://git.example.com/alice/tool.git",
       "https://alice:TOKEN@git.example.com/alice/tool.git"},
      // Percent-encoded, so that neither can end the user information early.
      {"alice", "a@b:c/d", "https://git.example.com/x.git",
       "https://alice:a%40b%3Ac%2Fd@git.example.com/x.git"},
      {"alice@example.com", "T", "https://h/x.git", "https://alice%40example.com:T@h/x.git"},
      {"a:b/c d%", "T", "https://h/x.git", "https://a%3Ab%2Fc%20d%25:T@h/x.git"},
      // Only the leading scheme is replaced.
      {"alice", "T", "https://h/https://x", "https://alice:T@h/https://x"},
      {"alice", "T", "http://git.example.com/x.git", "http://git.example.com/x.git"},
      {"alice", "T", "HTTPS://git.example.com/x.git", "HTTPS://git.example.com/x.git"},
      {"alice", "T", "ssh://git@git.example.com:2222/alice/x.git",
       "ssh://git@git.example.com:2222/alice/x.git"},
      {"alice", "T", "git@git.example.com:alice/x.git", "git@git.example.com:alice/x.git"},
      {"alice", "T", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cmd::authCloneURL(c.user, c.token, c.url), c.want) << c.url;
  }
}

TEST(GitUrl, UserInfoEncodingKeepsOnlyUnreservedBytes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a@b:c/d?e#f[g]h", "a%40b%3Ac%2Fd%3Fe%23f%5Bg%5Dh"},
      {"!$&'()*+,;= %", "%21%24%26%27%28%29%2A%2B%2C%3B%3D%20%25"},
      {"\n\x7f", "%0A%7F"},
      {"caf\xc3\xa9", "caf%C3%A9"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(encodeUserInfo(plain), encoded) << plain;
    EXPECT_EQ(percentDecode(encoded), plain) << encoded;
  }
  // Lower-case digits decode too; what is no escape stays.
  EXPECT_EQ(percentDecode("%2f%2F%zz%4%"), "//%zz%4%");
}

TEST(GitUrl, CloneAddressesGitWouldMisreadAreRefused) {
  struct Case {
    std::string_view url, why;  // why empty: accepted
  };
  const Case cases[] = {
      {"https://git.example.com/alice/x.git", ""},
      {"http://git.example.com/alice/x.git", ""},
      {"https://h/a%20b%41.git", ""},
      {"https://h/caf\xc3\xa9.git", ""},
      {"--upload-pack=touch x", "it begins with \"-\""},
      {"-https://h/x.git", "it begins with \"-\""},
      {"file:///tmp/x.git", "it is not an http or https address"},
      {"/srv/git/x.git", "it is not an http or https address"},
      {"x.git", "it is not an http or https address"},
      {"fd::7", "it is not an http or https address"},
      {"ext::sh -c touch% x", "it is not an http or https address"},
      {"ssh://git@h/x.git", "it is not an http or https address"},
      {"git@h:alice/x.git", "it is not an http or https address"},
      {"HTTPS://h/x.git", "it is not an http or https address"},
      {"https::ext::sh", "it is not an http or https address"},
      {"", "it is not an http or https address"},
      {"https://h/x\n.git", "it holds a control character"},
      {"https://h/x\t.git", "it holds a control character"},
      {"https://h/x\x7f.git", "it holds a control character"},
      {"https://h/x%0a.git", "it holds a control character"},
      {"https://h/x%0A.git", "it holds a control character"},
      {"https://h/x%00.git", "it holds a control character"},
      {"https://h/x%1F.git", "it holds a control character"},
      {"https://h/x%7f.git", "it holds a control character"},
      {"https://u%0d@h/x.git", "it holds a control character"},
  };
  for (const Case& c : cases) {
    const Result<void> checked = cmd::checkCloneAddress(c.url);
    if (c.why.empty()) {
      EXPECT_TRUE(checked) << c.url << ": " << checked.error().message();
    } else {
      ASSERT_FALSE(checked) << c.url;
      EXPECT_EQ(checked.error().message(), "refusing clone address " + quote(c.url) +
                                               " from the server: " + std::string(c.why));
    }
  }
  // Its password is masked like any other.
  EXPECT_EQ(cmd::checkCloneAddress("file://u:SECRET@h/x").error().message(),
            "refusing clone address \"file://u:***@h/x\" from the server: it is not an http or "
            "https address");
}

TEST(GitUrl, CredentialsThatGitWouldEchoAreRefused) {
  struct Case {
    std::string_view user, token, url, message;  // message empty: accepted
  };
  const Case cases[] = {
      {"alice@example.com", "to/k:e@n", "https://h/x.git", ""},
      {"ali\nce", "T", "https://h/x.git",
       "refusing the username of the settings: it holds a control character"},
      {"alice", "tok\x7f", "https://h/x.git",
       "refusing the token of the settings: it holds a control character"},
      // Not put into an http address, so no matter there.
      {"alice", "tok\n", "http://h/x.git", ""},
      // The server's address is checked first.
      {"alice", "tok\n", "fd::7",
       "refusing clone address \"fd::7\" from the server: it is not an http or https address"},
  };
  for (const Case& c : cases) {
    const cmd::Config cfg{.Token = std::string(c.token), .Username = std::string(c.user)};
    const Result<void> checked = cmd::checkCloneAddress(cfg, c.url);
    if (c.message.empty()) {
      EXPECT_TRUE(checked) << c.user;
    } else {
      ASSERT_FALSE(checked) << c.user;
      EXPECT_EQ(checked.error().message(), c.message);
    }
  }
}

TEST(GitUrl, MaskUrlPasswordHidesOnlyThePassword) {
  struct Case {
    const char *in, *want;
  };
  const Case cases[] = {
      {"https://alice:TOKEN@git.example.com/alice/tool.git",
       "https://alice:***@git.example.com/alice/tool.git"},
      {"http://bob:pw@host:3000/x", "http://bob:***@host:3000/x"},
      {"https://alice:tok@host", "https://alice:***@host"},
      {"https://alice:@host/x", "https://alice:***@host/x"},
      // An address written by someone else may hold '@' and ':' unencoded.
      {"https://alice:to@k:en@host/x", "https://alice:***@host/x"},
      // Any prefix before "://" counts, so a token cannot hide behind one.
      {"url=https://alice:tok@host/x", "url=https://alice:***@host/x"},
      // User without password.
      {"ssh://git@host:22/x.git", "ssh://git@host:22/x.git"},
      // '@' and ':' after the authority are path, not user information.
      {"https://host/a:b@c", "https://host/a:b@c"},
      {"https://host:8443/x", "https://host:8443/x"},
      {"git@host:alice/x.git", "git@host:alice/x.git"},
      {"--abbrev-ref", "--abbrev-ref"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(maskUrlPassword(c.in), c.want) << c.in;
  }
}

TEST(GitRun, FailureNamesTheCommandWithoutTheToken) {
  // Nothing listens on port 1, so git fails quickly after printing its own
  // complaint.
  auto result = cmd::runGit(".", {"ls-remote", "https://u:SECRET@127.0.0.1:1/x.git"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "git ls-remote https://u:***@127.0.0.1:1/x.git: exit status 128");
}

TEST(GitRun, MissingGitIsReportedWithTheCommand) {
  const char* saved = std::getenv("PATH");
  const std::string path = saved ? saved : "";
  ::setenv("PATH", "/nonexistent", 1);
  auto result = cmd::runGit(".", {"status"});
  auto branch = cmd::currentBranch();
  ::setenv("PATH", path.c_str(), 1);

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "git status: exec: \"git\": executable file not found in $PATH");
  ASSERT_FALSE(branch);
  EXPECT_EQ(branch.error().message(),
            "git rev-parse --abbrev-ref HEAD: exec: \"git\": executable file not found in $PATH");
}

TEST(GitRun, RunsInTheGivenFolder) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("vesk-git-test-" + std::to_string(::getpid()));
  std::filesystem::create_directory(dir);
  auto result = cmd::runGit(dir.string(), {"init", "-q", "-b", "main"});
  const bool created = std::filesystem::is_directory(dir / ".git");
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(created);
}

}  // namespace
}  // namespace vesk
