#include "platform/ssh_share.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "file_helpers.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the life of the object; nullptr unsets.
class EnvVar {
public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~EnvVar() { set(old_ ? old_->c_str() : nullptr); }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

private:
  void set(const char* value) {
    if (value)
      ::setenv(name_, value, 1);
    else
      ::unsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> old_;
};

fs::path makeTempFolder(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "XXXXXX";
  return ::mkdtemp(pattern.data());
}

// An `ssh` of our own, first on PATH while alive, that logs each argument
// vector. As a master (-N) it does what `behaviour` says: "share" listens on
// the ControlPath's socket until SIGTERM, as OpenSSH's master does; "refuse"
// fails as a refused login does; "none" ends at once, as an ssh without
// sharing could.
class FakeSsh {
public:
  FakeSsh()
      : dir_(makeTempFolder("fake-ssh-")),
        path_("PATH", (dir_.string() + ":/usr/bin:/bin").c_str()) {
    std::ofstream(dir_ / "ssh") << R"(#!/usr/bin/python3 -S
import os, signal, socket, sys
args = sys.argv[1:]
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "calls"), "a") as log:
    log.write(" ".join(args) + "\n")
behaviour = open(os.path.join(here, "behaviour")).read()
if "-N" not in args:
    sys.exit(0)
if behaviour == "refuse":
    sys.stderr.write("alice@127.0.0.1: Permission denied (publickey).\r\n")
    sys.exit(255)
if behaviour == "none":
    sys.exit(0)
path = [a for a in args if a.startswith("ControlPath=")][0][12:].replace("%C", "c" * 40)
listener = socket.socket(socket.AF_UNIX)
listener.bind(path + ".bind")
listener.listen()
os.rename(path + ".bind", path)
def stop(*_):
    os.unlink(path)
    sys.exit(0)
signal.signal(signal.SIGTERM, stop)
while True:
    signal.pause()
)";
    fs::permissions(dir_ / "ssh", fs::perms::owner_all);
    behave("share");
  }
  ~FakeSsh() { fs::remove_all(dir_); }
  FakeSsh(const FakeSsh&) = delete;
  FakeSsh& operator=(const FakeSsh&) = delete;

  void behave(const char* behaviour) { std::ofstream(dir_ / "behaviour") << behaviour; }
  std::string calls() const { return test::readFile(dir_ / "calls"); }
  void clearCalls() const { fs::remove(dir_ / "calls"); }

private:
  fs::path dir_;
  EnvVar path_;
};

const std::vector<std::string> kOptions{"-o", "BatchMode=yes"};

// The folder named by the options of a call that shares the connection.
fs::path folderOf(const platform::SshJoin& join) {
  if (join.options.size() != 4) return {};
  const std::string& controlPath = join.options[3];
  const std::string prefix = "ControlPath=";
  const std::string suffix = "/%C";
  if (!controlPath.starts_with(prefix) || !controlPath.ends_with(suffix)) return {};
  return controlPath.substr(prefix.size(), controlPath.size() - prefix.size() - suffix.size());
}

TEST(SshShare, CallsShareOneMasterInAPrivateFolderRemovedAtTheEnd) {
  FakeSsh ssh;
  const fs::path runtime = makeTempFolder("rt-");
  EnvVar xdg("XDG_RUNTIME_DIR", runtime.c_str());
  fs::path folder;
  {
    platform::SshShare share;
    ASSERT_EQ(platform::SshShare::current(), &share);
    const platform::SshJoin first = share.join(kOptions, "alice@server");
    ASSERT_FALSE(first.failed);
    folder = folderOf(first);
    EXPECT_EQ(folder.parent_path(), runtime);
    EXPECT_EQ(first.options, (std::vector<std::string>{"-o", "ControlMaster=no", "-o",
                                                        "ControlPath=" + folder.string() + "/%C"}));
    EXPECT_EQ(test::fileMode(folder), 0700u);
    EXPECT_TRUE(fs::is_socket(folder / std::string(40, 'c')));
    EXPECT_EQ(share.join(kOptions, "alice@server").options, first.options);
    // The run's connections are those of the first owner.
    platform::SshShare inner;
    EXPECT_EQ(platform::SshShare::current(), &share);
  }
  EXPECT_EQ(platform::SshShare::current(), nullptr);
  EXPECT_EQ(ssh.calls(), "-o BatchMode=yes -o ControlMaster=yes -o ControlPath=" +
                             folder.string() + "/%C -o ControlPersist=no -N alice@server\n");
  EXPECT_FALSE(fs::exists(folder));
  fs::remove_all(runtime);
}

