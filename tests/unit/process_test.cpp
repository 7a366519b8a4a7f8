#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <pthread.h>
#include <unistd.h>

namespace vesk::platform {
namespace {

// Points one of our own descriptors at a temporary file while alive, so the
// test can see what a child with an inherited stream wrote there.
class RedirectedFd {
public:
  explicit RedirectedFd(int fd) : fd_(fd), file_(std::tmpfile()) {
    std::fflush(nullptr);
    saved_ = ::dup(fd_);
    ::dup2(::fileno(file_), fd_);
  }
  ~RedirectedFd() {
    restore();
    std::fclose(file_);
  }
  RedirectedFd(const RedirectedFd&) = delete;
  RedirectedFd& operator=(const RedirectedFd&) = delete;

  // Puts the descriptor back and returns what was written to it.
  std::string text() {
    restore();
    std::string text;
    std::rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text.append(buf, n);
    return text;
  }

private:
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
  }

  int fd_;
  std::FILE* file_;
  int saved_ = -1;
};

Result<Finished> runSh(const std::string& script, Sink out, Sink err, bool errToOut = false) {
  const std::vector<std::string> args{"-c", script};
  return run({.program = "sh", .args = args, .out = out, .err = err, .errToOut = errToOut});
}

TEST(ProcessExit, ReportsHowTheChildEnded) {
  struct Case {
    const char* script;
    int exitCode;
    int signal;
    const char* error;  // nullptr: checkExit succeeds
  };
  const Case cases[] = {
      {"exit 0", 0, 0, nullptr},
      {"exit 3", 3, 0, "exit status 3"},
      {"exit 255", 255, 0, "exit status 255"},
      {"kill -KILL $$", 0, SIGKILL, "signal: Killed"},
      {"kill -TERM $$", 0, SIGTERM, "signal: Terminated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto finished = runSh(c.script, Sink::Discard, Sink::Discard);
    ASSERT_TRUE(finished) << finished.error().message();
    EXPECT_EQ(finished->exitCode, c.exitCode);
    EXPECT_EQ(finished->signal, c.signal);
    EXPECT_EQ(finished->succeeded(), c.error == nullptr);
    auto checked = checkExit(*finished);
    if (c.error)
      EXPECT_EQ(checked ? "" : checked.error().message(), c.error);
    else
      EXPECT_TRUE(checked);
  }
}

TEST(ProcessOutput, SendsEachStreamWhereItIsAsked) {
  struct Case {
    const char* name;
    Sink out, err;
    bool errToOut;
    const char *capturedOut, *capturedErr, *ourOut, *ourErr;
  };
  const Case cases[] = {
      {"capture both", Sink::Capture, Sink::Capture, false, "a\nc\n", "b\n", "", ""},
      {"merged capture", Sink::Capture, Sink::Capture, true, "a\nb\nc\n", "", "", ""},
      {"inherit both", Sink::Inherit, Sink::Inherit, false, "", "", "a\nc\n", "b\n"},
      {"merged inherit", Sink::Inherit, Sink::Capture, true, "", "", "a\nb\nc\n", ""},
      {"discard both", Sink::Discard, Sink::Discard, false, "", "", "", ""},
      {"merged discard", Sink::Discard, Sink::Inherit, true, "", "", "", ""},
      {"inherit out, capture err", Sink::Inherit, Sink::Capture, false, "", "b\n", "a\nc\n", ""},
      {"capture out, discard err", Sink::Capture, Sink::Discard, false, "a\nc\n", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RedirectedFd ourOut(1), ourErr(2);
    auto finished = runSh("echo a; echo b >&2; echo c", c.out, c.err, c.errToOut);
    std::string wroteOut = ourOut.text(), wroteErr = ourErr.text();
    ASSERT_TRUE(finished) << finished.error().message();
    EXPECT_EQ(finished->out, c.capturedOut);
    EXPECT_EQ(finished->err, c.capturedErr);
    EXPECT_EQ(wroteOut, c.ourOut);
    EXPECT_EQ(wroteErr, c.ourErr);
  }
}

TEST(ProcessInput, ChildReadsExactlyTheGivenText) {
  std::string large(4 << 20, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 26);
  large[large.size() / 2] = '\n';

  // `cat` writes back while it reads: a several-megabyte input deadlocks
  // unless input and output are served together.
  for (const std::string& input : {std::string(), std::string("one\ntwo"), large}) {
    SCOPED_TRACE(input.size());
    auto finished = run({.program = "cat", .input = input, .out = Sink::Capture});
    ASSERT_TRUE(finished) << finished.error().message();
    EXPECT_TRUE(finished->succeeded());
    EXPECT_TRUE(finished->out == input);
  }
}

TEST(ProcessInput, NoInputMeansImmediateEndOfInput) {
  auto finished = run({.program = "cat", .out = Sink::Capture});
  ASSERT_TRUE(finished) << finished.error().message();
  EXPECT_TRUE(finished->succeeded());
  EXPECT_EQ(finished->out, "");
}

TEST(ProcessInput, ChildThatStopsReadingDoesNotKillUs) {
  const std::string input(1 << 20, 'x');
  const std::vector<std::string> args{"-c", "1"};
  auto finished = run({.program = "head", .args = args, .input = input, .out = Sink::Capture});
  ASSERT_TRUE(finished) << finished.error().message();
  EXPECT_TRUE(finished->succeeded());
  EXPECT_EQ(finished->out, "x");

  // A SIGPIPE from the broken pipe must not be left pending for whoever
  // unblocks it next.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

// The child's own view of its signal state, read from the kernel.
TEST(ProcessSignals, ChildStartsWithSigpipeDefaultAndUnblocked) {
  struct sigaction ignore{}, previousAction{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previousAction);
  sigset_t pipeOnly, previousMask;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previousMask);

  const std::vector<std::string> args{"-E", "^Sig(Blk|Ign):", "/proc/self/status"};
  auto finished = run({.program = "grep", .args = args, .out = Sink::Capture});

  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  sigaction(SIGPIPE, &previousAction, nullptr);

  ASSERT_TRUE(finished) << finished.error().message();
  unsigned long long blocked = 0, ignored = 0;
  ASSERT_EQ(std::sscanf(finished->out.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored),
            2)
      << finished->out;
  const unsigned long long sigpipeBit = 1ULL << (SIGPIPE - 1);
  EXPECT_EQ(blocked, 0u);
  EXPECT_EQ(ignored & sigpipeBit, 0u);
}

TEST(ProcessStart, RunsInTheGivenFolder) {
  std::filesystem::path dir = std::filesystem::canonical(std::filesystem::temp_directory_path());
  dir /= "vesk-process-test-" + std::to_string(::getpid());
  std::filesystem::create_directory(dir);
  const std::vector<std::string> args{"-P"};
  const std::string dirText = dir.string();
  auto finished = run({.program = "pwd", .args = args, .dir = dirText, .out = Sink::Capture});
  std::filesystem::remove(dir);
  ASSERT_TRUE(finished) << finished.error().message();
  EXPECT_EQ(finished->out, dirText + "\n");
}

TEST(ProcessStart, FailsWithThePlatformsDescription) {
  // A file that exists but may not be executed.
  char plain[] = "/tmp/vesk-process-test-XXXXXX";
  const int fd = ::mkstemp(plain);
  ASSERT_GE(fd, 0);
  ::close(fd);

  struct Case {
    std::string program, dir, error;
  };
  const Case cases[] = {
      {"vesk-no-such-program", "",
       "exec: \"vesk-no-such-program\": executable file not found in $PATH"},
      {"/nonexistent/program", "", "exec: \"/nonexistent/program\": No such file or directory"},
      {plain, "", "exec: \"" + std::string(plain) + "\": Permission denied"},
      // The folder is the problem, not the program.
      {"true", "/nonexistent/folder", "chdir /nonexistent/folder: No such file or directory"},
      {"true", plain, "chdir " + std::string(plain) + ": Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " in " + c.dir);
    auto finished = run({.program = c.program, .dir = c.dir});
    EXPECT_EQ(finished ? "" : finished.error().message(), c.error);
  }
  ::unlink(plain);
}

}  // namespace
}  // namespace vesk::platform
