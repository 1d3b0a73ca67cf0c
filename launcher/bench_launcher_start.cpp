// Time from starting the launcher (no wait asked) to the start of the client it picks, and to
// the launcher's own end. Run by hand: bench_launcher_start [runs]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "install_layout.h"
#include "launcher_test_support.h"

using namespace launcher_test;

namespace {

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) { return ms[static_cast<std::size_t>(q * (ms.size() - 1))]; };
  std::printf("%-28s min %.2f  median %.2f  p95 %.2f  max %.2f ms\n", what, ms.front(), at(0.5),
              at(0.95), ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  TempDir install;
  const fs::path launcher = install.path() / launcher::layout::kLauncherExecutableName;
  install_program(PEXO_LAUNCHER_PATH, launcher);
  for (const char* version : {"1.0.0.1", "1.0.0.2", "1.0.0.3"}) {
    install_program(PEXO_STUB_CLIENT_PATH,
                    install.path() / "versions" / version / launcher::layout::kClientExecutableName);
  }
  write_file(install.path() / "current.json", R"({"version":"1.0.0.3","updated_at":"2024-01-01T00:00:00.000"})");
  const fs::path folder = install.path() / "versions" / "1.0.0.3";

  std::vector<double> to_client;
  std::vector<double> to_exit;
  for (int i = 0; i < runs; ++i) {
    fs::remove(folder / kStubRecordName);
    const std::int64_t begin = now_ns();
    const auto code = run_and_wait(launcher, {"--some-client-flag"});
    const std::int64_t end = now_ns();
    const auto record = wait_for_stub_record(folder, std::chrono::seconds(10));
    if (!code || *code != 0 || !record) {
      std::fprintf(stderr, "run %d failed\n", i);
      return 1;
    }
    to_client.push_back((record->started_ns - begin) / 1e6);
    to_exit.push_back((end - begin) / 1e6);
  }
  // Baseline: the client started directly, so the launcher's own share can be read off.
  std::vector<double> direct;
  const fs::path client = folder / launcher::layout::kClientExecutableName;
  for (int i = 0; i < runs; ++i) {
    fs::remove(folder / kStubRecordName);
    const std::int64_t begin = now_ns();
    const auto code = run_and_wait(client, {"--some-client-flag"});
    const auto record = wait_for_stub_record(folder, std::chrono::seconds(10));
    if (!code || !record) {
      std::fprintf(stderr, "direct run %d failed\n", i);
      return 1;
    }
    direct.push_back((record->started_ns - begin) / 1e6);
  }
  std::printf("%d runs\n", runs);
  report("launcher start -> client", to_client);
  report("launcher start -> exit", to_exit);
  report("client started directly", direct);
  return 0;
}
