// Values inserted into command texts that a remote POSIX shell will read.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// `value` as one word of a POSIX shell command, read back by the shell as
// exactly `value`. A value made only of A-Z a-z 0-9 and _@%+=:,./- comes back
// unchanged, so ordinary names and folders read as the user wrote them; any
// other value is put between single quotes, each ' becoming '\''. A leading
// "~/", or a value that is just "~", stays outside the quotes so that the
// remote shell still puts the home folder there:
//   shellQuote("~/caddy/conf.d") == "~/caddy/conf.d"
//   shellQuote("~/my projects")  == "~/'my projects'"
//   shellQuote("demo;touch x")   == "'demo;touch x'"
//   shellQuote("")               == "''"
std::string shellQuote(std::string_view value);

}  // namespace vesk
