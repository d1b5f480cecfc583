// Requests through the AgentX link: the simulator's master asks the live tree of the service
// (tlr_sample_host, 320 sample objects) with Get or GetNext from one or four requester threads,
// driven by `xmcsim load`. Each iteration is one load run of kRequestsPerRun requests; the benchmark's
// time is the run's own (manual time), and the counters are its figures averaged over the runs:
// requests_per_second, median_us and p99_us (latency of one request, master to sub-agent and back).
//
// The driver kind is taken from XMCSIM_DRIVER as the simulator takes it; the simulated master reaches
// its sub-agents over the XMCMPC device only, so another kind skips the measurement.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "outside/xmc/process.h"
#include "platform/testing/host_root.h"
#include "tests/integration/tlr_service_process.h"
#include "tornel_config.h"

namespace {

constexpr int kSampleObjects = 320;  // 40 rows of 8 columns
constexpr int kRequestsPerRun = 2000;
const std::string kSample = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE) + ".900";

// The value of `key=value` in a load summary, or -1.
double Field(const std::string& summary, const std::string& key) {
  const std::size_t at = summary.find(" " + key + "=");
  if (at == std::string::npos) return -1;
  return std::strtod(summary.c_str() + at + key.size() + 2, nullptr);
}

// One simulator and one service for the whole run.
struct World {
  winhost::testing::TempHostRoot root;
  xmcsim::SimulatorProcess simulator;
  std::unique_ptr<tlr_service_test::ChildProcess> host;
  std::string driver;
  std::string problem;

  World() {
    const char* chosen = std::getenv("XMCSIM_DRIVER");
    driver = chosen != nullptr && *chosen != 0 ? chosen : "xmcmpc";
    if (driver != "xmcmpc") {
      problem = "the simulated master reaches sub-agents over XMCMPC only";
      return;
    }
    setenv("TLR_SAMPLE_OBJECTS", std::to_string(kSampleObjects).c_str(), 1);
    problem = simulator.Start(winhost::testing::BinaryPath("xmcsim"));
    if (!problem.empty()) return;
    host = std::make_unique<tlr_service_test::ChildProcess>(
        "tlr_sample_host", std::vector<std::string>{"/debug"}, root.path() + "/host.out");
    const std::string last = kSample + ".1.1.8." + std::to_string(kSampleObjects / 8) + " = ";
    if (!tlr_service_test::WaitFor(
            [&] { return simulator.Command("walk " + kSample).find(last) != std::string::npos; }))
      problem = "the service did not publish its sample objects";
  }
  ~World() {
    host.reset();
    simulator.Stop();
  }
};

World& TheWorld() {
  static World world;
  return world;
}

void BM_AgentXLoad(benchmark::State& state, const char* type) {
  World& world = TheWorld();
  if (!world.problem.empty()) {
    state.SkipWithError(world.problem.c_str());
    return;
  }
  const std::string command = "load --requesters " + std::to_string(state.range(0)) + " --requests " +
                              std::to_string(kRequestsPerRun) + " --type " + type + " " + kSample;
  double rate = 0, median = 0, p99 = 0;
  for (auto _ : state) {
    const std::string summary = world.simulator.Command(command);
    if (summary.rfind("ok ", 0) != 0) {
      state.SkipWithError(summary.c_str());
      return;
    }
    state.SetIterationTime(Field(summary, "seconds"));
    rate += Field(summary, "requests_per_second");
    median += Field(summary, "median_us");
    p99 += Field(summary, "p99_us");
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["requests_per_second"] = rate / runs;
  state.counters["median_us"] = median / runs;
  state.counters["p99_us"] = p99 / runs;
  state.SetItemsProcessed(state.iterations() * kRequestsPerRun);
  state.SetLabel(world.driver + ", " + std::to_string(kSampleObjects) + " objects");
}

BENCHMARK_CAPTURE(BM_AgentXLoad, get, "get")
    ->ArgName("requesters")
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AgentXLoad, getnext, "getnext")
    ->ArgName("requesters")
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
