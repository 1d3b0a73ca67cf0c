#include "arguments.h"

#include <limits>

#include "install_layout.h"

namespace launcher {

std::int64_t parse_whole_decimal(const NativeString& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size()) return 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;  // accumulated negative so INT64_MIN fits
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    const int digit = static_cast<int>(text[i] - '0');
    if (value < (kMin + digit) / 10) return 0;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == kMin) return 0;
  return -value;
}

LaunchArguments parse_arguments(const std::vector<NativeString>& arguments) {
  const NativeString option = native_from_ascii(layout::kWaitPidOption);
  LaunchArguments result;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != option) {
      result.client_arguments.push_back(arguments[i]);
      continue;
    }
    if (i + 1 < arguments.size()) {
      result.wait_pid = parse_whole_decimal(arguments[i + 1]);
      ++i;
    }
  }
  return result;
}

}  // namespace launcher
