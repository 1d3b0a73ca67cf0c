/*
 * Runs one launch from start to finish: find the install root, wait for an old process if asked,
 * choose a version, then start its client. The version named in the current-version file comes
 * first and the latest installed one is the fallback, both when none is named and when the named
 * client is missing. Each stage writes to the log in the root, so the executable path has to be
 * known before anything else. Operating system work such as waiting, starting and showing errors
 * goes through the platform object.
 */
#include "launcher.h"

#include <optional>
#include <string>

#include "arguments.h"
#include "current_version.h"
#include "install_layout.h"
#include "launcher_log.h"
#include "version_compare.h"
#include "version_folder.h"

namespace launcher {

namespace {

constexpr const char* kNoVersionMessage = "未找到可用的应用版本";

// For reading only: arguments are not quoted, so one argument "a b" looks the same as two.
std::string join_for_log(const std::vector<NativeString>& arguments) {
  std::string joined;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) joined.push_back(' ');
    joined += utf8_from_native(arguments[i]);
  }
  return joined;
}

// No outcome stops the launch. The time-out of 15000 ms bounds the wait, after which the launch
// goes on even if the old process still runs.
void wait_for_old_process(Platform& platform, const std::filesystem::path& root, std::int64_t pid) {
  const std::string id = std::to_string(pid);
  log_to_file(root, "Waiting for old process (PID " + id + ") to exit...");
  const WaitResult result = platform.wait_for_process_exit(pid, layout::kWaitForOldProcess);
  // The line the update service's readers look for is written whatever the outcome; a wait
  // that ended any other way than by the process ending says so first.
  switch (result.outcome) {
    case WaitResult::Outcome::Exited:
    case WaitResult::Outcome::NotRunning:
      break;
    case WaitResult::Outcome::TimedOut:
      log_to_file(root, "Old process (PID " + id + ") still running after " +
                            std::to_string(layout::kWaitForOldProcess.count()) + " ms");
      break;
    case WaitResult::Outcome::Unavailable:
      log_to_file(root, "Cannot wait for old process (PID " + id + "): " + result.error);
      break;
  }
  log_to_file(root, "Old process exited, proceeding");
}

int run(Platform& platform, const std::vector<NativeString>& arguments) {
  std::string error;
  const auto executable = platform.executable_path(error);
  if (!executable) {
    // Without the path there is no root folder and so no log; the message is the only trace.
    platform.show_error("无法获取程序路径: " + error);
    return kExitFailed;
  }
  const std::filesystem::path root = executable->parent_path();

  log_to_file(root, "Launcher started, args: " + join_for_log(arguments));

  const LaunchArguments parsed = parse_arguments(arguments);
  // Zero, negative and out-of-range ids skip the wait and the launch carries on.
  if (parsed.wait_pid > 0 && parsed.wait_pid <= max_process_id()) {
    wait_for_old_process(platform, root, parsed.wait_pid);
  }

  // Read after the wait, so that a change made to the file while the old process was ending is
  // seen.
  std::string version = get_current_version(root);
  if (version.empty()) version = get_latest_version(root);
  if (version.empty()) {
    log_to_file(root, "ERROR: no available version found");
    platform.show_error(kNoVersionMessage);
    return kExitFailed;
  }
  log_to_file(root, "Target version: " + version);

  std::optional<std::filesystem::path> client = version_client_path(root, version);
  if (!client || client_file_missing(*client)) {
    // Used for the log alone, to name a path when the version gave none.
    const std::filesystem::path expected = root / layout::kVersionsFolderName /
                                           path_from_utf8(version) / layout::kClientExecutableName;
    log_to_file(root, "Version exe not found: " + utf8_from_path(client ? *client : expected) +
                          ", falling back to latest");
    const std::string latest = get_latest_version(root);
    if (!latest.empty()) client = version_client_path(root, latest);
    // Testing client by itself is not enough: with no latest version it may still hold the path
    // whose file was just found missing.
    if (latest.empty() || !client) {
      log_to_file(root, "ERROR: no fallback version found");
      platform.show_error(kNoVersionMessage);
      return kExitFailed;
    }
  }

  log_to_file(root, "Starting: " + utf8_from_path(*client));
  // The client gets the arguments left by the parser, not the raw list, and its own version folder
  // as working folder.
  const StartResult started =
      platform.start_process(*client, parsed.client_arguments, client->parent_path());
  if (!started.started) {
    log_to_file(root, "ERROR starting app: " + started.error);
    platform.show_error("启动应用失败: " + started.error);
    return kExitFailed;
  }
  log_to_file(root, "App started with PID: " + std::to_string(started.pid));
  return kExitStarted;
}

}  // namespace

// Exceptions stop here, those from logging included, and become the failure code without a dialog.
int run_launcher(Platform& platform, const std::vector<NativeString>& arguments) {
  try {
    return run(platform, arguments);
  } catch (...) {
    // Out of memory or a filesystem surprise; there is nothing sensible left to show.
    return kExitFailed;
  }
}

}  // namespace launcher
