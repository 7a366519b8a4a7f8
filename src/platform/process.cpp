#include "platform/process.hpp"
#include "platform/process_text.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vesk::platform {
namespace {

// Locale-independent, thread-safe descriptions, so messages read the same
// whatever language the user's environment asks for.
std::string errorText(int err) {
  const char* text = strerrordesc_np(err);
  return text ? text : "error " + std::to_string(err);
}

// One owned file descriptor.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

// Both ends close on exec, so a child only ever holds the ends that are
// duplicated onto its 0, 1 and 2, never those of its siblings.
Result<Pipe> makePipe(std::string_view program) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(execError(program, errorText(errno)));
  Pipe pipe{Fd(fds[0]), Fd(fds[1])};
  // When vesk was started with 0, 1 or 2 closed, a pipe end can land there;
  // duplicating it onto itself in the child would keep close-on-exec set and
  // the child would lose it. Move such ends out of the way.
  for (Fd* end : {&pipe.read, &pipe.write}) {
    if (end->get() > 2) continue;
    int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return fail(execError(program, errorText(errno)));
    *end = Fd(moved);
  }
  return pipe;
}

// posix_spawn's two attribute objects, destroyed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Why the child could not start. posix_spawnp reports a failed chdir with
// the same errno as a missing program, so the folder is looked at first.
Error startError(const Command& command, const std::string& dir, int err) {
  if (!dir.empty()) {
    int dirErr = 0;
    struct stat info{};
    if (::stat(dir.c_str(), &info) != 0)
      dirErr = errno;
    else if (!S_ISDIR(info.st_mode))
      dirErr = ENOTDIR;
    else if (::access(dir.c_str(), X_OK) != 0)
      dirErr = errno;
    if (dirErr != 0) return chdirError(dir, errorText(dirErr));
  }
  if (err == ENOENT && command.program.find('/') == std::string_view::npos)
    return notOnPathError(command.program, "$PATH");
  return execError(command.program, errorText(err));
}

// Keeps a write to a pipe whose reader has gone from killing vesk: SIGPIPE
// is blocked on this thread while input is fed, and one raised by our own
// writes is taken off the pending set before the old mask returns. The
// disposition is never changed, so nothing leaks into later children.
class SigpipeBlock {
public:
  SigpipeBlock() {
    sigemptyset(&pipeOnly_);
    sigaddset(&pipeOnly_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly_, &previous_);
    wasPending_ = pending();
  }
  ~SigpipeBlock() {
    if (!wasPending_ && pending()) {
      const timespec noWait{};
      while (sigtimedwait(&pipeOnly_, nullptr, &noWait) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
  bool pending() const {
    sigset_t set;
    sigpending(&set);
    return sigismember(&set, SIGPIPE) == 1;
  }

  sigset_t pipeOnly_;
  sigset_t previous_;
  bool wasPending_ = false;
};

// Feeds `input` and drains the capture pipes at the same time, so a child
// that writes a lot before it reads cannot leave both sides waiting on each
// other's full pipe.
void exchange(Fd& in, std::string_view input, Fd& out, std::string& outText,
              Fd& err, std::string& errText) {
  if (in.open() && input.empty()) in.reset();
  if (in.open()) ::fcntl(in.get(), F_SETFL, O_NONBLOCK);

  std::array<char, 16384> chunk;
  while (in.open() || out.open() || err.open()) {
    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    int inAt = -1, outAt = -1, errAt = -1;
    if (in.open()) {
      inAt = static_cast<int>(count);
      fds[count++] = {in.get(), POLLOUT, 0};
    }
    if (out.open()) {
      outAt = static_cast<int>(count);
      fds[count++] = {out.get(), POLLIN, 0};
    }
    if (err.open()) {
      errAt = static_cast<int>(count);
      fds[count++] = {err.get(), POLLIN, 0};
    }
    if (::poll(fds.data(), count, -1) < 0) {
      if (errno == EINTR) continue;
      return;  // Cannot happen with valid descriptors; waiting still reaps.
    }

    if (inAt >= 0 && fds[static_cast<size_t>(inAt)].revents != 0) {
      ssize_t n = ::write(in.get(), input.data(), input.size());
      if (n >= 0) {
        input.remove_prefix(static_cast<size_t>(n));
        if (input.empty()) in.reset();  // the child sees end of input
      } else if (errno != EINTR && errno != EAGAIN) {
        in.reset();  // the child stopped reading; the rest is not wanted
      }
    }
    auto drain = [&](int at, Fd& fd, std::string& text) {
      if (at < 0 || fds[static_cast<size_t>(at)].revents == 0) return;
      ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
      if (n > 0)
        text.append(chunk.data(), static_cast<size_t>(n));
      else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        fd.reset();
    };
    drain(outAt, out, outText);
    drain(errAt, err, errText);
  }
}

}  // namespace

Result<Finished> run(const Command& command) {
  const std::string program(command.program);
  const std::string dir(command.dir);

  SpawnSetup setup;
  // Children start with nothing blocked and SIGPIPE at its default, whatever
  // vesk itself does with it (the network layer may ignore it for sockets).
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setflags(
      &setup.attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

  // Our ends of the pipes, and the child's ends, which we close once it runs.
  Fd inWrite, outRead, errRead;
  Fd inChild, outChild, errChild;

  if (command.input) {
    TRY_ASSIGN(Pipe pipe, makePipe(command.program));
    posix_spawn_file_actions_adddup2(&setup.actions, pipe.read.get(), 0);
    inWrite = std::move(pipe.write);
    inChild = std::move(pipe.read);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  }

  auto connect = [&](Sink sink, int target, Fd& ours, Fd& childs) -> Result<void> {
    switch (sink) {
      case Sink::Inherit:
        break;
      case Sink::Discard:
        posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", O_WRONLY, 0);
        break;
      case Sink::Capture: {
        TRY_ASSIGN(Pipe pipe, makePipe(command.program));
        posix_spawn_file_actions_adddup2(&setup.actions, pipe.write.get(), target);
        ours = std::move(pipe.read);
        childs = std::move(pipe.write);
        break;
      }
    }
    return {};
  };
  TRY(connect(command.out, 1, outRead, outChild));
  if (command.errToOut)
    posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
  else
    TRY(connect(command.err, 2, errRead, errChild));

  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, dir.c_str());

  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  // posix_spawnp's argv is declared non-const for historical reasons only.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int spawnErr =
      posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (spawnErr != 0) return fail(startError(command, dir, spawnErr));

  // Only the child may hold these now: our copy of a write end would keep
  // its reader from ever seeing end of file.
  inChild.reset();
  outChild.reset();
  errChild.reset();

  Finished finished;
  if (inWrite.open() || outRead.open() || errRead.open()) {
    std::optional<SigpipeBlock> block;
    if (inWrite.open()) block.emplace();
    exchange(inWrite, command.input.value_or(std::string_view()), outRead, finished.out,
             errRead, finished.err);
  }
  // Normally already closed at end of file; after a failed poll, closing
  // them lets a child blocked on a full pipe finish so that it can be reaped.
  inWrite.reset();
  outRead.reset();
  errRead.reset();

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(waitError(errorText(errno)));
  }
  if (WIFSIGNALED(status))
    finished.signal = WTERMSIG(status);
  else
    finished.exitCode = WEXITSTATUS(status);
  return finished;
}

std::string signalText(int signal) {
  const char* text = sigdescr_np(signal);
  return text ? text : "signal " + std::to_string(signal);
}

}  // namespace vesk::platform
