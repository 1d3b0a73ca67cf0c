#include <memory>
#include <vector>

#include "launcher.h"
#include "platform.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

// A GUI-subsystem program so that no console window appears; the arguments are read the way
// every Windows program reads them.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::vector<launcher::NativeString> arguments;
  int count = 0;
  if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) arguments.emplace_back(argv[i]);
    LocalFree(argv);
  }
#else
int main(int argc, char** argv) {
  std::vector<launcher::NativeString> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
#endif
  auto platform = launcher::make_system_platform();
  if (launcher::dialogs_logged_by_environment()) {
    platform = launcher::with_dialogs_logged(std::move(platform));
  }
  return launcher::run_launcher(*platform, arguments);
}
