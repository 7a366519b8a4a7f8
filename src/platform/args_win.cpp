#include "platform/win_args.hpp"

#include <string>
#include <vector>

#include "platform/win_system.hpp"

namespace vesk::platform {

int runWithUtf8Args(int argc, wchar_t** argv, int (*run)(int, char**)) {
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(narrow(argv[i]));
  std::vector<char*> pointers;
  pointers.reserve(args.size() + 1);
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  return run(argc, pointers.data());
}

}  // namespace vesk::platform
