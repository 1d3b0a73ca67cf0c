// Stands in for the client: records its arguments, working folder and standard handles next
// to its own executable, then optionally sleeps so that tests can wait for it.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "native_string.h"
#include "platform.h"
#include "stub_record.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// On Windows each handle must exist and be a character device, the type that NUL reports. On POSIX
// the device number of each descriptor is compared with that of /dev/null, so a terminal does not
// pass.
bool stdio_on_null_device() {
#ifdef _WIN32
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    if (GetFileType(handle) != FILE_TYPE_CHAR) return false;
  }
  return true;
#else
  struct stat null_device {};
  if (stat("/dev/null", &null_device) != 0) return false;
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat handle {};
    if (fstat(fd, &handle) != 0 || !S_ISCHR(handle.st_mode) || handle.st_rdev != null_device.st_rdev) {
      return false;
    }
  }
  return true;
#endif
}

// The exit code tells which step failed: 2 for finding the own path, 3 for writing the record, 4
// for renaming it.
int run(const std::vector<launcher::NativeString>& arguments) {
  launcher_test::StubRecord record;
  // Taken before any other work, so the time spent on recording does not shift the start.
  record.started_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
#ifdef _WIN32
  record.pid = GetCurrentProcessId();
#else
  record.pid = getpid();
#endif
  record.stdio_null = stdio_on_null_device();
  std::error_code ec;
  record.cwd = launcher::utf8_from_path(std::filesystem::current_path(ec));
  for (const auto& argument : arguments) record.arguments.push_back(launcher::utf8_from_native(argument));

  std::string error;
  const auto executable = launcher::make_system_platform()->executable_path(error);
  if (!executable) return 2;
  const auto folder = executable->parent_path();
  // Written under another name and then renamed, so a polling test does not find a half-written
  // record under the final name.
  const auto temporary = folder / "stub_record.tmp";
  {
    // The block closes the stream before the rename, which Windows would refuse for a file still
    // open here.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << launcher_test::encode_stub_record(record);
    if (!out) return 3;
  }
  std::filesystem::rename(temporary, folder / launcher_test::kStubRecordName, ec);
  if (ec) return 4;

  // The sleep comes after the record is published, so a test can read the pid while the process
  // still lives. atoi gives 0 for text that is no number, which means no sleep.
  if (const char* sleep = std::getenv(launcher_test::kStubSleepVariable)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(sleep)));
  }
  return 0;
}

}  // namespace

#ifdef _WIN32
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::vector<launcher::NativeString> arguments;
  int count = 0;
  if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
    // Index 0 is the program path, which the record leaves out.
    for (int i = 1; i < count; ++i) arguments.emplace_back(argv[i]);
    LocalFree(argv);
  }
  return run(arguments);
}
#else
// With an argc of 0 the range starts at argv itself and is empty, instead of starting past its own
// end.
int main(int argc, char** argv) {
  return run(std::vector<launcher::NativeString>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
#endif
