#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace launcher {

// "[yyyy-MM-dd HH:mm:ss] message\n". Carriage returns and line feeds inside the message are
// written as \r and \n so that one entry is always one line.
std::string format_log_line(const std::tm& local_time, std::string_view message);

// Appends one line to <root>/launcher.log, opening and closing the file for each line; a
// file that cannot be opened drops the line.
void log_to_file(const std::filesystem::path& install_root, std::string_view message);

}  // namespace launcher
