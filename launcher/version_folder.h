#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace launcher {

// A name that can only mean one folder directly inside versions/: not empty, not "." and
// without separators, drive or stream colons, control characters or "..".
bool is_plain_version_name(std::string_view name);

// <root>/versions/<name>/<client executable>, or nothing when the name is not plain or the
// folder, with links resolved, is seen to lie elsewhere than directly inside versions/.
std::optional<std::filesystem::path> version_client_path(const std::filesystem::path& install_root,
                                                         std::string_view name);

// The same path, given only when a regular file is there.
std::optional<std::filesystem::path> version_folder_client(const std::filesystem::path& install_root,
                                                           std::string_view name);

// True only when looking at the path says that nothing is there; something else at the path,
// or any failure to look, leaves the path standing (its start then tells what is wrong).
bool client_file_missing(const std::filesystem::path& client);

}  // namespace launcher
