/*
 * Turns a version name into the path of its client and keeps that path directly inside the
 * versions folder. The name is checked as text first, then the folder with its links resolved.
 * version_folder_client() adds the demand that a regular file is there.
 */
#include "version_folder.h"

#include <system_error>

#include "install_layout.h"
#include "native_string.h"

namespace launcher {

namespace fs = std::filesystem;

bool is_plain_version_name(std::string_view name) {
  if (name.empty() || name == "." || name.find("..") != std::string_view::npos) return false;
  for (const char c : name) {
    // Unsigned, since UTF-8 bytes from 0x80 up could be negative as char and would be refused as
    // control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

std::optional<fs::path> version_client_path(const fs::path& install_root, std::string_view name) {
  if (!is_plain_version_name(name)) return std::nullopt;
  const fs::path versions = install_root / layout::kVersionsFolderName;
  const fs::path folder = versions / path_from_utf8(name);
  const fs::path client = folder / layout::kClientExecutableName;
  // A plain name lies inside versions/ as written; only a link that is seen to lead out of it
  // is refused, and a path that cannot be resolved stands as written.
  std::error_code ec;
  const fs::path resolved_versions = fs::weakly_canonical(versions, ec);
  if (ec) return client;
  const fs::path resolved_folder = fs::weakly_canonical(folder, ec);
  if (ec) return client;
  // A link to a sibling version passes. The second test matters for a filesystem root, which is
  // its own parent.
  if (resolved_folder.parent_path() != resolved_versions || resolved_folder == resolved_versions) {
    return std::nullopt;
  }
  return client;
}

std::optional<fs::path> version_folder_client(const fs::path& install_root, std::string_view name) {
  auto client = version_client_path(install_root, name);
  if (!client) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(*client, ec) || ec) return std::nullopt;
  return client;
}

bool client_file_missing(const fs::path& client) {
  std::error_code ec;
  // The type is tested rather than ec, which may be set for a missing file too.
  const fs::file_status status = fs::status(client, ec);
  return status.type() == fs::file_type::not_found;
}

}  // namespace launcher
