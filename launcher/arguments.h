#pragma once

#include <cstdint>
#include <vector>

#include "native_string.h"

namespace launcher {

struct LaunchArguments {
  std::vector<NativeString> client_arguments;  // everything but the wait options, in order
  std::int64_t wait_pid = 0;                   // the last "--wait-pid" value; 0 when none
};

// A whole decimal integer: an optional sign and digits, nothing else. Anything else, and a
// value outside int64, reads 0.
std::int64_t parse_whole_decimal(const NativeString& text);

// Each exact "--wait-pid" is dropped with the argument after it (a trailing one alone), and
// every pair sets the process to wait for.
LaunchArguments parse_arguments(const std::vector<NativeString>& arguments);

}  // namespace launcher
