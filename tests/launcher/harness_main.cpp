// The entry point of every launcher test program.

#include "harness.h"
#include "native_string.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

int main() {
  // Arguments as UTF-8 whatever the console code page is.
  std::vector<std::string> arguments;
  int count = 0;
  if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) arguments.push_back(launcher::utf8_from_native(argv[i]));
    LocalFree(argv);
  }
  return harness::run_all(arguments);
}
#else
int main(int argc, char** argv) {
  return harness::run_all(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
#endif
