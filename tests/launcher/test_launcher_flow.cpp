// The launcher's sequence against a fake operating system and a real install folder.

#include "harness.h"
#include "install_layout.h"
#include "launcher.h"
#include "launcher_log.h"
#include "launcher_test_support.h"

using launcher::NativeString;
using launcher::WaitResult;
using namespace launcher_test;

namespace {

// Takes the place of the operating system: each wait, start and dialog is recorded, and the
// prepared result is returned without touching a real process. A test sets the results before the
// run and looks at the lists afterwards. The defaults describe a run that works, with 4242 as the
// pid that the expected log lines contain. executable is empty until Install fills it in.
struct FakePlatform final : launcher::Platform {
  std::optional<fs::path> executable;
  std::string executable_error = "no path";
  WaitResult wait_result{WaitResult::Outcome::Exited, {}};
  launcher::StartResult start_result{true, 4242, {}};

  struct Wait {
    std::int64_t pid;
    std::chrono::milliseconds timeout;
  };
  struct Start {
    fs::path exe;
    std::vector<NativeString> arguments;
    fs::path working_folder;
  };
  std::vector<Wait> waits;
  std::vector<Start> starts;
  std::vector<std::string> dialogs;

  std::optional<fs::path> executable_path(std::string& error) override {
    // The error is written just when there is no path, so a launcher that looked at the text
    // instead of the result would be noticed.
    if (!executable) error = executable_error;
    return executable;
  }
  WaitResult wait_for_process_exit(std::int64_t pid, std::chrono::milliseconds timeout) override {
    waits.push_back({pid, timeout});
    return wait_result;
  }
  launcher::StartResult start_process(const fs::path& exe, const std::vector<NativeString>& arguments,
                                      const fs::path& working_folder) override {
    starts.push_back({exe, arguments, working_folder});
    return start_result;
  }
  // Collected instead of shown, since a real message box would hold up the test run.
  void show_error(const std::string& text) override { dialogs.push_back(text); }
};

std::vector<NativeString> native(const std::vector<std::string>& values) {
  std::vector<NativeString> out;
  for (const auto& value : values) out.push_back(launcher::native_from_utf8(value));
  return out;
}

// A temporary install root together with a platform that claims the launcher's executable lies in
// it. The launcher works out the root from that path, so nothing else has to tell it where to
// look. The executable itself is not created, because just its path is used. The folder goes away
// together with the object.
struct Install {
  TempDir dir;
  FakePlatform platform;
  Install() { platform.executable = dir.path() / launcher::layout::kLauncherExecutableName; }
  const fs::path& root() const { return dir.path(); }
  // Runs the whole launcher sequence inside the test process. The arguments are UTF-8 and leave
  // out the program path.
  int run(const std::vector<std::string>& arguments = {}) {
    return launcher::run_launcher(platform, native(arguments));
  }
  // Put together here and not taken from the launcher's own lookup, so a mistake in that lookup
  // shows as a difference.
  fs::path client(const std::string& version) const {
    return root() / "versions" / version / launcher::layout::kClientExecutableName;
  }
  std::string client_text(const std::string& version) const {
    return launcher::utf8_from_path(client(version));
  }
};

// Dialog texts are Chinese while log lines are English, so the two are compared with different
// strings.
const std::string kNoVersion = "未找到可用的应用版本";

}  // namespace

