// The scripts that teach bash, zsh, fish and PowerShell to complete a
// program's command lines by asking the program itself.
#pragma once

#include <string>
#include <string_view>

namespace vesk::cli {

enum class Shell { bash, zsh, fish, powershell };

// The completion script of `shell` for the command word `program`. On every
// completion the script runs `program request <words...>` and reads its
// answer (candidates, then the ":N" directive line).
std::string completionScript(Shell shell, std::string_view program, std::string_view request);

}  // namespace vesk::cli
