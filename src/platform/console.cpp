#include "platform/console.hpp"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/files.hpp"

namespace vesk::platform {

void FdOutput::write(std::string_view text) {
  while (!text.empty() && failure_ == 0) {
    ssize_t n = ::write(fd_, text.data(), text.size());
    if (n >= 0) {
      text.remove_prefix(static_cast<size_t>(n));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A descriptor that another program has made non-blocking: wait for
      // room rather than lose the text.
      pollfd ready{fd_, POLLOUT, 0};
      ::poll(&ready, 1, -1);
    } else if (errno != EINTR) {
      failure_ = static_cast<unsigned long>(errno);
    }
  }
}

bool FdOutput::readerGone() const { return failure_ == EPIPE; }

std::string FdOutput::failureText() const { return errorText(static_cast<int>(failure_)); }

void guardStandardStreams() {
  for (int fd : {0, 1, 2}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower numbers are all open by now, so this takes `fd`. Input is
    // opened for writing and output for reading, which is what makes every
    // use fail with EBADF, as before.
    ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
  }
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace vesk::platform
