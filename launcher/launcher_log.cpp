/*
 * Writes time-stamped lines to the log file in the install root. Each call formats the complete
 * line first, then opens, appends and closes, so no file handle or other state is kept between
 * calls.
 */
#include "launcher_log.h"

#include <cstdio>

#include "install_layout.h"

namespace launcher {

namespace {

std::tm local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  // The Windows function takes its arguments in the opposite order to localtime_r.
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  return local;
}

}  // namespace

std::string format_log_line(const std::tm& t, std::string_view message) {
  char stamp[64];
  // Years count from 1900 and months from 0, so 124 and 0 print as 2024-01.
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d %02d:%02d:%02d] ", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string line = stamp;
  line.reserve(line.size() + message.size() + 1);
  for (const char c : message) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line.push_back(c);
    }
  }
  line.push_back('\n');
  return line;
}

void log_to_file(const std::filesystem::path& install_root, std::string_view message) {
  const std::string line = format_log_line(local_now(), message);
  const std::filesystem::path path = install_root / layout::kLogFileName;
#ifdef _WIN32
  // Binary append keeps the line feed a single byte on Windows too.
  std::FILE* file = _wfopen(path.c_str(), L"ab");
#else
  std::FILE* file = std::fopen(path.c_str(), "ab");
#endif
  if (!file) return;
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
}

}  // namespace launcher
