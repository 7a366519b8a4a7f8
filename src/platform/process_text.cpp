#include "platform/process_text.hpp"

#include "platform/process.hpp"

namespace vesk::platform {

Error execError(std::string_view program, std::string_view reason) {
  return Error("exec: \"" + std::string(program) + "\": " + std::string(reason));
}

Error notOnPathError(std::string_view program, std::string_view pathVariable) {
  return execError(program, "executable file not found in " + std::string(pathVariable));
}

Error chdirError(std::string_view dir, std::string_view reason) {
  return Error("chdir " + std::string(dir) + ": " + std::string(reason));
}

Error waitError(std::string_view reason) { return Error("wait: " + std::string(reason)); }

Result<void> checkExit(const Finished& finished) {
  if (finished.signal != 0) return fail("signal: " + signalText(finished.signal));
  if (finished.exitCode != 0) return fail("exit status " + std::to_string(finished.exitCode));
  return {};
}

}  // namespace vesk::platform
