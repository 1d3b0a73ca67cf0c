/*
 * Wraps a platform object so that fatal messages go to the launcher's log, or to standard error,
 * instead of a dialog. The wrapper owns the wrapped object and passes the other calls straight
 * through, so the launch itself behaves the same either way.
 */
#include <cstdlib>
#include <cstdio>

#include "launcher_log.h"
#include "platform.h"

namespace launcher {

namespace {

// Forwards everything but the dialog, which becomes a log line next to the launcher.
class DialogToLogPlatform final : public Platform {
 public:
  explicit DialogToLogPlatform(std::unique_ptr<Platform> inner) : inner_(std::move(inner)) {}

  std::optional<std::filesystem::path> executable_path(std::string& error) override {
    return inner_->executable_path(error);
  }

  WaitResult wait_for_process_exit(std::int64_t pid, std::chrono::milliseconds timeout) override {
    return inner_->wait_for_process_exit(pid, timeout);
  }

  StartResult start_process(const std::filesystem::path& exe,
                            const std::vector<NativeString>& arguments,
                            const std::filesystem::path& working_folder) override {
    return inner_->start_process(exe, arguments, working_folder);
  }

  // The log's folder comes from the executable path. When that lookup is the very thing that
  // failed, there is no folder to log to, and standard error takes the message.
  void show_error(const std::string& text) override {
    std::string ignored;
    const auto executable = inner_->executable_path(ignored);
    if (executable) {
      log_to_file(executable->parent_path(), "Message box: " + text);
    } else {
      std::fprintf(stderr, "Message box: %s\n", text.c_str());
    }
  }

 private:
  std::unique_ptr<Platform> inner_;
};

}  // namespace

std::unique_ptr<Platform> with_dialogs_logged(std::unique_ptr<Platform> platform) {
  return std::make_unique<DialogToLogPlatform>(std::move(platform));
}

bool dialogs_logged_by_environment() {
  const char* value = std::getenv(kDialogToLogVariable);
  // A variable that is set but empty counts as not set.
  return value != nullptr && *value != '\0';
}

}  // namespace launcher
