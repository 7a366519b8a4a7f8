// Child processes (git, ssh). Started from an argument vector,
// never through a shell, so nothing the user types can change what runs.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vesk::platform {

// Where one output stream of a child goes.
enum class Sink : unsigned char {
  Inherit,  // our own descriptor: the child writes straight to the terminal
  Discard,  // /dev/null
  Capture,  // collected into Finished::out or Finished::err
};

// What to run and how to connect it. Views only: the caller's strings must
// outlive the call to run().
struct Command {
  std::string_view program{};  // looked up on PATH unless it contains a '/'
  std::span<const std::string> args{};  // after argv[0], which is `program`
  std::string_view dir{};  // working directory; empty keeps ours
  // Standard input: this text, then end of input; no value connects
  // /dev/null, so a child that asks for input sees end of input at once.
  std::optional<std::string_view> input{};
  Sink out = Sink::Inherit;
  Sink err = Sink::Inherit;
  // Standard error goes wherever standard output goes and `err` is ignored.
  // With out = Capture both streams share one pipe, so Finished::out holds
  // them interleaved in the order the child wrote them.
  bool errToOut = false;
};

struct Finished {
  int exitCode = 0;  // meaningful when signal is 0
  int signal = 0;    // the signal that ended the child; 0 when it exited
  std::string out;   // captured standard output (and error, with errToOut)
  std::string err;   // captured standard error

  bool succeeded() const { return signal == 0 && exitCode == 0; }
};

// Starts the command and waits for it. Fails only when the child could not
// be started: `exec: "git": executable file not found in $PATH` (%PATH% on
// Windows), `exec: "git": <system error>`, or `chdir <dir>: <system error>`.
// How the child ended is in the Finished value; see checkExit().
Result<Finished> run(const Command& command);

// Success when the child exited with 0; otherwise "exit status N" or
// "signal: <description>" (e.g. "signal: Killed").
Result<void> checkExit(const Finished& finished);

}  // namespace vesk::platform
