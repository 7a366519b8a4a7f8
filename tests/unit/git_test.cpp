#include "cmd/git.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "base/url.hpp"

namespace vesk {
namespace {

TEST(GitUrl, AuthCloneURLPutsCredentialsOnlyIntoHttps) {
  struct Case {
    const char *token, *url, *want;
  };
  const Case cases[] = {
      {"TOKEN", "https://git.example.com/alice/tool.git",
       "https://alice:TOKEN@git.example.com/alice/tool.git"},
      // Inserted as given, not percent-encoded.
      {"a@b:c", "https://git.example.com/x.git", "https://alice:a@b:c@git.example.com/x.git"},
      // Only the leading scheme is replaced.
      {"T", "https://h/https://x", "https://alice:T@h/https://x"},
      {"T", "http://git.example.com/x.git", "http://git.example.com/x.git"},
      {"T", "HTTPS://git.example.com/x.git", "HTTPS://git.example.com/x.git"},
      {"T", "ssh://git@git.example.com:2222/alice/x.git", "ssh://git@git.example.com:2222/alice/x.git"},
      {"T", "git@git.example.com:alice/x.git", "git@git.example.com:alice/x.git"},
      {"T", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cmd::authCloneURL("alice", c.token, c.url), c.want) << c.url;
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
      // An unencoded token may hold '@' and ':'.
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
