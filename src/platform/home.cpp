#include "platform/home.hpp"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace vesk::platform {

Result<std::string> homeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);

  // Service accounts and `env -i` runs have no HOME; the password entry is
  // what the shell would have set it to.
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 1024);
  passwd entry{};
  passwd* found = nullptr;
  int err;
  while ((err = ::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found)) == ERANGE &&
         buf.size() < (size_t{1} << 20))
    buf.resize(buf.size() * 2);
  if (err == 0 && found && found->pw_dir && *found->pw_dir) return std::string(found->pw_dir);
  return fail("the home folder is not known");
}

}  // namespace vesk::platform
