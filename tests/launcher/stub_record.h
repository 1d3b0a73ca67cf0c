#pragma once

// What the stub client writes about its own start, next to its executable, so tests can see
// exactly which arguments and working folder the launcher gave it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace launcher_test {

inline constexpr const char* kStubRecordName = "stub_record.txt";
// Milliseconds the stub sleeps after recording; lets tests wait on a live process.
inline constexpr const char* kStubSleepVariable = "PEXO_STUB_SLEEP_MS";

struct StubRecord {
  std::int64_t started_ns = 0;  // steady clock at the stub's start
  std::int64_t pid = 0;
  bool stdio_null = false;  // standard input, output and error all on the null device
  std::string cwd;          // UTF-8
  std::vector<std::string> arguments;  // after the program path, UTF-8
};

std::string encode_stub_record(const StubRecord& record);
std::optional<StubRecord> decode_stub_record(const std::string& text);

}  // namespace launcher_test
