/*
 * Gives the tests real folders, files, environment variables and child processes. A test typically
 * builds an install tree inside a TempDir with add_version and write_file, lets the launcher run
 * on it, and reads the outcome back through log_messages or wait_for_stub_record. The two
 * functions that take a limit give an empty optional when it passes, so a hung child shows up as a
 * missing result. The Windows and POSIX branches differ in how they start and collect processes
 * but keep the same contract towards the caller.
 */
#include "launcher_test_support.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "command_line.h"
#include "harness.h"
#include "install_layout.h"
#include "native_string.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves the declaration of environ to the program; posix_spawn below needs it to hand our
// environment to the child.
extern char** environ;
#endif

namespace launcher_test {

TempDir::TempDir() {
  // The counter separates folders within one process, the process id separates test programs
  // running at once, and the random part avoids leftovers of an earlier process with the same id.
  static std::atomic<int> counter{0};
  std::random_device random;
  const std::string name = "pexo-launcher-test-" + std::to_string(current_pid()) + "-" +
                           std::to_string(counter++) + "-" + std::to_string(random() % 1000000);
  path_ = fs::temp_directory_path() / name;
  // canonical fails on a path that does not exist, so the folder has to be created before it is
  // resolved.
  fs::create_directories(path_);
  // Resolved so that comparisons with what the launcher computes hold.
  path_ = fs::canonical(path_);
}

TempDir::~TempDir() {
  // With an error code a failed removal, such as a file still in use on Windows, cannot throw out
  // of the destructor and end the program.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  // Binary mode stops Windows from turning line feeds into CR LF, so the bytes on disk are exactly
  // the given content.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A file that is missing or cannot be opened reads as empty text, the same as an empty file.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void add_version(const fs::path& root, const std::string& name, bool with_client) {
  const fs::path folder = root / launcher::layout::kVersionsFolderName / launcher::path_from_utf8(name);
  fs::create_directories(folder);
  if (with_client) write_file(folder / launcher::layout::kClientExecutableName, "client");
}

std::vector<std::string> log_lines(const fs::path& root) {
  const std::string content = read_file(root / launcher::layout::kLogFileName);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) {
      // The mark makes an unfinished last line differ from any expected message: "a\nb" gives "a"
      // and "b<no line feed>".
      lines.push_back(content.substr(start) + "<no line feed>");
      break;
    }
    lines.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool has_log_stamp(const std::string& line) {
  // [yyyy-MM-dd HH:mm:ss] message
  static const std::string shape = "[dddd-dd-dd dd:dd:dd] ";
  if (line.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? (line[i] < '0' || line[i] > '9') : line[i] != shape[i]) return false;
  }
  return line.find('\r') == std::string::npos;
}

std::vector<std::string> log_messages(const fs::path& root) {
  std::vector<std::string> messages;
  for (const std::string& line : log_lines(root)) {
    // 22 is the length of the shape in has_log_stamp; the two must change together.
    messages.push_back(has_log_stamp(line) ? line.substr(22) : line);
  }
  return messages;
}

std::int64_t current_pid() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return getpid();
#endif
}

void set_environment(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _wputenv_s(launcher::native_from_utf8(name).c_str(), launcher::native_from_utf8(value).c_str());
#else
  setenv(name.c_str(), value.c_str(), 1);
#endif
}

void unset_environment(const std::string& name) {
#ifdef _WIN32
  // _wputenv_s removes a variable when its new value is empty.
  _wputenv_s(launcher::native_from_utf8(name).c_str(), L"");
#else
  unsetenv(name.c_str());
#endif
}

std::optional<StubRecord> wait_for_stub_record(const fs::path& folder, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const fs::path path = folder / kStubRecordName;
  for (;;) {
    std::error_code ec;
    if (fs::exists(path, ec)) {
      // A file that does not decode yet counts as not there, so polling goes on. The deadline is
      // tested after the attempt, which gives even a zero limit one read.
      if (auto record = decode_stub_record(read_file(path))) return record;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void install_program(const fs::path& program, const fs::path& target) {
  fs::create_directories(target.parent_path());
  fs::copy_file(program, target, fs::copy_options::overwrite_existing);
#ifndef _WIN32
  fs::permissions(target, fs::perms::owner_all, fs::perm_options::add);
#endif
}

std::optional<int> run_and_wait(const fs::path& program, const std::vector<std::string>& arguments,
                                std::chrono::milliseconds limit) {
#ifdef _WIN32
  std::vector<std::wstring> wide;
  for (const auto& argument : arguments) wide.push_back(launcher::native_from_utf8(argument));
  std::wstring line = launcher::build_windows_command_line(program.native(), wide);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line buffer, hence the mutable line.data().
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    // Said out loud: a bare "got nothing" in a failed run tells nobody what went wrong.
    std::fprintf(stderr, "  run_and_wait: CreateProcessW failed, error %lu\n", GetLastError());
    return std::nullopt;
  }
  CloseHandle(info.hThread);
  std::optional<int> code;
  const DWORD waited = WaitForSingleObject(info.hProcess, static_cast<DWORD>(limit.count()));
  if (waited == WAIT_OBJECT_0) {
    DWORD exit_code = 0;
    GetExitCodeProcess(info.hProcess, &exit_code);
    code = static_cast<int>(exit_code);
  } else {
    std::fprintf(stderr, "  run_and_wait: wait ended with %lu (error %lu)\n", waited, GetLastError());
    // The code 99 does not reach the caller, because the optional stays empty on this path.
    TerminateProcess(info.hProcess, 99);
  }
  CloseHandle(info.hProcess);
  return code;
#else
  std::vector<std::string> owned{program.native()};
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers refer into the strings of owned, which therefore must not change until the spawn
  // is done.
  for (auto& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    return std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 while the child runs, which lets the loop watch the deadline.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      // A child ended by a signal has no exit code and gives nothing, as a timeout does.
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // The killed child still has to be collected, or it would stay as a zombie.
      waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
#endif
}

fs::path program_argument(std::size_t index) {
  const auto& arguments = harness::arguments();
  if (index >= arguments.size()) return {};
  return fs::absolute(launcher::path_from_utf8(arguments[index]));
}

// Blocks without a limit until the child ends, so call it for a child that is about to exit.
void reap_child(std::int64_t pid) {
#ifndef _WIN32
  int status = 0;
  waitpid(static_cast<pid_t>(pid), &status, 0);
#else
  (void)pid;
#endif
}

}  // namespace launcher_test
