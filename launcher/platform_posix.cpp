/*
 * Gives the launcher its system services where _WIN32 is not defined: locating its own executable,
 * waiting for a process to end, starting a program detached from the launcher, and showing an
 * error. make_system_platform() hands them out behind the Platform interface, and PosixPlatform
 * keeps no state between calls. A wait first asks the kernel for a process descriptor and sleeps
 * on it; where that fails for a reason other than a missing process, it falls back to repeated
 * checks through kill() and /proc.
 */
#ifndef _WIN32

#include "platform_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace launcher {

namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text(int error) {
  return std::strerror(error);
}

// A process that exists and has not yet become a zombie.
bool process_running(pid_t pid) {
  // Signal 0 delivers nothing and only tests whether the id can be signalled. EPERM still proves
  // that the process exists, just under another user.
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!stat || !std::getline(stat, line)) return true;  // no /proc: trust kill()
  // The state follows the parenthesised command name, which may itself hold ") ".
  const auto close = line.rfind(')');
  // For "812 (my) app) S 1" the last ")" ends the name, so close + 2 lands on "S". A line too
  // short to hold a state counts as running.
  if (close == std::string::npos || close + 2 >= line.size()) return true;
  const char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

int pidfd_open(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  // Sets errno as a failed call would, so the caller takes the same polling path as on a kernel
  // without the call.
  errno = ENOSYS;
  return -1;
#endif
}

// An absolute path to an executable of that name on PATH, or "".
std::string find_on_path(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string entries = path;
  std::size_t start = 0;
  // The last entry sets start to size() + 1, which ends the loop. With "/usr/bin:bin:/bin" only
  // the first and third entries are tried.
  while (start <= entries.size()) {
    std::size_t end = entries.find(':', start);
    if (end == std::string::npos) end = entries.size();
    const std::string folder = entries.substr(start, end - start);
    // Relative entries would make the current folder decide what runs.
    if (!folder.empty() && folder.front() == '/') {
      const std::string candidate = folder + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return {};
}

class PosixPlatform final : public Platform {
 public:
  std::optional<std::filesystem::path> executable_path(std::string& error) override {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
      error = ec.message();
      return std::nullopt;
    }
    return path;
  }

  WaitResult wait_for_process_exit(std::int64_t pid, std::chrono::milliseconds timeout) override {
    return posix::wait_for_process_exit(pid, timeout);
  }

  StartResult start_process(const std::filesystem::path& exe,
                            const std::vector<NativeString>& arguments,
                            const std::filesystem::path& working_folder) override {
    StartResult result;
    // argv needs writable, null-terminated strings, so the arguments are copied here. The pointers
    // stay valid because owned is not changed after they are taken.
    std::vector<std::string> owned;
    owned.reserve(arguments.size() + 1);
    owned.push_back(exe.native());
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : owned) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Descriptors 0 to 2 are opened on /dev/null in the child, so it neither writes to the
    // launcher's terminal nor keeps a pipe of it open.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Runs in the child only; the launcher's own current folder stays as it is.
    posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
    // Its own session, default signal handling and an empty mask: the client must not
    // inherit anything of the short-lived launcher.
    sigset_t empty_mask;
    sigset_t default_signals;
    sigemptyset(&empty_mask);
    sigfillset(&default_signals);
    posix_spawnattr_setsigmask(&attributes, &empty_mask);
    posix_spawnattr_setsigdefault(&attributes, &default_signals);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno, hence errno_text(error)
    // below.
    const int error = ::posix_spawn(&pid, exe.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
      result.error = errno_text(error);
      return result;
    }
    result.started = true;
    result.pid = pid;
    return result;
  }

  void show_error(const std::string& text) override {
    std::fprintf(stderr, "pexo: %s\n", text.c_str());
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // An unset and an empty variable both count as no display. The message has already gone to
    // stderr, so nothing is lost by leaving here.
    if ((!x11 || !*x11) && (!wayland || !*wayland)) return;

    std::vector<std::string> command;
    if (std::string zenity = find_on_path("zenity"); !zenity.empty()) {
      // --no-markup keeps characters such as "<" and "&" in the text from being read as markup.
      // The full path is needed because posix_spawn does not search PATH.
      command = {zenity, "--error", "--no-markup", "--title=pexo", "--text=" + text};
    } else if (std::string kdialog = find_on_path("kdialog"); !kdialog.empty()) {
      command = {kdialog, "--title", "pexo", "--error", text};
    } else {
      return;
    }
    std::vector<char*> argv;
    for (std::string& part : command) argv.push_back(part.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return;
    int status = 0;
    // Blocks until the dialog is closed and reaps its process; a signal that interrupts the wait
    // only restarts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
};

}  // namespace

namespace posix {

WaitResult wait_by_polling(std::int64_t pid, std::chrono::milliseconds timeout) {
  const auto id = static_cast<pid_t>(pid);
  // Checked before the loop so that a process already gone is reported as NotRunning, while one
  // that ends during the wait is reported as Exited.
  if (!process_running(id)) return {WaitResult::Outcome::NotRunning, {}};
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return {WaitResult::Outcome::TimedOut, {}};
    // The last nap is cut to the time left: a 120 ms timeout sleeps about 50, 50 and 20 ms, and
    // the process is checked once more after the last one.
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(50), deadline - now));
    if (!process_running(id)) return {WaitResult::Outcome::Exited, {}};
  }
}

WaitResult wait_for_process_exit(std::int64_t pid, std::chrono::milliseconds timeout) {
  // Zero and negative ids would make kill() address process groups, and the upper bound keeps the
  // cast to pid_t from changing the value.
  if (pid <= 0 || pid > max_process_id()) return {WaitResult::Outcome::NotRunning, {}};
  const auto id = static_cast<pid_t>(pid);
  const int fd = pidfd_open(id);
  if (fd < 0) {
    if (errno == ESRCH) return {WaitResult::Outcome::NotRunning, {}};
    return wait_by_polling(pid, timeout);  // an older kernel, or a thread id
  }
  // The descriptor turns readable once the process has ended, reaped or not.
  const auto deadline = Clock::now() + timeout;
  pollfd entry{fd, POLLIN, 0};
  WaitResult result{WaitResult::Outcome::TimedOut, {}};
  for (;;) {
    // Worked out anew on each pass, so a wait interrupted by signals still ends at the original
    // deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A negative timeout would make poll() wait without limit; clamping to 0 turns a passed
    // deadline into one last look.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready > 0) {
      result.outcome = WaitResult::Outcome::Exited;
      break;
    }
    if (ready == 0) break;
    if (errno != EINTR) {
      ::close(fd);
      return wait_by_polling(pid, timeout);
    }
  }
  ::close(fd);
  return result;
}

}  // namespace posix

std::int64_t max_process_id() {
  return INT_MAX;
}

std::unique_ptr<Platform> make_system_platform() {
  return std::make_unique<PosixPlatform>();
}

}  // namespace launcher

#endif
