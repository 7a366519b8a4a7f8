#include "cmd/root.hpp"

#ifdef _WIN32
#include "platform/win_args.hpp"

// wmain, not main: main's arguments are in the code page, which cannot hold
// every character of a path or a commit message. The C runtime declares
// main but not wmain.
int wmain(int argc, wchar_t** argv);
int wmain(int argc, wchar_t** argv) {
  return vesk::platform::runWithUtf8Args(argc, argv, vesk::cmd::Execute);
}
#else
int main(int argc, char** argv) { return vesk::cmd::Execute(argc, argv); }
#endif
