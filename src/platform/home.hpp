// Where the user's home folder is.
#pragma once

#include <string>

#include "base/error.hpp"

namespace vesk::platform {

// $HOME when it is set and not empty, else the home folder that the password
// database gives for our user id. Fails when neither names a folder; callers
// then fall back to the current folder.
Result<std::string> homeDir();

}  // namespace vesk::platform
