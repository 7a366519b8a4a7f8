#include "platform/ssh_share.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/path.hpp"
#include "platform/files.hpp"
#include "platform/process_text.hpp"

extern char** environ;

// How the master is kept. vesk starts it itself, as `ssh -N` with
// ControlMaster=yes and ControlPersist=no, rather than letting the first
// call fork one off with ControlPersist: a master that forks itself away
// is no child of ours, so its process id, learnt later, could by then name
// another process. Ours stays reserved until we reap it, and the master
// leads a process group of its own, so that one kill also reaches the real
// ssh behind any wrapper named ssh on PATH. Being outside our group, the
// terminal's Ctrl-C does not reach it: the handler for SIGINT, SIGTERM,
// SIGHUP and SIGQUIT closes it. A handler may not start a process
// (posix_spawn is not async-signal-safe), so closing means kill, waitpid,
// unlink and rmdir only, all on values published beforehand in plain
// arrays and lock-free atomics; then the signal is raised again with its
// usual effect. SIGKILL leaves the master and the folder behind: the
// folder's lock, held by the run alone, tells a later run that they are
// left over, and that run closes the master and removes the folder.

namespace vesk::platform {
namespace {

constexpr std::string_view kFolderPrefix = "vesk-mux-";

// The longest parent folder whose sockets fit a socket address: ssh names
// each socket by a 40-digit hash (%C) and binds it first under that name
// plus "." and 16 characters, below "<parent>/vesk-mux-XXXXXX/".
constexpr size_t kSocketPathRoom = sizeof(sockaddr_un::sun_path) - 1;
constexpr size_t kHashLength = 40;
constexpr size_t kBindSuffixLength = 17;
constexpr size_t kMaxParentLength = kSocketPathRoom - 1 - kFolderPrefix.size() -
                                    kTempSuffixLength - 1 - kHashLength - kBindSuffixLength;

// Destinations shared in one run; more connect on their own.
constexpr size_t kMaxMasters = 4;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A slow link or a host that does not answer takes as long as the system
// lets a connection attempt last (about two minutes on Linux) before ssh
// gives up; an ssh that never offers sharing must not keep vesk waiting
// for ever either. Past this the call connects on its own.
constexpr int kReadySeconds = 150;

// How long a master may take to end after SIGTERM before it is killed.
constexpr long kCloseWaitMs = 2000;

// What closing needs, published for the signal handler: only plain arrays
// and lock-free atomics, each array filled before its flag is set.
struct Published {
  std::atomic<pid_t> masters[kMaxMasters];
  std::atomic<bool> socketSet[kMaxMasters];
  char sockets[kMaxMasters][sizeof(sockaddr_un::sun_path)];
  std::atomic<bool> folderSet;
  char folder[sizeof(sockaddr_un::sun_path)];
};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

constinit Published gPublished{};
constinit SshShare* gCurrent = nullptr;

void sleepMs(long ms) {
  timespec pause{ms / 1000, (ms % 1000) * 1000000};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// Async-signal-safe: ends each published master's process group and
// reaps it, then removes the sockets and the folder.
void closeAll() noexcept {
  pid_t pids[kMaxMasters];
  for (size_t i = 0; i < kMaxMasters; ++i) pids[i] = gPublished.masters[i].exchange(0);
  for (pid_t pid : pids) {
    if (pid <= 0) continue;
    ::kill(-pid, SIGTERM);
    ::kill(-pid, SIGCONT);  // a stopped master would not see SIGTERM
  }
  for (pid_t pid : pids) {
    if (pid <= 0) continue;
    bool reaped = false;
    for (long waited = 0; waited <= kCloseWaitMs && !reaped; ++waited) {
      const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
      reaped = r == pid || (r < 0 && errno != EINTR);
      if (!reaped) sleepMs(1);
    }
    if (!reaped) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  for (size_t i = 0; i < kMaxMasters; ++i)
    if (gPublished.socketSet[i].exchange(false)) ::unlink(gPublished.sockets[i]);
  if (gPublished.folderSet.exchange(false)) ::rmdir(gPublished.folder);
}

void onTerminatingSignal(int signal) {
  const int savedErrno = errno;
  closeAll();
  struct sigaction usual{};
  usual.sa_handler = SIG_DFL;
  sigemptyset(&usual.sa_mask);
  ::sigaction(signal, &usual, nullptr);
  // Blocked while the handler runs: it takes effect on return.
  ::raise(signal);
  errno = savedErrno;
}

sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kSignals) sigaddset(&set, signal);
  return set;
}

// Keeps the handler out while published values and the processes they
// name change together.
class SignalsHeld {
public:
  SignalsHeld() {
    const sigset_t set = handledSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
  sigset_t previous_;
};

void copyPath(char (&to)[sizeof(sockaddr_un::sun_path)], const std::string& from) {
  const size_t n = std::min(from.size(), sizeof to - 1);
  from.copy(to, n);
  to[n] = '\0';
}

// A parent folder ssh can be given inside ControlPath as it is: absolute,
// short enough, and nothing that ssh would read as a %-token, a quote or
// the end of the value.
bool usableParent(std::string_view parent) {
  if (parent.empty() || parent.front() != '/' || parent.size() > kMaxParentLength) return false;
  for (char c : parent) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Ends the master listening on a left-over socket, if it is ours and
// still there. The listener's process id comes with the connection, so it
// names a live process.
void closeOrphan(const std::string& socketPath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  copyPath(address.sun_path, socketPath);
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid() &&
      peer.pid > 0)
    ::kill(peer.pid, SIGTERM);
  ::close(fd);
}

// Empties and removes a left-over folder held locked through `fd`: its
// sockets only, so a folder holding anything else stays.
void removeLeftover(int fd, const std::string& path) {
  const int listFd = ::dup(fd);
  if (listFd < 0) return;
  DIR* dir = ::fdopendir(listFd);
  if (dir == nullptr) {
    ::close(listFd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    struct stat info{};
    if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(info.st_mode))
      continue;
    closeOrphan(path + "/" + entry->d_name);
    ::unlinkat(fd, entry->d_name, 0);
  }
  ::closedir(dir);
  ::rmdir(path.c_str());
}

// Removes the folders in `parent` that runs killed outright left. A run
// holds a lock on its folder for as long as it lives, so a folder of ours
// that can be locked at once is left over. It is removed only while locked
// and still under its name.
void sweep(const std::string& parent) {
  DIR* dir = ::opendir(parent.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (!isTempName(entry->d_name, kFolderPrefix)) continue;
    const std::string path = parent + "/" + entry->d_name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held{};
    struct stat named{};
    if (::fstat(fd, &held) == 0 && held.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino)
      removeLeftover(fd, path);
    ::close(fd);
  }
  ::closedir(dir);
}

// How often a new folder is made when a concurrent sweep removed the last
// one before it could be locked.
constexpr int kFolderAttempts = 10;

struct LockedFolder {
  std::string path;
  int fd = -1;
};

// A new folder of ours in `parent` (mkdtemp makes it 0700), locked against
// the sweeps of concurrent runs. Such a sweep may remove it between its
// creation and the lock; the lock waits for the sweep to let go, and the
// folder, found removed, is made anew.
std::optional<LockedFolder> makeLockedFolder(const std::string& parent) {
  for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
    std::string path = parent + "/" + std::string(kFolderPrefix) +
                       std::string(kTempSuffixLength, 'X');
    if (::mkdtemp(path.data()) == nullptr) return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info{};
    if (::flock(fd, LOCK_EX) != 0 || (::fstat(fd, &info) == 0 && info.st_nlink > 0))
      return LockedFolder{std::move(path), fd};
    ::close(fd);
  }
  return std::nullopt;
}

std::string readAll(int fd) {
  std::string text;
  char chunk[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(chunk, static_cast<size_t>(n));
    at += n;
  }
}

class OwnedFd {
public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

}  // namespace

struct SshShare::State {
  struct Master {
    std::string destination;
    std::vector<std::string> clientOptions;  // empty: its calls connect on their own
  };

