#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "stub_record.h"

namespace launcher_test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, const std::string& content);
std::string read_file(const fs::path& path);

// versions/<name>/, with a client file in it when asked.
void add_version(const fs::path& root, const std::string& name, bool with_client = true);

// The lines of launcher.log, each without its trailing line feed.
std::vector<std::string> log_lines(const fs::path& root);
// The same lines without their "[date time] " stamps; a line not in the format stays whole.
std::vector<std::string> log_messages(const fs::path& root);
// Whether a line (without its line feed) has the form "[yyyy-MM-dd HH:mm:ss] message".
bool has_log_stamp(const std::string& line);

std::int64_t current_pid();
void set_environment(const std::string& name, const std::string& value);
void unset_environment(const std::string& name);

// Polls for a file that another process writes; gives its record when it appears in time.
std::optional<StubRecord> wait_for_stub_record(const fs::path& folder,
                                               std::chrono::milliseconds limit = std::chrono::seconds(20));

// Copies a program (the launcher or the stub) so that it runs from inside a test folder.
void install_program(const fs::path& program, const fs::path& target);

// Runs a program as our child and gives its exit code, or nothing when it does not end in time.
std::optional<int> run_and_wait(const fs::path& program, const std::vector<std::string>& arguments,
                                std::chrono::milliseconds limit = std::chrono::seconds(30));

// A path given on the command line in the platform's full form (under wine a Unix path
// becomes a drive path).
fs::path program_argument(std::size_t index);

// Reaps a child started through the platform layer so no zombie is left (POSIX only).
void reap_child(std::int64_t pid);

}  // namespace launcher_test