// The plain successful run with its complete log, in order. The first line shows the arguments as
// they came in, whereas the client receives just "x" because the option and its value are taken
// out. The old process gets 15000 ms to exit, and the client's working folder is its own version
// folder, not the install root.
TEST_CASE(waits_for_the_pid_and_passes_the_other_arguments) {
  Install install;
  add_version(install.root(), "1.0.0.1");
  CHECK_EQ(install.run({"--wait-pid", "4321", "x"}), launcher::kExitStarted);
  REQUIRE(install.platform.waits.size() == 1);
  CHECK_EQ(install.platform.waits[0].pid, std::int64_t{4321});
  CHECK_EQ(install.platform.waits[0].timeout.count(), std::int64_t{15000});
  REQUIRE(install.platform.starts.size() == 1);
  CHECK(install.platform.starts[0].arguments == native({"x"}));
  CHECK_EQ(install.platform.starts[0].exe, install.client("1.0.0.1"));
  CHECK_EQ(install.platform.starts[0].working_folder, install.client("1.0.0.1").parent_path());
  CHECK(install.platform.dialogs.empty());
  CHECK_EQ(log_messages(install.root()),
           (std::vector<std::string>{
               "Launcher started, args: --wait-pid 4321 x",
               "Waiting for old process (PID 4321) to exit...",
               "Old process exited, proceeding",
               "Target version: 1.0.0.1",
               "Starting: " + install.client_text("1.0.0.1"),
               "App started with PID: 4242",
           }));
}

// Values that cannot be a process id lead to no wait at all, yet the option and its value are
// still kept from the client. 99999999999 fits into 64 bits, so the parser returns it as a number;
// it is above 4294967295, the largest 32-bit value, and has to be refused after parsing.
TEST_CASE(argument_cases_without_a_wait) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> client;
  };
  const Case cases[] = {
      {"value not a number", {"--wait-pid", "abc", "x"}, {"x"}},
      {"lone option", {"--wait-pid"}, {}},
      {"zero", {"--wait-pid", "0"}, {}},
      {"negative", {"--wait-pid", "-7", "y"}, {"y"}},
      {"beyond any process id", {"--wait-pid", "99999999999"}, {}},
      {"no arguments", {}, {}},
  };
  for (const Case& c : cases) {
    ROW(c.name);
    Install install;
    add_version(install.root(), "1.0.0.1");
    CHECK_EQ(install.run(c.arguments), launcher::kExitStarted);
    CHECK(install.platform.waits.empty());
    REQUIRE(install.platform.starts.size() == 1);
    CHECK(install.platform.starts[0].arguments == native(c.client));
    const auto messages = log_messages(install.root());
    // The four lines are the start, the target version, the path being started and the new pid. A
    // wait would have put further lines before the target.
    REQUIRE(messages.size() == 4);
    CHECK_EQ(messages[1], std::string("Target version: 1.0.0.1"));
  }
}

// The pairs may stand anywhere between client arguments, which keep their order. The first pid is
// replaced before any waiting begins, so it must not show up in the list of waits.
TEST_CASE(two_pairs_wait_for_the_second_pid_only) {
  Install install;
  add_version(install.root(), "1.0.0.1");
  install.run({"--wait-pid", "100", "a", "--wait-pid", "200", "b"});
  REQUIRE(install.platform.waits.size() == 1);
  CHECK_EQ(install.platform.waits[0].pid, std::int64_t{200});
  REQUIRE(install.platform.starts.size() == 1);
  CHECK(install.platform.starts[0].arguments == native({"a", "b"}));
}

// Waiting is a courtesy to the old process and not a condition: the client is started after a
// timeout and also when waiting is impossible. Those two outcomes add a line with the reason, and
// the proceeding line follows in each case.
TEST_CASE(every_wait_outcome_ends_with_the_proceeding_line) {
  struct Case {
    WaitResult result;
    std::vector<std::string> lines;  // between the waiting line and the target version
  };
  const Case cases[] = {
      {{WaitResult::Outcome::Exited, {}}, {"Old process exited, proceeding"}},
      {{WaitResult::Outcome::NotRunning, {}}, {"Old process exited, proceeding"}},
      {{WaitResult::Outcome::TimedOut, {}},
       {"Old process (PID 77) still running after 15000 ms", "Old process exited, proceeding"}},
      {{WaitResult::Outcome::Unavailable, "Access is denied."},
       {"Cannot wait for old process (PID 77): Access is denied.", "Old process exited, proceeding"}},
  };
  for (const Case& c : cases) {
    ROW(c.lines.front());
    Install install;
    add_version(install.root(), "1.0.0.1");
    install.platform.wait_result = c.result;
    CHECK_EQ(install.run({"--wait-pid", "77"}), launcher::kExitStarted);
    const auto messages = log_messages(install.root());
    // Five lines surround the outcome: two before it and three after it. With the two lines of a
    // timeout that makes 7, and the target version stands at index 2 + 2 = 4.
    REQUIRE(messages.size() == 5 + c.lines.size());
    CHECK_EQ(messages[1], std::string("Waiting for old process (PID 77) to exit..."));
    CHECK(std::vector<std::string>(messages.begin() + 2, messages.begin() + 2 + c.lines.size()) == c.lines);
    CHECK_EQ(messages[2 + c.lines.size()], std::string("Target version: 1.0.0.1"));
    CHECK_EQ(install.platform.starts.size(), std::size_t{1});
  }
}