  bool unavailable = false;
  std::string folder;
  int lockFd = -1;
  struct sigaction previous[std::size(kSignals)] = {};
  bool installed[std::size(kSignals)] = {};
  std::vector<Master> masters;
  std::vector<std::string> knownSockets;

  bool makeFolder();
  void installHandlers();
  void restoreHandlers();
  std::optional<std::string> newSocket() const;
  SshJoin startMaster(std::span<const std::string> options, std::string_view destination);
};

bool SshShare::State::makeFolder() {
  const SignalsHeld held;
  for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr) continue;
    const std::string parent = withoutTrailingSlashes(value);
    if (!usableParent(parent)) continue;
    sweep(parent);
    if (auto made = makeLockedFolder(parent)) {
      folder = std::move(made->path);
      lockFd = made->fd;
      break;
    }
  }
  if (folder.empty()) {
    sweep("/tmp");
    auto made = makeLockedFolder("/tmp");
    if (!made) return false;
    folder = std::move(made->path);
    lockFd = made->fd;
  }
  copyPath(gPublished.folder, folder);
  gPublished.folderSet = true;
  installHandlers();
  return true;
}

void SshShare::State::installHandlers() {
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    // A signal the user's shell made us ignore (nohup) stays ignored.
    if (::sigaction(kSignals[i], nullptr, &previous[i]) != 0 || previous[i].sa_handler == SIG_IGN)
      continue;
    struct sigaction action{};
    action.sa_handler = onTerminatingSignal;
    action.sa_mask = handledSignals();
    installed[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
  }
}

