// Requests through the AgentX link: the simulator's master asks the live tree of the service
// (tlr_sample_host, 320 sample objects) with Get or GetNext from one or four requester threads,
// driven by `xmcsim load`. Each iteration is one load run of kRequestsPerRun requests; the benchmark's
// time is the run's own (manual time), and the counters are its figures averaged over the runs:
// requests_per_second, median_us and p99_us (latency of one request, master to sub-agent and back).
//
// Both channel driver kinds are measured: the XMCMPC device and the KpzCiAO0 shared rings (the
// simulator offers the one named in XMCSIM_DRIVER). The runs of one kind share one simulator and one
// service; the next kind gets a fresh host.
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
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

// One simulator and one service for all runs of a driver kind.
struct World {
  winhost::testing::TempHostRoot root;
  xmcsim::SimulatorProcess simulator;
  std::unique_ptr<tlr_service_test::ChildProcess> host;
  const std::string driver;
  std::string problem;

  explicit World(std::string kind) : driver(std::move(kind)) {
    setenv("XMCSIM_DRIVER", driver.c_str(), 1);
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

// The world of a driver kind; the previous kind's goes first (one host root at a time).
World& WorldFor(const std::string& driver) {
  static std::unique_ptr<World> world;
  if (!world || world->driver != driver) {
    world.reset();
    world = std::make_unique<World>(driver);
  }
  return *world;
}

void BM_AgentXLoad(benchmark::State& state, const char* driver, const char* type) {
  World& world = WorldFor(driver);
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

// One and four requesters, timed by the load runs themselves.
void Requesters(benchmark::internal::Benchmark* family) {
  family->ArgName("requesters")->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);
}

// Registered in run order: all runs of one driver kind, then the other.
BENCHMARK_CAPTURE(BM_AgentXLoad, xmcmpc_get, "xmcmpc", "get")->Apply(Requesters);
BENCHMARK_CAPTURE(BM_AgentXLoad, xmcmpc_getnext, "xmcmpc", "getnext")->Apply(Requesters);
BENCHMARK_CAPTURE(BM_AgentXLoad, kpzci_get, "kpzci", "get")->Apply(Requesters);
BENCHMARK_CAPTURE(BM_AgentXLoad, kpzci_getnext, "kpzci", "getnext")->Apply(Requesters);

}  // namespace
