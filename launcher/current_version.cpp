/*
 * Finds the version to start as named by a small JSON file in the install root. Control runs from
 * a bounded file read through the JSON decoder to a check that the name yields a client path. A
 * failure at any of these steps ends as an empty string, so the caller needs one fallback for all
 * of them.
 */
#include "current_version.h"

#include <cstdio>
#include <memory>

#include "install_layout.h"
#include "json_reader.h"
#include "version_folder.h"

namespace launcher {

namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::FILE* open_for_reading(const std::filesystem::path& path) {
#ifdef _WIN32
  return _wfopen(path.c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

// The whole file, or nothing when it cannot be read or exceeds the size limit.
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::error_code ec;
  // Folders and special files such as pipes are turned away before anything is opened.
  if (!std::filesystem::is_regular_file(path, ec) || ec) return std::nullopt;
  std::unique_ptr<std::FILE, FileCloser> file(open_for_reading(path));
  if (!file) return std::nullopt;
  std::string content;
  char buffer[4096];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    content.append(buffer, got);
    // Tested after each chunk, so an oversized file is given up early instead of being read to its
    // end. Exactly 65536 bytes still pass.
    if (content.size() > kMaxCurrentVersionFileSize) return std::nullopt;
    if (got < sizeof buffer) break;
  }
  // A short read ends the loop both at end of file and on an error; this tells them apart.
  if (std::ferror(file.get())) return std::nullopt;
  return content;
}

}  // namespace

std::optional<CurrentVersion> decode_current_version(std::string_view json) {
  const auto members = parse_json_object_members(json);
  if (!members) return std::nullopt;
  CurrentVersion current;
  // With duplicate keys the last one wins, so "version":"a" followed by "Version":null leaves the
  // version empty.
  for (const JsonMember& member : *members) {
    std::string* field = nullptr;
    if (equals_ignoring_ascii_case(member.key, "version")) {
      field = &current.version;
    } else if (equals_ignoring_ascii_case(member.key, "updated_at")) {
      field = &current.updated_at;
    } else {
      continue;
    }
    switch (member.kind) {
      case JsonMember::Kind::String:
        *field = member.text;
        break;
      case JsonMember::Kind::Null:
        field->clear();
        break;
      case JsonMember::Kind::Other:
        return std::nullopt;
    }
  }
  return current;
}

std::string get_current_version(const std::filesystem::path& install_root) {
  const auto content = read_small_file(install_root / layout::kCurrentVersionFileName);
  if (!content) return {};
  const auto current = decode_current_version(*content);
  if (!current || current->version.empty()) return {};
  // The path serves as a check here; the caller gets the name and builds the path again.
  if (!version_client_path(install_root, current->version)) return {};
  return current->version;
}

}  // namespace launcher
