/*
 * Checks how the launcher reads its own arguments and how it quotes the client's arguments for
 * Windows. The first tables compare parse_whole_decimal, parse_arguments and
 * quote_windows_argument with fixed results. The last test builds a whole command line and splits
 * it again with split_like_windows, a reader written here without calling Windows, so the round
 * trip can be checked on other platforms too.
 */
#include "arguments.h"
#include "command_line.h"
#include "harness.h"

using launcher::NativeString;
using launcher::native_from_utf8;

namespace {

std::vector<NativeString> native(const std::vector<std::string>& values) {
  std::vector<NativeString> out;
  for (const auto& value : values) out.push_back(native_from_utf8(value));
  return out;
}

// CommandLineToArgvW's reading of the arguments after the program (the rules since 2008):
// 2n backslashes + quote -> n backslashes, toggle quoting; 2n+1 + quote -> n + literal quote;
// "" inside quotes -> a literal quote that ends the quoted part.
std::vector<std::wstring> split_like_windows(const std::wstring& line) {
  std::vector<std::wstring> out;
  std::size_t i = 0;
  // Program path: up to the closing quote, no escapes.
  if (i < line.size() && line[i] == L'"') {
    // The search starts at 1 to skip the opening quote; a path whose quote is never closed takes
    // up the whole line.
    i = line.find(L'"', 1);
    i = i == std::wstring::npos ? line.size() : i + 1;
  } else {
    while (i < line.size() && line[i] != L' ' && line[i] != L'\t') ++i;
  }
  for (;;) {
    while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
    if (i >= line.size()) break;
    std::wstring argument;
    bool quoted = false;
    while (i < line.size()) {
      const wchar_t c = line[i];
      if (!quoted && (c == L' ' || c == L'\t')) break;
      if (c == L'\\') {
        std::size_t count = 0;
        while (i < line.size() && line[i] == L'\\') ++count, ++i;
        // Backslashes are special just in front of a quote. Three of them and a quote give 3 / 2 =
        // 1 backslash and a literal quote. After an even count the quote is left for the next
        // round, where it acts as a quoting mark.
        if (i < line.size() && line[i] == L'"') {
          argument.append(count / 2, L'\\');
          if (count % 2 == 1) {
            argument.push_back(L'"');
            ++i;
          }
        } else {
          argument.append(count, L'\\');
        }
      } else if (c == L'"') {
        ++i;
        if (quoted && i < line.size() && line[i] == L'"') {
          argument.push_back(L'"');
          ++i;
        } else {
          quoted = !quoted;
        }
      } else {
        argument.push_back(c);
        ++i;
      }
    }
    // Reached for an empty quoted argument as well, so "" on the line gives an empty string
    // instead of vanishing.
    out.push_back(argument);
  }
  return out;
}

}  // namespace

// The whole text has to be a number with at most one sign. Blanks, trailing letters, hexadecimal
// and values outside 64 bits give 0, so a caller cannot tell a failure from a real 0. Leading
// zeros are fine: "007" is 7.
TEST_CASE(whole_decimal_table) {
  struct Case {
    const char* text;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"4321", 4321}, {"+5", 5},      {"-3", -3},   {"0", 0},      {"abc", 0},
      {"12a", 0},     {"", 0},        {" 12", 0},   {"12 ", 0},    {"+", 0},
      {"-", 0},       {"+-1", 0},     {"0x10", 0},  {"007", 7},
      {"9223372036854775807", INT64_MAX},  {"9223372036854775808", 0},
      {"-9223372036854775808", INT64_MIN}, {"99999999999999999999", 0},
  };
  for (const Case& c : cases) {
    ROW(c.text);
    CHECK_EQ(launcher::parse_whole_decimal(native_from_utf8(c.text)), c.expected);
  }
}

// The option takes the next argument as its value whatever that is, and both disappear from the
// client's list. In "--wait-pid --wait-pid 5" the second word is the value, which reads as 0, and
// "5" goes to the client. Each later pair overwrites the pid, even with 0 after a bad value, while
// an option at the very end has no value and leaves the pid alone. A negative pid is passed on as
// it is.
TEST_CASE(argument_table) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> client;
    std::int64_t pid;
  };
  const Case cases[] = {
      {"no arguments", {}, {}, 0},
      {"client arguments only", {"a", "--b", "c d"}, {"a", "--b", "c d"}, 0},
      {"pid and a further argument", {"--wait-pid", "4321", "x"}, {"x"}, 4321},
      {"further argument first", {"x", "--wait-pid", "4321"}, {"x"}, 4321},
      {"not a number", {"--wait-pid", "abc", "x"}, {"x"}, 0},
      {"lone option", {"--wait-pid"}, {}, 0},
      {"trailing option keeps the earlier pid", {"--wait-pid", "7", "y", "--wait-pid"}, {"y"}, 7},
      {"two pairs, the last decides", {"--wait-pid", "100", "--wait-pid", "200"}, {}, 200},
      {"a later bad value resets", {"--wait-pid", "100", "--wait-pid", "zz"}, {}, 0},
      {"option as the value", {"--wait-pid", "--wait-pid", "5"}, {"5"}, 0},
      {"case matters", {"--WAIT-PID", "5"}, {"--WAIT-PID", "5"}, 0},
      {"negative", {"--wait-pid", "-4"}, {}, -4},
      {"equals form is not the option", {"--wait-pid=5"}, {"--wait-pid=5"}, 0},
  };
  for (const Case& c : cases) {
    ROW(c.name);
    const auto parsed = launcher::parse_arguments(native(c.arguments));
    CHECK(parsed.client_arguments == native(c.client));
    CHECK_EQ(parsed.wait_pid, c.pid);
  }
}

TEST_CASE(windows_quoting_table) {
  struct Case {
    std::wstring argument;
    std::wstring quoted;
  };
  const Case cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"two words", L"\"two words\""},
      {L"tab\there", L"\"tab\there\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"C:\\path\\", L"C:\\path\\"},
      {L"C:\\my path\\", L"\"C:\\my path\\\\\""},
      {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
      {L"back\\slash", L"back\\slash"},
  };
  for (const Case& c : cases) {
    ROW(harness::show(c.argument));
    CHECK_EQ(launcher::quote_windows_argument(c.argument), c.quoted);
  }
}

TEST_CASE(windows_command_line_reads_back_unchanged) {
  // Chosen for the places where quoting goes wrong: empty text, lone and trailing backslashes,
  // backslashes before quotes, doubled quotes, outer blanks, a line feed and non-ASCII text.
  const std::vector<std::wstring> arguments = {
      L"",        L"a b",       L"\"",          L"\\",        L"\\\\",      L"trailing\\",
      L"x\\\"y",  L"\\\"\\\"",  L"  spaced  ",  L"new\nline", L"plain",     L"--wait-pid",
      L"\x4E2D\x6587", L"a\"\"b", L"\"\"",      L"end\\\\",
  };
  const std::wstring line =
      launcher::build_windows_command_line(L"C:\\Program Files\\pexo\\versions\\1.0\\pexo.exe", arguments);
  // The program path holds a blank and so must be quoted, with one blank after it before the
  // arguments start.
  CHECK(line.rfind(L"\"C:\\Program Files\\pexo\\versions\\1.0\\pexo.exe\" ", 0) == 0);
  const auto parsed = split_like_windows(line);
  // The sizes are compared first because the loop indexes both lists.
  REQUIRE(parsed.size() == arguments.size());
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    ROW("argument " + std::to_string(i));
    CHECK_EQ(parsed[i], arguments[i]);
  }
}
