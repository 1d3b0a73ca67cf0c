#pragma once

#include <vector>

#include "native_string.h"
#include "platform.h"

namespace launcher {

inline constexpr int kExitStarted = 0;
inline constexpr int kExitFailed = 1;

// One start of the launcher: the arguments are those after the program path. Gives
// kExitStarted once the client runs, kExitFailed after a fatal problem has been shown.
int run_launcher(Platform& platform, const std::vector<NativeString>& arguments);

}  // namespace launcher
