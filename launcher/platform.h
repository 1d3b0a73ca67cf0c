#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native_string.h"

namespace launcher {

struct WaitResult {
  enum class Outcome {
    Exited,       // the process ended while we waited
    NotRunning,   // no such process: it had already ended
    TimedOut,     // still running when the time-out passed
    Unavailable,  // it could not be opened or waited on (access refused and the like)
  };
  Outcome outcome = Outcome::NotRunning;
  std::string error;  // the system's text for Unavailable
};

struct StartResult {
  bool started = false;
  std::int64_t pid = 0;
  std::string error;  // the system's text when not started
};

// What the launcher needs of the operating system. The program uses the system platform;
// tests put a fake in its place.
class Platform {
 public:
  virtual ~Platform() = default;

  // The fully resolved path of the running program, or nothing with the system's text.
  virtual std::optional<std::filesystem::path> executable_path(std::string& error) = 0;

  // Waits for a process that need not be our child.
  virtual WaitResult wait_for_process_exit(std::int64_t pid, std::chrono::milliseconds timeout) = 0;

  // Starts exe with the arguments after the program path, in working_folder, with standard
  // input, output and error on the null device; never waits for it.
  virtual StartResult start_process(const std::filesystem::path& exe,
                                    const std::vector<NativeString>& arguments,
                                    const std::filesystem::path& working_folder) = 0;

  // Shows a fatal problem to the user and returns when it has been seen (or could not be shown).
  virtual void show_error(const std::string& text) = 0;
};

// The largest process id the platform can have; larger "--wait-pid" values are not waited for.
std::int64_t max_process_id();

std::unique_ptr<Platform> make_system_platform();

// When this environment variable is set to a non-empty value, fatal problems are written to
// launcher.log as "Message box: <text>" instead of being shown, so automated runs never block.
inline constexpr const char* kDialogToLogVariable = "PEXO_LAUNCHER_DIALOG_TO_LOG";
std::unique_ptr<Platform> with_dialogs_logged(std::unique_ptr<Platform> platform);
bool dialogs_logged_by_environment();

}  // namespace launcher
