// The Windows entry: the arguments arrive as UTF-16 and the rest of vesk
// reads UTF-8.
#pragma once

namespace vesk::platform {

// Converts `argv` to UTF-8 and calls `run` with it.
int runWithUtf8Args(int argc, wchar_t** argv, int (*run)(int, char**));

}  // namespace vesk::platform
