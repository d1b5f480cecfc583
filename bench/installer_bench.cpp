// The whole installation and removal of the package, as a person runs them: `winhost msiexec /i
// installer/package.json /qn` (DepCheck, PreInstall, the files, PostInstall with its two service creations
// and starts, wexford) and `winhost msiexec /x` on a fresh sample host with the processor simulator
// serving, the platform clock at x100. Each iteration is one msiexec run on a host of its own (the host,
// the simulator and the stop of the started services are outside the timed part; manual time).
//
// The fixed waits the actions are specified with take their share at x100: PostInstall waits 5000 ms
// after each of its two service creations (0.1 s real together), PostUninstall 6000 ms after each tree
// deletion round (60 ms real each).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "outside/xmc/process.h"
#include "platform/service/service_db.h"
#include "platform/testing/host_root.h"
#include "tests/integration/tlr_service_process.h"
#include "tornel_config.h"

namespace {

const std::string kPackage = std::string(TORNEL_SOURCE_DIR) + "/installer/package.json";

// A fresh host with the simulator serving and without the sample's bridge service (an installer makes it).
struct Host {
  Host() {
    ::setenv("WINHOST_TIME_SCALE", "100", 1);
    ::setenv("XMCSIM_DRIVER", "xmcmpc", 1);
    ok = simulator.Start(winhost::testing::BinaryPath("xmcsim")).empty() &&
         tlr_service_test::RunTool(root, {"sc", "delete", "ksb"}).exit_code == 0;
  }
  ~Host() {
    for (const char16_t* service : {u"tlr", u"ksb", u"SNMP"}) {
      const std::uint32_t pid = winhost::service::ReadRunState(service).pid;
      if (pid == 0) continue;
      ::kill(static_cast<pid_t>(pid), SIGTERM);
      tlr_service_test::WaitFor([&] { return ::kill(static_cast<pid_t>(pid), 0) != 0; });
    }
    simulator.Stop();
  }
  // One msiexec run; its real time in seconds, or a negative number when it failed.
  double Msiexec(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"msiexec"};
    all.insert(all.end(), args.begin(), args.end());
    const auto start = std::chrono::steady_clock::now();
    const auto result = tlr_service_test::RunTool(root, all);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result.exit_code == 0 ? seconds : -1;
  }

  winhost::testing::TempHostRoot root;
  xmcsim::SimulatorProcess simulator;
  bool ok = false;
};

void BM_MsiexecInstallSilent(benchmark::State& state) {
  for (auto _ : state) {
    Host host;
    const double seconds = host.ok ? host.Msiexec({"/i", kPackage, "/qn"}) : -1;
    if (seconds < 0) {
      state.SkipWithError("the installation failed");
      return;
    }
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_MsiexecInstallSilent)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_MsiexecRemoveSilent(benchmark::State& state) {
  for (auto _ : state) {
    Host host;
    if (!host.ok || host.Msiexec({"/i", kPackage, "/qn"}) < 0) {
      state.SkipWithError("the installation failed");
      return;
    }
    const double seconds = host.Msiexec({"/x", kPackage, "/qn"});
    if (seconds < 0) {
      state.SkipWithError("the removal failed");
      return;
    }
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_MsiexecRemoveSilent)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
