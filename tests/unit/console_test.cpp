// Standard output written straight to its descriptor: what happens when the
// text cannot get there.
#include "platform/console.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace vesk::platform {
namespace {

// A pipe; either end can be closed early.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void close(int end) { ::close(std::exchange(fds[end], -1)); }
  int fds[2] = {-1, -1};
};

// As vesk runs: a write to a pipe without a reader fails instead of ending
// the process. The test binary's own setting is restored afterwards.
class NoSigpipe : public ::testing::Test {
protected:
  void SetUp() override {
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous_);
  }
  void TearDown() override { sigaction(SIGPIPE, &previous_, nullptr); }

private:
  struct sigaction previous_{};
};

using FdOutputTest = NoSigpipe;

TEST_F(FdOutputTest, KeepsTheFirstFailureAndTellsAGoneReaderApart) {
  const struct {
    const char* where;
    int (*open)(Pipe&);
    bool readerGone;
    const char* text;
  } cases[] = {
      {"/dev/full", [](Pipe&) { return ::open("/dev/full", O_WRONLY); }, false,
       "No space left on device"},
      // What a stream closed at start is given in its place.
      {"output opened for reading", [](Pipe&) { return ::open("/dev/null", O_RDONLY); },
       false, "Bad file descriptor"},
      {"pipe without reader",
       [](Pipe& p) {
         p.close(0);
         return ::dup(p.fds[1]);
       },
       true, "Broken pipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    Pipe unused;
    int fd = c.open(unused);
    ASSERT_GE(fd, 0);
    FdOutput out(fd);
    EXPECT_FALSE(out.failed());
    out.write("");  // nothing to write is no failure
    EXPECT_FALSE(out.failed());
    out.write("some text\n");
    EXPECT_TRUE(out.failed());
    EXPECT_EQ(out.readerGone(), c.readerGone);
    EXPECT_EQ(out.failureText(), c.text);
    ::close(fd);
  }
}

TEST_F(FdOutputTest, WritesNothingAfterAFailure) {
  // The same descriptor number first leads to a full disk, then to a pipe
  // that would take the text: the rest of a text whose start was lost
  // must not arrive there.
  Pipe pipe;
  int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  FdOutput out(fd);
  out.write("first part\n");
  ASSERT_TRUE(out.failed());
  ASSERT_EQ(::dup2(pipe.fds[1], fd), fd);
  out.write("second part\n");
  ::close(fd);
  pipe.close(1);
  char buf[64];
  EXPECT_EQ(::read(pipe.fds[0], buf, sizeof buf), 0);
  EXPECT_EQ(out.failureText(), "No space left on device");
}

TEST_F(FdOutputTest, WaitsOnAFullNonBlockingPipe) {
  // Another program sharing the descriptor may have made it non-blocking;
  // a full pipe then means "later", not "lost".
  Pipe pipe;
  ASSERT_EQ(::fcntl(pipe.fds[1], F_SETFL, O_NONBLOCK), 0);
  const std::string text(1 << 20, 'x');
  std::string received;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipe.fds[0], buf, sizeof buf)) > 0) received.append(buf, size_t(n));
  });
  FdOutput out(pipe.fds[1]);
  out.write(text);
  EXPECT_FALSE(out.failed());
  pipe.close(1);
  reader.join();
  EXPECT_EQ(received, text);
}

}  // namespace
}  // namespace vesk::platform