TEST(SshShare, AMasterThatCannotConnectIsTheFirstCallsFailure) {
  FakeSsh ssh;
  const fs::path runtime = makeTempFolder("rt-");
  EnvVar xdg("XDG_RUNTIME_DIR", runtime.c_str());
  {
    ssh.behave("refuse");
    platform::SshShare share;
    const platform::SshJoin join = share.join(kOptions, "alice@server");
    ASSERT_TRUE(join.failed);
    ASSERT_TRUE(*join.failed);
    EXPECT_EQ((*join.failed)->exitCode, 255);
    EXPECT_EQ((*join.failed)->out, "alice@127.0.0.1: Permission denied (publickey).\r\n");
    // Not tried again: later calls connect on their own.
    const platform::SshJoin again = share.join(kOptions, "alice@server");
    EXPECT_FALSE(again.failed);
    EXPECT_TRUE(again.options.empty());
  }
  {
    ssh.behave("none");
    platform::SshShare share;
    const platform::SshJoin join = share.join(kOptions, "alice@server");
    EXPECT_FALSE(join.failed);
    EXPECT_TRUE(join.options.empty());
  }
  EXPECT_TRUE(fs::is_empty(runtime));
  fs::remove_all(runtime);
}

TEST(SshShare, FolderGoesWhereASocketPathFits) {
  FakeSsh ssh;
  const fs::path runtime = makeTempFolder("rt-");
  const fs::path temp = makeTempFolder("tmp-");
  const fs::path tooLong = runtime / std::string(40, 'x');
  const fs::path blank = runtime / "a b";
  fs::create_directory(tooLong);
  fs::create_directory(blank);
  struct Case {
    const char* label;
    std::optional<std::string> xdg, tmp;
    fs::path want;
  };
  const Case cases[] = {
      {"runtime folder first", runtime.string(), temp.string(), runtime},
      {"trailing slash", runtime.string() + "/", std::nullopt, runtime},
      {"no runtime folder", std::nullopt, temp.string(), temp},
      {"runtime folder too long", tooLong.string(), temp.string(), temp},
      {"blank", blank.string(), temp.string(), temp},
      {"relative", "run/user", temp.string(), temp},
      {"neither usable", tooLong.string(), "", "/tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EnvVar xdg("XDG_RUNTIME_DIR", c.xdg ? c.xdg->c_str() : nullptr);
    EnvVar tmp("TMPDIR", c.tmp ? c.tmp->c_str() : nullptr);
    platform::SshShare share;
    const fs::path folder = folderOf(share.join(kOptions, "alice@server"));
    EXPECT_EQ(folder.parent_path(), c.want);
  }
  fs::remove_all(runtime);
  fs::remove_all(temp);
}

// Binds a socket at `path`; with `listen`, in a child process that waits
// there to be killed, as a left-over master would. Returns that child.
pid_t socketAt(const fs::path& path, bool listen) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.string().copy(address.sun_path, sizeof address.sun_path - 1);
  if (!listen) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
    return 0;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(fd, 1);
    for (;;) ::pause();
  }
  while (!fs::exists(path)) ::usleep(1000);
  return child;
}

TEST(SshShare, FoldersOfKilledRunsAreRemovedAndTheirMastersEnded) {
  FakeSsh ssh;
  const fs::path runtime = makeTempFolder("rt-");
  EnvVar xdg("XDG_RUNTIME_DIR", runtime.c_str());
  for (const char* name : {"vesk-mux-stale1", "vesk-mux-alive1", "vesk-mux-inuse1",
                           "vesk-mux-mixed1", "vesk-mux-longer12", "other"})
    fs::create_directory(runtime / name);
  socketAt(runtime / "vesk-mux-stale1" / "s", false);
  const pid_t orphan = socketAt(runtime / "vesk-mux-alive1" / "s", true);
  // A run at work holds the lock on its folder.
  const int held = ::open((runtime / "vesk-mux-inuse1").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  socketAt(runtime / "vesk-mux-inuse1" / "s", false);
  // Only sockets are taken out of a folder; anything else keeps it.
  socketAt(runtime / "vesk-mux-mixed1" / "s", false);
  std::ofstream(runtime / "vesk-mux-mixed1" / "notes") << "mine\n";

  fs::path folder;
  {
    platform::SshShare share;
    folder = folderOf(share.join(kOptions, "alice@server"));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(runtime))
      if (entry.path() != folder) left.push_back(entry.path().filename().string());
    std::ranges::sort(left);
    EXPECT_EQ(left, (std::vector<std::string>{"other", "vesk-mux-inuse1", "vesk-mux-longer12",
                                              "vesk-mux-mixed1"}));
    EXPECT_TRUE(fs::is_socket(runtime / "vesk-mux-inuse1" / "s"));
    EXPECT_FALSE(fs::exists(runtime / "vesk-mux-mixed1" / "s"));
    int status = 0;
    pid_t ended = 0;
    for (int waited = 0; waited < 1000 && ended == 0; ++waited) {
      ended = ::waitpid(orphan, &status, WNOHANG);
      if (ended == 0) ::usleep(10000);
    }
    if (ended == 0) {
      ::kill(orphan, SIGKILL);
      ::waitpid(orphan, &status, 0);
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  }
  ::close(held);
  fs::remove_all(runtime);
}

}  // namespace
}  // namespace vesk
