#include "cmd/ssh.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "platform/process.hpp"
#include "platform/ssh_share.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An `ssh` of our own, first on PATH while alive. It records its arguments
// and its input beside itself, then runs the shell snippet of the case, which
// plays the server's part: what it prints and how it exits.
class FakeSsh {
public:
  FakeSsh() {
    std::string pattern = (fs::temp_directory_path() / "vesk-ssh-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    if (const char* path = std::getenv("PATH")) oldPath_ = path;
    const std::string path = dir_.string() + ":" + oldPath_.value_or("/usr/bin:/bin");
    ::setenv("PATH", path.c_str(), 1);
  }
  ~FakeSsh() {
    if (oldPath_)
      ::setenv("PATH", oldPath_->c_str(), 1);
    else
      ::unsetenv("PATH");
    fs::remove_all(dir_);
  }
  FakeSsh(const FakeSsh&) = delete;
  FakeSsh& operator=(const FakeSsh&) = delete;

  void behave(std::string_view snippet) {
    const fs::path script = dir_ / "ssh";
    {
      std::ofstream out(script, std::ios::binary | std::ios::trunc);
      out << "#!/bin/sh\n"
          << "for a; do printf '%s\\0' \"$a\"; done > '" << (dir_ / "argv").string() << "'\n"
          << "cat > '" << (dir_ / "input").string() << "'\n"
          << snippet << '\n';
    }
    fs::permissions(script, fs::perms::owner_all);
  }

  std::vector<std::string> argv() const {
    std::vector<std::string> args;
    const std::string text = readFile(dir_ / "argv");
    for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos;
         start = end + 1)
      args.push_back(text.substr(start, end - start));
    return args;
  }
  std::string input() const { return readFile(dir_ / "input"); }

private:
  fs::path dir_;
  std::optional<std::string> oldPath_;
};

// The password as authCloneURL() encodes it; git decodes it to "s3cr3t/pw".
constexpr std::string_view kClone =
    "mkdir -p ~/projects && git clone https://alice:s3cr3t%2Fpw@git.example.com/alice/demo.git "
    "~/projects/demo";

TEST(SshRun, PassesTheCommandAsOneArgumentAndReturnsAllOutput) {
  FakeSsh ssh;
  ssh.behave("echo one; echo two >&2; echo three");
  const cmd::SshResult result = cmd::sshRun("alice", "server", "ls ~/homelab/services/ | wc -l");
  ASSERT_TRUE(result.status) << result.status.error().message();
  EXPECT_EQ(result.output, "one\ntwo\nthree\n");
  EXPECT_EQ(ssh.argv(), (std::vector<std::string>{"-o", "BatchMode=yes", "alice@server",
                                                  "ls ~/homelab/services/ | wc -l"}));
  EXPECT_EQ(ssh.input(), "");
}

TEST(SshRun, FailureCarriesTheTrimmedOutputWithoutSecrets) {
  struct Case {
    const char* name;
    std::string_view command, snippet, want;
  };
  const Case cases[] = {
      {"ssh's own complaint", "true",
       "echo '  root@127.0.0.1: Permission denied (publickey).' >&2; exit 255",
       "ssh alice@server: root@127.0.0.1: Permission denied (publickey).: exit status 255"},
      {"silent failure", "false", "exit 1", "ssh alice@server: command failed: exit status 1"},
      {"only white space", "false", "printf ' \\n\\t\\n'; exit 2",
       "ssh alice@server: command failed: exit status 2"},
      {"killed", "true", "kill -TERM $$", "ssh alice@server: command failed: signal: Terminated"},
      {"clone address in output", kClone,
       "echo \"Cloning into 'demo'...\"; "
       "echo \"fatal: unable to access "
       "'https://alice:s3cr3t%2Fpw@git.example.com/alice/demo.git/': "
       "Could not resolve host\" >&2; exit 128",
       "ssh alice@server: Cloning into 'demo'...\nfatal: unable to access "
       "'https://alice:***@git.example.com/alice/demo.git/': Could not resolve host: exit status "
       "128"},
      {"command's password in another form", kClone,
       "echo 'credential s3cr3t%2Fpw rejected, decoded s3cr3t/pw'; exit 128",
       "ssh alice@server: credential *** rejected, decoded ***: exit status 128"},
      // A password too short to hide elsewhere is still hidden in its field,
      // and the rest of the text stays as it was.
      {"short password", "git clone https://alice:t@h/x.git ~/x",
       "echo \"fatal: 'https://alice:t@h/x.git' at the top\"; exit 128",
       "ssh alice@server: fatal: 'https://alice:***@h/x.git' at the top: exit status 128"},
  };
  FakeSsh ssh;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ssh.behave(c.snippet);
    const cmd::SshResult result = cmd::sshRun("alice", "server", c.command);
    ASSERT_FALSE(result.status);
    EXPECT_EQ(result.status.error().message(), c.want);
    EXPECT_EQ(ssh.argv().back(), c.command);
  }

  // The output itself comes back untouched, for callers that read it.
  ssh.behave("echo 'https://alice:s3cr3t@h/x'; exit 1");
  EXPECT_EQ(cmd::sshRun("alice", "server", "x").output, "https://alice:s3cr3t@h/x\n");
}