// The file decides even though a higher version is installed, so an older version can be kept in
// use on purpose.
TEST_CASE(current_json_wins_over_a_newer_folder) {
  Install install;
  add_version(install.root(), "1.0.3.7");
  add_version(install.root(), "1.0.4.1");
  write_file(install.root() / "current.json", R"({"version":"1.0.3.7","updated_at":"2024-01-01T00:00:00.000"})");
  install.run();
  REQUIRE(install.platform.starts.size() == 1);
  CHECK_EQ(install.platform.starts[0].exe, install.client("1.0.3.7"));
}

// Such a file is treated as if it were not there: the newest version starts and the log has no
// line about falling back. That sets these cases apart from a usable name whose folder is missing,
// which is logged.
TEST_CASE(current_json_that_names_no_usable_version_starts_the_newest) {
  struct Case {
    const char* name;
    const char* json;
  };
  const Case cases[] = {
      {"version is a number", R"({"version":1})"},
      {"updated_at is a number", R"({"version":"1.0.3.7","updated_at":1})"},
      {"invalid JSON", R"({"version":)"},
      {"parent escape", R"({"version":"..\\x"})"},
      {"parent escape with slash", R"({"version":"../1.0.3.7"})"},
      {"empty version", R"({"version":""})"},
  };
  for (const Case& c : cases) {
    ROW(c.name);
    Install install;
    add_version(install.root(), "1.0.3.7");
    add_version(install.root(), "1.0.4.1");
    // Something that an escape would reach if it were followed.
    write_file(install.root() / "x" / launcher::layout::kClientExecutableName, "elsewhere");
    // In the raw strings two backslashes are the JSON escape for one, so that row names "..\x".
    write_file(install.root() / "current.json", c.json);
    CHECK_EQ(install.run(), launcher::kExitStarted);
    REQUIRE(install.platform.starts.size() == 1);
    CHECK_EQ(install.platform.starts[0].exe, install.client("1.0.4.1"));
    const auto messages = log_messages(install.root());
    REQUIRE(messages.size() == 4);
    CHECK_EQ(messages[1], std::string("Target version: 1.0.4.1"));
  }
}

// Here the name is well formed, so it is logged as the target first. The full path that was tried
// comes next, which tells a reader of the log why a different version was started in the end.
TEST_CASE(missing_named_folder_falls_back_to_the_newest) {
  Install install;
  add_version(install.root(), "1.0.0.1");
  add_version(install.root(), "1.0.0.2");
  write_file(install.root() / "current.json", R"({"version":"2.0.0.0"})");
  CHECK_EQ(install.run(), launcher::kExitStarted);
  REQUIRE(install.platform.starts.size() == 1);
  CHECK_EQ(install.platform.starts[0].exe, install.client("1.0.0.2"));
  CHECK_EQ(log_messages(install.root()),
           (std::vector<std::string>{
               "Launcher started, args: ",
               "Target version: 2.0.0.0",
               "Version exe not found: " + install.client_text("2.0.0.0") + ", falling back to latest",
               "Starting: " + install.client_text("1.0.0.2"),
               "App started with PID: 4242",
           }));
}

