#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace launcher {

// current.json as the update service writes it.
struct CurrentVersion {
  std::string version;     // folder name under versions/; empty when none is named
  std::string updated_at;  // read but not used
};

// A real current.json is a few dozen bytes; anything larger is not one.
inline constexpr std::size_t kMaxCurrentVersionFileSize = 64 * 1024;

// Nothing when the text is not a JSON object or when "version" or "updated_at" (any letter
// case) holds something other than a string or null.
std::optional<CurrentVersion> decode_current_version(std::string_view json);

// The folder named by <root>/current.json, or "" when the file names none, names one that is
// not plain or names one that resolves outside versions/.
std::string get_current_version(const std::filesystem::path& install_root);

}  // namespace launcher