TEST(SshRun, MissingSshIsACommandFailure) {
  const char* saved = std::getenv("PATH");
  const std::string path = saved ? saved : "";
  ::setenv("PATH", "/nonexistent", 1);
  // The same with the run's shared connection, which fails to start first.
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "alone");
    std::optional<platform::SshShare> share;
    if (shared) share.emplace();
    const cmd::SshResult run = cmd::sshRun("alice", "server", "true");
    const Result<void> write = cmd::sshWriteFile("alice", "server", "~/x", "");

    ASSERT_FALSE(run.status);
    EXPECT_EQ(run.status.error().message(),
              "ssh alice@server: command failed: exec: \"ssh\": executable file not found in "
              "$PATH");
    EXPECT_EQ(run.output, "");
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().message(),
              "writing ~/x on alice@server: : exec: \"ssh\": executable file not found in $PATH");
  }
  ::setenv("PATH", path.c_str(), 1);
}

TEST(SshWriteFile, CreatesTheParentFolderAndPipesTheContent) {
  struct Case {
    std::string_view path, command;
  };
  const Case cases[] = {
      {"~/caddy/conf.d/demo.caddy", "mkdir -p ~/caddy/conf.d && cat > ~/caddy/conf.d/demo.caddy"},
      {"demo.caddy", "mkdir -p . && cat > demo.caddy"},
      {"/srv//www/./site/../index.html",
       "mkdir -p /srv/www && cat > /srv//www/./site/../index.html"},
      {"/x", "mkdir -p / && cat > /x"},
      {"/../x", "mkdir -p / && cat > /../x"},
      {"../a/../../x", "mkdir -p ../.. && cat > ../a/../../x"},
      {"~/a/../../x", "mkdir -p . && cat > ~/a/../../x"},
      {"a/b/", "mkdir -p a/b && cat > a/b/"},
      {"~/my projects/demo;touch pwned/.env",
       "mkdir -p ~/'my projects/demo;touch pwned' && cat > ~/'my projects/demo;touch pwned/.env'"},
  };
  FakeSsh ssh;
  ssh.behave("");
  for (const Case& c : cases) {
    ASSERT_TRUE(cmd::sshWriteFile("alice", "server", c.path, "x")) << c.path;
    EXPECT_EQ(ssh.argv(), (std::vector<std::string>{"-o", "BatchMode=yes", "alice@server",
                                                    std::string(c.command)}));
  }
  for (const std::string_view content : {"no line break at the end"sv, ""sv, "a\0b\n"sv}) {
    ASSERT_TRUE(cmd::sshWriteFile("alice", "server", "~/f", content));
    EXPECT_EQ(ssh.input(), content);
  }
}

TEST(SshWriteFile, FailureNamesThePathAndTarget) {
  struct Case {
    std::string_view snippet, want;
  };
  const Case cases[] = {
      {"exit 1", "writing ~/caddy/conf.d/demo.caddy on alice@server: : exit status 1"},
      {"echo \"mkdir: cannot create directory '/home/alice/caddy': Permission denied\" >&2; "
       "exit 1",
       "writing ~/caddy/conf.d/demo.caddy on alice@server: mkdir: cannot create directory "
       "'/home/alice/caddy': Permission denied: exit status 1"},
  };
  FakeSsh ssh;
  for (const Case& c : cases) {
    ssh.behave(c.snippet);
    const Result<void> result =
        cmd::sshWriteFile("alice", "server", "~/caddy/conf.d/demo.caddy", "content");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.want);
  }
}

}  // namespace
}  // namespace vesk
