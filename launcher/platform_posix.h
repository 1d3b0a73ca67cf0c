#pragma once

#ifndef _WIN32

#include <chrono>
#include <cstdint>

#include "platform.h"

namespace launcher::posix {

// Waits through a process file descriptor where the kernel offers one, else by polling.
WaitResult wait_for_process_exit(std::int64_t pid, std::chrono::milliseconds timeout);

// The fallback: checks every 50 ms whether the process still exists; a zombie counts as ended
// because its parent, not we, will reap it.
WaitResult wait_by_polling(std::int64_t pid, std::chrono::milliseconds timeout);

}  // namespace launcher::posix

#endif
