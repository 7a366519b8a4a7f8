#include "platform/ssh_share.hpp"

// The OpenSSH client of Windows has no connection sharing (it needs Unix
// sockets and descriptor passing), so every ssh call connects on its own.

namespace vesk::platform {

namespace {
constinit SshShare* gCurrent = nullptr;
}  // namespace

struct SshShare::State {};

SshShare::SshShare() {
  if (gCurrent == nullptr) gCurrent = this;
}

SshShare::~SshShare() {
  if (gCurrent == this) gCurrent = nullptr;
}

SshShare* SshShare::current() { return gCurrent; }

SshJoin SshShare::join(std::span<const std::string>, std::string_view) { return {}; }

}  // namespace vesk::platform
