// The real operating-system layer: own path, waiting for a process, starting a program.
// Arguments: the launcher executable, the stub client executable.

#include <cstdlib>
#include <thread>

#include "harness.h"
#include "install_layout.h"
#include "launcher_test_support.h"
#include "platform.h"

#ifndef _WIN32
#include "platform_posix.h"
#endif

using launcher::WaitResult;
using namespace launcher_test;

namespace {

using Clock = std::chrono::steady_clock;

// A copy of the stub in its own folder, started through the platform layer (not waited for).
struct RunningStub {
  TempDir dir;
  launcher::StartResult start;
  explicit RunningStub(int sleep_ms) {
    // The program sits in bin while the working folder is dir itself. The stub's record is looked
    // for in bin, beside the program, not in the working folder.
    const fs::path stub = dir.path() / "bin" / launcher::layout::kClientExecutableName;
    install_program(program_argument(1), stub);
    set_environment(kStubSleepVariable, std::to_string(sleep_ms));
    start = launcher::make_system_platform()->start_process(stub, {}, dir.path());
    unset_environment(kStubSleepVariable);
  }
  // The body runs before the members are destroyed, so the child is reaped before dir goes away.
  // started also says whether this object still has a child to reap; a test that reaps by itself
  // must set it to false.
  ~RunningStub() {
    if (start.started) reap_child(start.pid);
  }
};

// An ended process may be reported either way, depending on whether its id could still be found
// when the wait began.
bool ended(WaitResult::Outcome outcome) {
  return outcome == WaitResult::Outcome::Exited || outcome == WaitResult::Outcome::NotRunning;
}

}  // namespace

TEST_CASE(executable_path_is_this_program) {
  std::string error;
  const auto path = launcher::make_system_platform()->executable_path(error);
  REQUIRE(path.has_value());
  CHECK(path->is_absolute());
  CHECK(fs::is_regular_file(*path));
  CHECK(path->filename().string().find("test_system_platform") != std::string::npos);
}

TEST_CASE(starts_a_program_with_arguments_and_working_folder) {
  REQUIRE(!program_argument(1).empty());
  TempDir dir;
  // The space in the folder name also puts one into the program path, which on Windows would split
  // an unquoted command line in the wrong place.
  const fs::path folder = dir.path() / "versions" / "1.0 with space";
  const fs::path stub = folder / launcher::layout::kClientExecutableName;
  install_program(program_argument(1), stub);
  // Windows passes one command line, so these values try its quoting rules: an empty argument
  // needs quotes to survive, and backslashes count double only before a quote. The text back, two
  // backslashes and a quote has to be written with five backslashes before the quote: four for the
  // pair, one for the quote.
  const std::vector<std::string> arguments = {"plain", "two words", "", "quote\"inside", "trailing\\",
                                              "back\\\\\"", "中文", "--wait-pid"};
  std::vector<launcher::NativeString> native;
  for (const auto& argument : arguments) native.push_back(launcher::native_from_utf8(argument));

  const auto started = launcher::make_system_platform()->start_process(stub, native, folder);
  REQUIRE(started.started);
  CHECK(started.pid > 0);
  const auto record = wait_for_stub_record(folder);
  // Reaping comes before the REQUIRE below, so a missing record does not end the test with the
  // child left behind.
  reap_child(started.pid);
  REQUIRE(record.has_value());
  CHECK_EQ(record->arguments, arguments);
  CHECK_EQ(fs::path(launcher::path_from_utf8(record->cwd)), folder);
  CHECK_EQ(record->pid, started.pid);
  CHECK(record->stdio_null);
}

TEST_CASE(start_of_a_missing_program_fails_with_a_text) {
  TempDir dir;
  const auto started = launcher::make_system_platform()->start_process(
      dir.path() / "nothing" / launcher::layout::kClientExecutableName, {}, dir.path());
  // The working folder exists and only the program's own folder does not, so the failure comes
  // from the program path.
  CHECK(!started.started);
  CHECK(!started.error.empty());
}

TEST_CASE(start_of_a_file_that_is_not_a_program_fails) {
  TempDir dir;
  const fs::path fake = dir.path() / launcher::layout::kClientExecutableName;
  write_file(fake, "not a program");
#ifndef _WIN32
  // With the execute bit set, exec gets as far as the content and refuses it. A start through
  // execvp would instead hand such a file to the shell and seem to succeed.
  fs::permissions(fake, fs::perms::owner_all, fs::perm_options::add);
#endif
  const auto started = launcher::make_system_platform()->start_process(fake, {}, dir.path());
  // Should the start succeed against expectation, the child is still collected before the checks
  // report it.
  if (started.started) reap_child(started.pid);
  CHECK(!started.started);
  CHECK(!started.error.empty());
}

