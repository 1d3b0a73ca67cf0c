/*
 * Picks the newest usable version folder by comparing names numerically. get_latest_version()
 * walks the versions folder, passes over entries without a client and keeps the best name under
 * compare_version(). That splits each name into four numbers, with missing parts read as 0, so
 * "1.2" equals "1.2.0" and "1.10" beats "1.9".
 */
#include "version_compare.h"

#include <array>
#include <limits>
#include <system_error>

#include "install_layout.h"
#include "native_string.h"
#include "version_folder.h"

namespace launcher {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// "1.2.3+45" gives {1, 2, 3, 45}, and "1.2" gives {1, 2, 0, 0}.
std::array<std::int64_t, 4> first_four_parts(std::string_view name) {
  std::array<std::int64_t, 4> parts{0, 0, 0, 0};
  std::size_t start = 0;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    if (start > name.size()) break;  // the part is missing
    std::size_t end = start;
    while (end < name.size() && name[end] != '.' && name[end] != '+') ++end;
    parts[index] = read_version_part(name.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::int64_t read_version_part(std::string_view part) {
  std::size_t i = 0;
  while (i < part.size() && is_blank(part[i])) ++i;
  bool negative = false;
  if (i < part.size() && (part[i] == '+' || part[i] == '-')) negative = part[i++] == '-';
  if (i >= part.size() || part[i] < '0' || part[i] > '9') return 0;
  // Accumulate towards the sign so that INT64_MIN is still representable.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) {
    const int digit = part[i] - '0';
    // Tests for overflow before it happens: at -922337203685477580 a further digit 8 just reaches
    // INT64_MIN, while a 9 returns 0.
    if (value < (kMin + digit) / 10) return 0;
    value = value * 10 - digit;
  }
  if (!negative) {
    // INT64_MIN has no positive counterpart, so negating it would overflow.
    if (value == kMin) return 0;
    value = -value;
  }
  return value;
}

int compare_version(std::string_view a, std::string_view b) {
  const auto left = first_four_parts(a);
  const auto right = first_four_parts(b);
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (left[i] > right[i]) return 1;
    if (left[i] < right[i]) return -1;
  }
  return 0;
}

std::string get_latest_version(const std::filesystem::path& install_root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(install_root / layout::kVersionsFolderName, ec);
  if (ec) return {};
  std::string best;
  bool found = false;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (!it->is_directory(entry_ec) || entry_ec) continue;
    std::string name;
    try {
      name = utf8_from_path(it->path().filename());
    } catch (...) {
      continue;
    }
    if (!version_folder_client(install_root, name)) continue;
    // Names that compare equal keep the one met first, and directory order is unspecified.
    if (!found || compare_version(name, best) > 0) {
      best = std::move(name);
      found = true;
    }
  }
  return best;
}

}  // namespace launcher
