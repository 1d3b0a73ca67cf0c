// The real launcher program in a temporary install folder, starting the stub client.
// Arguments: the launcher executable, the stub client executable.

#include "harness.h"
#include "install_layout.h"
#include "launcher.h"
#include "launcher_test_support.h"
#include "platform.h"

using namespace launcher_test;

namespace {

// The launcher file is a copy inside the temporary folder, so each test gets an install root of
// its own. dir must stay declared above launcher: members are built in declaration order, and the
// path of launcher is taken from dir.
struct RealInstall {
  TempDir dir;
  fs::path launcher;
  // A name before :: is looked up without regard to data members, so launcher::layout still means
  // the namespace although a member is also called launcher.
  RealInstall() : launcher(dir.path() / launcher::layout::kLauncherExecutableName) {
    install_program(program_argument(0), launcher);
    set_environment(launcher::kDialogToLogVariable, "1");
  }
  // The variable belongs to the whole test process, so it is cleared here to keep it from reaching
  // later tests.
  ~RealInstall() { unset_environment(launcher::kDialogToLogVariable); }
  const fs::path& root() const { return dir.path(); }
  fs::path folder(const std::string& version) const { return root() / "versions" / version; }
  void add_client(const std::string& version) const {
    install_program(program_argument(1), folder(version) / launcher::layout::kClientExecutableName);
  }
};

}  // namespace

TEST_CASE(launcher_waits_then_starts_the_current_version) {
  REQUIRE(!program_argument(1).empty());
  RealInstall install;
  install.add_client("1.0.3.7");
  install.add_client("1.0.4.1");
  write_file(install.root() / "current.json", R"({"version":"1.0.3.7","updated_at":"2024-05-01T10:00:00.000"})");

  // The old client: a stub that lives for a second.
  TempDir old_dir;
  const fs::path old_stub = old_dir.path() / launcher::layout::kClientExecutableName;
  install_program(program_argument(1), old_stub);
  // The old stub receives the variable when it starts. Clearing it straight afterwards keeps the
  // one-second sleep out of the launcher run below.
  set_environment(kStubSleepVariable, "1000");
  const auto old = launcher::make_system_platform()->start_process(old_stub, {}, old_dir.path());
  unset_environment(kStubSleepVariable);
  REQUIRE(old.started);

  const auto exit_code = run_and_wait(install.launcher, {"--wait-pid", std::to_string(old.pid), "a", "b c"});
  // On POSIX an ended child stays a zombie until its parent reaps it. The reap comes after the
  // launcher has returned, so the launcher must count a zombie as exited.
  reap_child(old.pid);
  CHECK_EQ(exit_code, std::optional<int>(0));

  const auto record = wait_for_stub_record(install.folder("1.0.3.7"));
  REQUIRE(record.has_value());
  CHECK_EQ(record->arguments, (std::vector<std::string>{"a", "b c"}));
  CHECK_EQ(fs::path(launcher::path_from_utf8(record->cwd)), install.folder("1.0.3.7"));
  CHECK(record->stdio_null);
  CHECK(!fs::exists(install.folder("1.0.4.1") / kStubRecordName));

  const auto messages = log_messages(install.root());
  REQUIRE(messages.size() == 6);
  // The log joins the arguments with single spaces, so "b c" loses its boundary here; the stub's
  // record above is what proves it arrived as one argument.
  CHECK_EQ(messages[0], "Launcher started, args: --wait-pid " + std::to_string(old.pid) + " a b c");
  CHECK_EQ(messages[1], "Waiting for old process (PID " + std::to_string(old.pid) + ") to exit...");
  CHECK_EQ(messages[2], std::string("Old process exited, proceeding"));
  CHECK_EQ(messages[3], std::string("Target version: 1.0.3.7"));
  const fs::path client = install.folder("1.0.3.7") / launcher::layout::kClientExecutableName;
  CHECK_EQ(messages[4], "Starting: " + launcher::utf8_from_path(client));
  CHECK_EQ(messages[5], "App started with PID: " + std::to_string(record->pid));
  for (const auto& line : log_lines(install.root())) CHECK(has_log_stamp(line));
}

TEST_CASE(launcher_without_any_version_reports_and_fails) {
  RealInstall install;
  const auto exit_code = run_and_wait(install.launcher, {});
  CHECK_EQ(exit_code, std::optional<int>(launcher::kExitFailed));
  CHECK_EQ(log_messages(install.root()),
           (std::vector<std::string>{"Launcher started, args: ", "ERROR: no available version found",
                                     "Message box: 未找到可用的应用版本"}));
}

TEST_CASE(launcher_reports_a_client_that_cannot_start) {
  RealInstall install;
  write_file(install.folder("2.0") / launcher::layout::kClientExecutableName, "not a program");
#ifndef _WIN32
  // The literal has to match the client's file name, because fs::permissions throws for a path
  // that does not exist. With the execute bit set, the start fails on the content and not on a
  // missing permission.
  fs::permissions(install.folder("2.0") / "pexo", fs::perms::owner_all, fs::perm_options::add);
#endif
  const auto exit_code = run_and_wait(install.launcher, {});
  CHECK_EQ(exit_code, std::optional<int>(launcher::kExitFailed));
  const auto messages = log_messages(install.root());
  // Without --wait-pid the two waiting lines drop out, so three lines precede the error at index 3
  // and the dialog text at index 4.
  REQUIRE(messages.size() == 5);
  CHECK(messages[3].rfind("ERROR starting app: ", 0) == 0);
  CHECK(messages[4].rfind("Message box: 启动应用失败: ", 0) == 0);
  CHECK(messages[3].size() > std::string("ERROR starting app: ").size());
}