TEST_CASE(waits_for_a_process_that_ends_after_a_second) {
  RunningStub stub(1000);
  REQUIRE(stub.start.started);
  const auto begin = Clock::now();
  const auto result = launcher::make_system_platform()->wait_for_process_exit(stub.start.pid,
                                                                              std::chrono::seconds(20));
  const auto waited = Clock::now() - begin;
  CHECK(result.outcome == WaitResult::Outcome::Exited);
  // The clock starts after the stub does, so the measured wait can be shorter than the stub's 1000
  // ms; half of that still proves that the call blocked.
  CHECK(waited >= std::chrono::milliseconds(500));
}

TEST_CASE(wait_gives_up_after_the_time_out) {
  RunningStub stub(1000);
  REQUIRE(stub.start.started);
  // The limit of 100 ms lies far inside the stub's 1000 ms, so the process is still alive when the
  // wait gives up.
  const auto result = launcher::make_system_platform()->wait_for_process_exit(stub.start.pid,
                                                                              std::chrono::milliseconds(100));
  CHECK(result.outcome == WaitResult::Outcome::TimedOut);
}

TEST_CASE(wait_for_a_process_that_has_ended_returns_at_once) {
  RunningStub stub(0);
  REQUIRE(stub.start.started);
  auto platform = launcher::make_system_platform();
  // Let it end (its record appears just before), then reap it so its id is free.
  REQUIRE(wait_for_stub_record(stub.dir.path() / "bin").has_value());
  // The first wait meets a child that is ending or ended but not yet reaped; the second, after the
  // reap, meets an id that no longer belongs to it.
  CHECK(ended(platform->wait_for_process_exit(stub.start.pid, std::chrono::seconds(20)).outcome));
  reap_child(stub.start.pid);
  // Keeps the destructor from reaping the same id again, which the system may have given to
  // another process by then.
  stub.start.started = false;
  const auto begin = Clock::now();
  CHECK(ended(platform->wait_for_process_exit(stub.start.pid, std::chrono::seconds(20)).outcome));
  // Five seconds is well below the 20-second limit, so a wait that ran to its time-out would fail
  // here.
  CHECK(Clock::now() - begin < std::chrono::seconds(5));
}

#ifndef _WIN32
// Calls the polling function directly, so it is covered however the platform object waits. The
// stub is not reaped until the test ends, and signal 0 still succeeds on a zombie, so polling
// needs more than that probe to see the end.
TEST_CASE(polling_wait_also_sees_the_end) {
  RunningStub stub(1000);
  REQUIRE(stub.start.started);
  const auto begin = Clock::now();
  const auto result = launcher::posix::wait_by_polling(stub.start.pid, std::chrono::seconds(20));
  CHECK(result.outcome == WaitResult::Outcome::Exited);
  CHECK(Clock::now() - begin >= std::chrono::milliseconds(500));
}

TEST_CASE(polling_wait_gives_up_after_the_time_out) {
  RunningStub stub(1000);
  REQUIRE(stub.start.started);
  CHECK(launcher::posix::wait_by_polling(stub.start.pid, std::chrono::milliseconds(100)).outcome ==
        WaitResult::Outcome::TimedOut);
}

TEST_CASE(error_without_a_desktop_goes_to_standard_error_and_returns) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // The values are copied because unsetting a variable may invalidate the pointer getenv returned.
  // Afterwards the pointers serve only as a sign of whether the variable was set.
  const std::string saved_display = display ? display : "";
  const std::string saved_wayland = wayland ? wayland : "";
  unset_environment("DISPLAY");
  unset_environment("WAYLAND_DISPLAY");
  const auto begin = Clock::now();
  launcher::make_system_platform()->show_error("未找到可用的应用版本 (expected in this test)");
  // A dialog waiting for a click would hold the call; the bound shows that show_error comes back
  // without one.
  CHECK(Clock::now() - begin < std::chrono::seconds(5));
  // Restoring depends on the pointer and not on the text, so a variable that was set but empty
  // becomes empty again and an unset one stays unset.
  if (display) set_environment("DISPLAY", saved_display);
  if (wayland) set_environment("WAYLAND_DISPLAY", saved_wayland);
}
#endif
