// Stands in for a program that vesk runs (git, ssh) and records how long the
// real one took, so that bench/newproject can tell vesk's own time from the
// time it spends waiting for its children.
//
// Installed under the real program's name in a folder that comes first on
// PATH. It runs the next program of its own name on PATH after that folder
// with the same arguments, environment and standard streams, waits for it,
// appends one line to the file named by CHILD_TIMER_LOG:
//
//   <name> <parent pid> <start ns> <end ns> <exit status>
//
// (CLOCK_MONOTONIC, so the times compare with the bench's own clock), and
// exits as the child did. The parent pid lets the bench count only vesk's
// own children should one of them start another through PATH.
//
// It is C++ rather than a script because the time between vesk starting it
// and the first clock reading is booked as vesk's own: an interpreter's
// start-up there would be counted against vesk.
//
// Environment: CHILD_TIMER_LOG (the log; none is written without it),
// CHILD_TIMER_DIR (the folder this wrapper stands in, skipped when looking
// for the real program; required).

#include <fcntl.h>
#include <signal.h>
#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

// Plain C strings only: with nothing of the C++ library in use, the linker
// drops libstdc++, whose loading would be booked as vesk's time.
namespace {

long long nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The first executable `name` in a PATH folder other than `skip`, into
// `out`; false when there is none.
bool findReal(const char* name, const char* skip, char (&out)[PATH_MAX]) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) path = "/usr/bin:/bin";
  const size_t skipLength = std::strlen(skip);
  for (const char* folder = path;; ++folder) {
    const char* colon = std::strchr(folder, ':');
    const size_t length = colon ? static_cast<size_t>(colon - folder) : std::strlen(folder);
    const bool skipped = length == skipLength && std::strncmp(folder, skip, length) == 0;
    if (length > 0 && !skipped &&
        std::snprintf(out, sizeof out, "%.*s/%s", static_cast<int>(length), folder, name) <
            static_cast<int>(sizeof out)) {
      struct stat st{};
      if (stat(out, &st) == 0 && S_ISREG(st.st_mode) && access(out, X_OK) == 0) return true;
    }
    if (colon == nullptr) return false;
    folder = colon;
  }
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  const long long start = nowNs();
  const char* slash = std::strrchr(argv[0], '/');
  const char* name = slash ? slash + 1 : argv[0];
  // Without it the wrapper would find itself and start itself for ever.
  const char* skip = std::getenv("CHILD_TIMER_DIR");
  if (skip == nullptr || *skip == '\0') {
    std::fprintf(stderr, "child_timer: CHILD_TIMER_DIR is not set\n");
    return 127;
  }
  char real[PATH_MAX];
  if (!findReal(name, skip, real)) {
    std::fprintf(stderr, "child_timer: no %s on PATH\n", name);
    return 127;
  }

  pid_t pid = 0;
  if (const int err = posix_spawn(&pid, real, nullptr, nullptr, argv, environ)) {
    std::fprintf(stderr, "child_timer: %s: %s\n", real, std::strerror(err));
    return 127;
  }
  // vesk ends a background ssh (the master of a shared connection) by
  // signalling its process group, which holds this wrapper too: the
  // wrapper outlives the signal so that it still logs how long the child
  // ran. Set after the start, so that the child keeps its own dispositions.
  const int wrapperSurvives[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
  for (const int sig : wrapperSurvives) signal(sig, SIG_IGN);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const long long end = nowNs();
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

  if (const char* log = std::getenv("CHILD_TIMER_LOG")) {
    char line[PATH_MAX + 128];
    const int n = std::snprintf(line, sizeof line, "%s %d %lld %lld %d\n", name,
                                static_cast<int>(getppid()), start, end, code);
    // One write on an O_APPEND file: lines of concurrent children never mix.
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0 && n > 0) {
      (void)!write(fd, line, static_cast<size_t>(n));
      close(fd);
    }
  }
  return code;
}
