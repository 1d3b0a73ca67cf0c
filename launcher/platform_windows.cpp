/*
 * Gives the launcher the same Platform services on Windows, through Win32 calls. Waiting opens the
 * process by id and blocks on its handle; starting builds one command line and ties the child's
 * standard streams to the null device. A failed call is turned into readable text by
 * system_error_text(), which takes the code from GetLastError() before another call can replace
 * it. Handle closes what it owns on every return path.
 */
#ifdef _WIN32

#include <windows.h>

#include <string>

#include "command_line.h"
#include "platform.h"

namespace launcher {

namespace {

std::string utf8_from_wide(const std::wstring& text) {
  return utf8_from_native(NativeString(text));
}

// The system's text for an error code, without the trailing line break.
std::string system_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, which is
  // why a pointer to the pointer is passed under a cast. IGNORE_INSERTS leaves placeholders such
  // as %1 alone, as no arguments are supplied for them.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (length > 0 && buffer) text.assign(buffer, length);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) return "error " + std::to_string(code);
  return utf8_from_wide(text);
}

// Sole owner of a Win32 handle, not copyable so that it is closed once. Both null and
// INVALID_HANDLE_VALUE mean "none", because OpenProcess fails with the first and CreateFileW with
// the second.
class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() {
    if (handle_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

class WindowsPlatform final : public Platform {
 public:
  std::optional<std::filesystem::path> executable_path(std::string& error) override {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (length == 0) {
        error = system_error_text(GetLastError());
        return std::nullopt;
      }
      // A path that does not fit is cut and the returned length equals the buffer size, so only a
      // smaller length proves the path complete. Otherwise the buffer doubles from 260 to 520 and
      // so on, until a try with at least 32768 characters has failed too.
      if (length < buffer.size()) {
        buffer.resize(length);
        return std::filesystem::path(buffer);
      }
      if (buffer.size() >= 32768) {
        error = system_error_text(ERROR_INSUFFICIENT_BUFFER);
        return std::nullopt;
      }
      buffer.resize(buffer.size() * 2);
    }
  }

  WaitResult wait_for_process_exit(std::int64_t pid, std::chrono::milliseconds timeout) override {
    if (pid <= 0 || pid > max_process_id()) return {WaitResult::Outcome::NotRunning, {}};
    Handle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    if (!process) {
      const DWORD error = GetLastError();
      // An id that names no process is refused as an invalid parameter.
      if (error == ERROR_INVALID_PARAMETER) return {WaitResult::Outcome::NotRunning, {}};
      return {WaitResult::Outcome::Unavailable, system_error_text(error)};
    }
    // A negative count cast to DWORD becomes huge, and -1 would even be INFINITE; 0 makes it an
    // immediate check.
    const auto ms = timeout.count() < 0 ? 0 : timeout.count();
    const DWORD waited = WaitForSingleObject(process.get(), static_cast<DWORD>(ms));
    if (waited == WAIT_OBJECT_0) return {WaitResult::Outcome::Exited, {}};
    if (waited == WAIT_TIMEOUT) return {WaitResult::Outcome::TimedOut, {}};
    return {WaitResult::Outcome::Unavailable, system_error_text(GetLastError())};
  }

  StartResult start_process(const std::filesystem::path& exe,
                            const std::vector<NativeString>& arguments,
                            const std::filesystem::path& working_folder) override {
    StartResult result;
    // The TRUE makes the null device handle inheritable; without it the child could not use the
    // handle as its standard streams.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!null_device) {
      result.error = system_error_text(GetLastError());
      return result;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_device.get();
    startup.hStdOutput = null_device.get();
    startup.hStdError = null_device.get();

    // Kept in a writable string because CreateProcessW may modify the command line buffer it is
    // given.
    std::wstring command_line = build_windows_command_line(exe.native(), arguments);
    PROCESS_INFORMATION info{};
    // Only the null device is inheritable here; the launcher holds no other inheritable handle.
    const BOOL created = CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                       0, nullptr, working_folder.c_str(),
                                       &startup, &info);
    if (!created) {
      result.error = system_error_text(GetLastError());
      return result;
    }
    // Closing these handles does not end the process; it only gives up the launcher's hold on it.
    // The id is kept for the caller.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    result.started = true;
    result.pid = info.dwProcessId;
    return result;
  }

  void show_error(const std::string& text) override {
    const NativeString wide = native_from_utf8(text);
    MessageBoxW(nullptr, wide.c_str(), L"pexo", MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
  }
};

}  // namespace

// Process ids are DWORDs, so the whole unsigned 32-bit range is accepted.
std::int64_t max_process_id() {
  return 0xFFFFFFFFll;
}

std::unique_ptr<Platform> make_system_platform() {
  return std::make_unique<WindowsPlatform>();
}

}  // namespace launcher

#endif