void SshShare::State::restoreHandlers() {
  for (size_t i = 0; i < std::size(kSignals); ++i)
    if (std::exchange(installed[i], false)) ::sigaction(kSignals[i], &previous[i], nullptr);
}

// The socket a starting master has just made: one that was not there
// before, under its final name (no dot: the name it binds first has one).
std::optional<std::string> SshShare::State::newSocket() const {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.find('.') != std::string_view::npos ||
        std::ranges::find(knownSockets, name) != knownSockets.end())
      continue;
    struct stat info{};
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISSOCK(info.st_mode)) {
      found = std::string(name);
      break;
    }
  }
  ::closedir(dir);
  return found;
}

SshJoin SshShare::State::startMaster(std::span<const std::string> options,
                                     std::string_view destination) {
  const size_t slot = masters.size();
  masters.push_back({std::string(destination), {}});
  const std::string controlPath = "ControlPath=" + folder + "/%C";

  std::vector<std::string> args(options.begin(), options.end());
  for (const char* option : {"ControlMaster=yes", controlPath.c_str(), "ControlPersist=no"}) {
    args.emplace_back("-o");
    args.emplace_back(option);
  }
  args.emplace_back("-N");
  args.emplace_back(destination);

  // What the master says goes to a file without a name, read only when it
  // ends before it is ready: why it could not connect.
  const OwnedFd log(::memfd_create("ssh-master", MFD_CLOEXEC));
  if (log.get() < 0) return {};
  const OwnedFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (watch.get() >= 0) ::inotify_add_watch(watch.get(), folder.c_str(), IN_CREATE | IN_MOVED_TO);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, log.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, log.get(), 2);
  sigset_t none, defaults = handledSignals();
  sigemptyset(&none);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(
      &attr,
      static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP));
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("ssh"));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int spawnErr = 0;
  {
    const SignalsHeld held;
    spawnErr = ::posix_spawnp(&pid, "ssh", &actions, &attr, argv.data(), environ);
    if (spawnErr == 0) gPublished.masters[slot] = pid;
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (spawnErr != 0) {
    return {.options = {},
            .failed = fail(spawnErr == ENOENT ? notOnPathError("ssh", "$PATH")
                                              : execError("ssh", errorText(spawnErr)))};
  }

  const time_t deadline = ::time(nullptr) + kReadySeconds;
  for (;;) {
    if (std::optional<std::string> socket = newSocket()) {
      const std::string path = folder + "/" + *socket;
      knownSockets.push_back(std::move(*socket));
      {
        const SignalsHeld held;
        copyPath(gPublished.sockets[slot], path);
        gPublished.socketSet[slot] = true;
      }
      masters[slot].clientOptions = {"-o", "ControlMaster=no", "-o", controlPath};
      return {.options = masters[slot].clientOptions, .failed = std::nullopt};
    }

    // Looked at without reaping, so that the published id names our child
    // until it is taken back.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      {
        const SignalsHeld held;
        gPublished.masters[slot] = 0;
      }
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      Finished finished;
      if (WIFSIGNALED(status))
        finished.signal = WTERMSIG(status);
      else
        finished.exitCode = WEXITSTATUS(status);
      // Ended well without sharing: an ssh that offers none. Its calls
      // connect on their own.
      if (finished.succeeded()) return {};
      finished.out = readAll(log.get());
      return {.options = {}, .failed = std::move(finished)};
    }

    if (::time(nullptr) > deadline) {
      const SignalsHeld held;
      if (const pid_t late = gPublished.masters[slot].exchange(0); late > 0) {
        ::kill(-late, SIGKILL);
        while (::waitpid(late, nullptr, 0) < 0 && errno == EINTR) {
        }
      }
      return {};
    }

    pollfd ready{watch.get(), POLLIN, 0};
    if (watch.get() >= 0) {
      if (::poll(&ready, 1, 100) > 0) {
        char events[4096];
        while (::read(watch.get(), events, sizeof events) > 0) {
        }
      }
    } else {
      sleepMs(5);
    }
  }
}

SshShare::SshShare() {
  if (gCurrent == nullptr) gCurrent = this;
}

SshShare::~SshShare() {
  if (state_ && !state_->folder.empty()) {
    const SignalsHeld held;
    closeAll();
    state_->restoreHandlers();
    ::close(state_->lockFd);
  }
  if (gCurrent == this) gCurrent = nullptr;
}

SshShare* SshShare::current() { return gCurrent; }

SshJoin SshShare::join(std::span<const std::string> options, std::string_view destination) {
  if (!state_) state_ = std::make_unique<State>();
  State& state = *state_;
  for (const State::Master& master : state.masters)
    if (master.destination == destination) return {.options = master.clientOptions, .failed = {}};
  if (state.unavailable || state.masters.size() == kMaxMasters) return {};
  if (state.folder.empty() && !state.makeFolder()) {
    state.unavailable = true;
    return {};
  }
  return state.startMaster(options, destination);
}

}  // namespace vesk::platform