TEST_CASE(only_a_missing_file_counts_as_a_missing_client) {
  Install install;
  add_version(install.root(), "1.0.0.1");
  add_version(install.root(), "1.0.0.2", false);
  // Something that is not a file where the client belongs: its start says what is wrong.
  fs::create_directories(install.client("1.0.0.2"));
  write_file(install.root() / "current.json", R"({"version":"1.0.0.2"})");
  // The fake starts nothing itself and would report success for a folder, so the refusal has to be
  // prepared.
  install.platform.start_result = {false, 0, "Access is denied."};
  CHECK_EQ(install.run(), launcher::kExitFailed);
  REQUIRE(install.platform.starts.size() == 1);
  CHECK_EQ(install.platform.starts[0].exe, install.client("1.0.0.2"));
  CHECK_EQ(log_messages(install.root()),
           (std::vector<std::string>{
               "Launcher started, args: ",
               "Target version: 1.0.0.2",
               "Starting: " + install.client_text("1.0.0.2"),
               "ERROR starting app: Access is denied.",
           }));
}

// The search for a fallback comes back empty because the named folder is the only one and has no
// client. The dialog is the same as when nothing is installed, but the log ends with the fallback
// message, so the two situations can be told apart there.
TEST_CASE(named_folder_without_a_client_and_no_other_is_fatal) {
  Install install;
  add_version(install.root(), "1.0.0.1", false);
  write_file(install.root() / "current.json", R"({"version":"1.0.0.1"})");
  CHECK_EQ(install.run(), launcher::kExitFailed);
  CHECK(install.platform.starts.empty());
  CHECK_EQ(install.platform.dialogs, std::vector<std::string>{kNoVersion});
  const auto messages = log_messages(install.root());
  REQUIRE(messages.size() == 4);
  CHECK_EQ(messages[2], "Version exe not found: " + install.client_text("1.0.0.1") + ", falling back to latest");
  CHECK_EQ(messages[3], std::string("ERROR: no fallback version found"));
}

TEST_CASE(newest_folder_without_a_client_is_passed_over) {
  Install install;
  add_version(install.root(), "1.0.0.1");
  add_version(install.root(), "1.0.0.9", false);
  CHECK_EQ(install.run(), launcher::kExitStarted);
  REQUIRE(install.platform.starts.size() == 1);
  CHECK_EQ(install.platform.starts[0].exe, install.client("1.0.0.1"));
}

// No version can be chosen, so the log goes from the start line straight to the error, with no
// target line between. A plain file inside versions does not count as a version, even if its name
// looks like one.
TEST_CASE(no_installed_version_is_fatal) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*prepare)(const fs::path&);
  };
  const Case cases[] = {
      {"no versions folder", [](const fs::path&) {}},
      {"only a file in versions", [](const fs::path& root) { write_file(root / "versions" / "1.0", "x"); }},
      {"only a folder without a client", [](const fs::path& root) { add_version(root, "1.0", false); }},
  };
  for (const Case& c : cases) {
    ROW(c.name);
    // Each row prepares its own root, so the file or folder made for one row is gone before the
    // next.
    Install install;
    c.prepare(install.root());
    CHECK_EQ(install.run({"a"}), launcher::kExitFailed);
    CHECK(install.platform.starts.empty());
    CHECK_EQ(install.platform.dialogs, std::vector<std::string>{kNoVersion});
    CHECK_EQ(log_messages(install.root()),
             (std::vector<std::string>{"Launcher started, args: a", "ERROR: no available version found"}));
  }
}

// The reason given by the platform must reach both the user and the log, each with its own wording
// in front. It has to be the last log line, which also shows that no started line follows a failed
// start.
TEST_CASE(failed_start_is_logged_and_shown) {
  Install install;
  add_version(install.root(), "1.0.0.1");
  install.platform.start_result = {false, 0, "Bad exe format"};
  CHECK_EQ(install.run(), launcher::kExitFailed);
  CHECK_EQ(install.platform.dialogs, std::vector<std::string>{"启动应用失败: Bad exe format"});
  const auto messages = log_messages(install.root());
  REQUIRE(!messages.empty());
  CHECK_EQ(messages.back(), std::string("ERROR starting app: Bad exe format"));
}

