// One ssh connection per destination for all the ssh calls of a run, where
// the system's ssh client can share connections (OpenSSH connection
// sharing); elsewhere every call connects on its own.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/process.hpp"

namespace vesk::platform {

// How one ssh call takes part in the run's shared connection.
struct SshJoin {
  // Options to put before the destination; empty when the call is to
  // connect on its own.
  std::vector<std::string> options;
  // Set when the shared connection could not be opened: how a call of its
  // own would have ended, as platform::run() reports it (ssh's output and
  // exit status, or why ssh could not be started). The call is then not
  // made: it would only fail the same way a second time.
  std::optional<Result<Finished>> failed;
};

// The owner of a run's shared connections. Creating one does nothing but
// make it the run's (see current()); the first join() for a destination
// makes a private folder (mode 0700) for the control sockets, under
// XDG_RUNTIME_DIR, else TMPDIR, else /tmp, and starts ssh there as the
// connection's master. The destructor closes every master and removes the
// folder; so does SIGINT, SIGTERM, SIGHUP or SIGQUIT before the signal
// takes its usual effect. Folders of runs that were killed outright are
// removed, their masters closed, when a later run makes its own.
class SshShare {
public:
  SshShare();
  ~SshShare();
  SshShare(const SshShare&) = delete;
  SshShare& operator=(const SshShare&) = delete;

  // The owner of the run; null when none lives, and then ssh calls connect
  // on their own. The first one created is the run's.
  static SshShare* current();

  // What an ssh call to `destination` ("user@host") adds to share the
  // connection, opening it when this is the first call there. `options`
  // are the options every ssh call of the caller carries; the master is
  // started with them too. Where sharing is not possible (no suitable
  // folder, a system without it), the call connects on its own.
  SshJoin join(std::span<const std::string> options, std::string_view destination);

private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vesk::platform
