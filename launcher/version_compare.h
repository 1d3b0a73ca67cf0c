#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace launcher {

// Reads one version part: leading blanks, an optional sign, the longest run of digits; the
// rest is ignored. No digits or a value outside int64 reads 0.
std::int64_t read_version_part(std::string_view part);

// 1 when a is newer, -1 when b is newer, 0 when their first four parts are equal.
// "+" counts as "."; parts after the fourth are never looked at.
int compare_version(std::string_view a, std::string_view b);

// The newest folder name under <root>/versions that holds a client executable, or "".
// Folders without a client are passed over so a half-installed newer folder cannot block
// an older working one. Names are UTF-8.
std::string get_latest_version(const std::filesystem::path& install_root);

}  // namespace launcher
