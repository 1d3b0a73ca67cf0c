#pragma once

#include <string>
#include <vector>

namespace launcher {

// Quotes one argument so that CommandLineToArgvW (and the Microsoft C runtime) read it back
// unchanged: backslashes are literal except in front of a double quote.
std::wstring quote_windows_argument(const std::wstring& argument);

// The program path in quotes (a path cannot hold a double quote; argv[0] knows no escapes),
// then every argument quoted, separated by single blanks.
std::wstring build_windows_command_line(const std::wstring& program,
                                        const std::vector<std::wstring>& arguments);

}  // namespace launcher
