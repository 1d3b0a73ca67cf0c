#pragma once

// A small assertion harness: the launcher's tests also run as Windows programs, where there
// is no Qt. Each test file is one executable; main() runs every TEST_CASE and ends with the
// line "N passed, N failed".

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace harness {

using TestFunction = void (*)();

struct Registrar {
  Registrar(const char* name, TestFunction function);
};

// Stops the current test case; thrown by REQUIRE.
struct Abort {};

void fail(const char* file, int line, const std::string& message);

// Runs every registered case and prints "N passed, N failed"; non-zero when any failed.
int run_all(const std::vector<std::string>& arguments);

// The command-line arguments after the program path.
const std::vector<std::string>& arguments();

// Labels the rows of a table so a failure names the row.
class Row {
 public:
  explicit Row(std::string label);
  ~Row();
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;
};

std::string show(const std::string& value);
std::string show(const char* value);
std::string show(const std::wstring& value);
std::string show(const std::filesystem::path& value);
std::string show(bool value);

template <typename T>
std::string show(const std::vector<T>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + show(values[i]);
  return out + "]";
}

template <typename T>
std::string show(const std::optional<T>& value) {
  return value ? show(*value) : "nothing";
}

template <typename T>
  requires(std::integral<T> && !std::same_as<T, bool>)
std::string show(T value) {
  return std::to_string(value);
}

template <typename T>
  requires std::is_enum_v<T>
std::string show(T value) {
  return "enum " + std::to_string(static_cast<long long>(value));
}

}  // namespace harness

#define HARNESS_CONCAT2(a, b) a##b
#define HARNESS_CONCAT(a, b) HARNESS_CONCAT2(a, b)

#define TEST_CASE(name)                                                   \
  static void name();                                                     \
  static const ::harness::Registrar HARNESS_CONCAT(name, _registrar)(#name, name); \
  static void name()

#define CHECK(expr)                                                       \
  do {                                                                    \
    if (!(expr)) ::harness::fail(__FILE__, __LINE__, "CHECK(" #expr ")"); \
  } while (false)

#define REQUIRE(expr)                                                       \
  do {                                                                      \
    if (!(expr)) {                                                          \
      ::harness::fail(__FILE__, __LINE__, "REQUIRE(" #expr ")");           \
      throw ::harness::Abort{};                                             \
    }                                                                       \
  } while (false)

#define CHECK_EQ(actual, expected)                                                        \
  do {                                                                                    \
    const auto harness_actual = (actual);  /* a copy: actual may refer into a temporary */ \
    const auto harness_expected = (expected);                                             \
    if (!(harness_actual == harness_expected)) {                                          \
      ::harness::fail(__FILE__, __LINE__,                                                 \
                      std::string(#actual " == " #expected ": got ") +                    \
                          ::harness::show(harness_actual) + ", expected " +                \
                          ::harness::show(harness_expected));                             \
    }                                                                                     \
  } while (false)

#define ROW(label) ::harness::Row HARNESS_CONCAT(harness_row_, __LINE__)(label)