// Without its own path the launcher does not know the install root, so it has neither a place for
// the log nor a folder to search. The dialog is then the one way to report the problem.
TEST_CASE(missing_own_path_is_shown_and_nothing_is_logged) {
  Install install;
  add_version(install.root(), "1.0.0.1");
  // Takes back the path that the Install constructor has set, while the version on disk stays.
  // Nothing may be started from it all the same.
  install.platform.executable.reset();
  install.platform.executable_error = "The system cannot find the file specified.";
  CHECK_EQ(install.run(), launcher::kExitFailed);
  CHECK_EQ(install.platform.dialogs,
           std::vector<std::string>{"无法获取程序路径: The system cannot find the file specified."});
  CHECK(install.platform.starts.empty());
  CHECK(!fs::exists(install.root() / "launcher.log"));
}

// Logging is an aid and must not decide whether the client runs. A folder under the log's name
// makes opening fail for any user, whereas removed write permission would not stop an
// administrator on POSIX.
TEST_CASE(unwritable_log_does_not_stop_the_start) {
  Install install;
  add_version(install.root(), "1.0.0.1");
  fs::create_directories(install.root() / "launcher.log");  // cannot be opened as a file
  CHECK_EQ(install.run(), launcher::kExitStarted);
  CHECK_EQ(install.platform.starts.size(), std::size_t{1});
}

// The six lines are those of a run with a wait that ends at once. The last argument holds a blank
// and non-ASCII text, which must appear in the log unchanged as UTF-8.
TEST_CASE(log_lines_have_the_stamp_format) {
  Install install;
  add_version(install.root(), "1.0.0.1");
  install.run({"--wait-pid", "5", "中文 参数"});
  const auto lines = log_lines(install.root());
  REQUIRE(lines.size() == 6);
  for (const auto& line : lines) {
    ROW(line);
    CHECK(has_log_stamp(line));
  }
  CHECK_EQ(log_messages(install.root())[0], std::string("Launcher started, args: --wait-pid 5 中文 参数"));
  // Read again as raw bytes, because log_lines has already cut off the line feeds that are checked
  // here.
  const std::string content = read_file(install.root() / "launcher.log");
  CHECK(content.find('\r') == std::string::npos);
  CHECK(!content.empty() && content.back() == '\n');
}

// Uses a fixed time so that the result can be compared exactly. The single digits of month, day,
// hour, minute and second show that each is filled up to two places.
TEST_CASE(log_line_formatting) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so these values stand for January 2024.
  t.tm_year = 2024 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 8;
  t.tm_sec = 9;
  CHECK_EQ(launcher::format_log_line(t, "hello"), std::string("[2024-01-05 07:08:09] hello\n"));
  t.tm_hour = 23;
  CHECK_EQ(launcher::format_log_line(t, ""), std::string("[2024-01-05 23:08:09] \n"));
  // A line break in an argument cannot forge a second entry.
  CHECK_EQ(launcher::format_log_line(t, "a\nb\r"), std::string("[2024-01-05 23:08:09] a\\nb\\r\n"));
}

// Opening the log must keep earlier entries and add the new one after them. The old entry ends in
// a line feed, so the new one starts on its own line. log_messages takes off the stamps, which
// leaves the current time out of the comparison.
TEST_CASE(log_appends_to_an_existing_file) {
  TempDir root;
  write_file(root.path() / "launcher.log", "[2020-01-01 00:00:00] old\n");
  launcher::log_to_file(root.path(), "new");
  const auto messages = log_messages(root.path());
  CHECK_EQ(messages, (std::vector<std::string>{"old", "new"}));
}
