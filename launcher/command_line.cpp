/*
 * Builds the single command-line string for a Windows process: the program goes first in plain
 * quotes, then each argument passes through the quoting function.
 */
#include "command_line.h"

namespace launcher {

std::wstring quote_windows_argument(const std::wstring& argument) {
  // An empty argument needs its quotes too, or it would vanish from the line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  for (auto it = argument.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != argument.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == argument.end()) {
      // Doubled so that the closing quote stays a quote.
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      // For a\"b the one backslash becomes three: two read back as one, the third escapes the
      // quote.
      quoted.append(backslashes * 2 + 1, L'\\');
      quoted.push_back(L'"');
    } else {
      quoted.append(backslashes, L'\\');
      quoted.push_back(*it);
    }
  }
  quoted.push_back(L'"');
  return quoted;
}

std::wstring build_windows_command_line(const std::wstring& program,
                                        const std::vector<std::wstring>& arguments) {
  std::wstring line = L"\"" + program + L"\"";
  for (const std::wstring& argument : arguments) {
    line.push_back(L' ');
    line += quote_windows_argument(argument);
  }
  return line;
}

}  // namespace launcher
