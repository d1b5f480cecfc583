// A manager's walk of the storage agent: `snmpwalk` of `tornel` through net-snmp's snmpd (AgentX
// master) and snmpsvc, which serves drumlin (and its engine pelham) from the MIB store; and, in the
// same run, `snmpwalk` of snmpd's own MIB-2 system group, answered inside snmpd. Each iteration runs
// the walk and, right before it, a walk of a subtree that holds nothing (one request, the program's
// own start-up): the counter us_per_object is the walk's time beyond that, per object listed.
//
// Needs net-snmp (snmpd, snmpwalk); the benchmarks are skipped without it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/host_root.h"
#include "tests/integration/snmp_relay_peers.h"
#include "tests/integration/tlr_service_process.h"
#include "tornel_config.h"

namespace {

using snmp_relay_test::FindProgram;
using snmp_relay_test::Peer;

constexpr char kCommunity[] = "svcbench";
const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
const std::string kMib2System = ".1.3.6.1.2.1.1";
const std::string kNothing = ".1.3.6.1.4.1.99999";

std::size_t CountLines(const std::string& text) {
  std::size_t lines = 0;
  for (char c : text)
    lines += c == '\n' ? 1 : 0;
  return lines;
}

// snmpd as AgentX master and snmpsvc with the storage agent and its MIB store, for the whole run.
class Setup {
 public:
  static Setup* Get() {
    static std::unique_ptr<Setup> setup = [] {
      auto made = std::make_unique<Setup>();
      if (!made->Start()) made.reset();
      return made;
    }();
    return setup.get();
  }

  // One walk: the lines it printed.
  std::size_t Walk(const std::string& root) const {
    return CountLines(
        snmp_relay_test::RunCommand(snmpwalk_, {"-v2c", "-c", kCommunity, "-On", "-t", "30", "-r", "1",
                                                "127.0.0.1:" + std::to_string(port_), root}));
  }

  ~Setup() {
    if (service_) service_->Stop();
    if (snmpd_) snmpd_->Stop();
  }

 private:
  bool Start() {
    snmpwalk_ = FindProgram("snmpwalk");
    if (FindProgram("snmpd").empty() || snmpwalk_.empty()) return false;
    snmp_relay_test::ConfineNetSnmp(root_.path());
    const auto imported = tlr_service_test::RunTool(
        root_,
        {"reg", "import", std::string(TORNEL_SOURCE_DIR) + "/agents/drumlin/testdata/storage-groups.reg"});
    if (imported.exit_code != 0) return false;
    port_ = snmp_relay_test::FreePort(SOCK_DGRAM);
    const std::string agentx = "unix:" + root_.path() + "/agentx.sock";
    snmpd_ = snmp_relay_test::StartSnmpd(root_.path(), agentx, port_,
                                         std::string("rocommunity ") + kCommunity + " 127.0.0.1\n");
    if (snmpd_ == nullptr) return false;
    service_ = std::make_unique<Peer>(winhost::testing::BinaryPath("snmpsvc"),
                                      std::vector<std::string>{"run", "--agentx", agentx},
                                      root_.path() + "/snmpsvc.out");
    return snmp_relay_test::WaitFor([&] { return Walk(kTornel) == 19; }, 60);
  }

  winhost::testing::TempHostRoot root_;
  std::string snmpwalk_;
  int port_ = 0;
  std::unique_ptr<Peer> snmpd_, service_;
};

void WalkBenchmark(benchmark::State& state, const std::string& root) {
  Setup* setup = Setup::Get();
  if (setup == nullptr) {
    state.SkipWithError("net-snmp is missing, or the storage agent did not show up through snmpd");
    return;
  }
  std::size_t objects = 0;
  double seconds = 0;
  double beyond_start = 0;
  for (auto _ : state) {
    const auto empty_start = std::chrono::steady_clock::now();
    setup->Walk(kNothing);
    const auto start = std::chrono::steady_clock::now();
    objects = setup->Walk(root);
    const auto end = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    beyond_start += elapsed - std::chrono::duration<double>(start - empty_start).count();
  }
  if (objects == 0) state.SkipWithError("the walk listed nothing");
  state.counters["objects"] = static_cast<double>(objects);
  state.counters["us_per_object"] = beyond_start * 1e6 / (static_cast<double>(objects) * state.iterations());
  state.counters["us_per_object_whole_walk"] =
      seconds * 1e6 / (static_cast<double>(objects) * state.iterations());
}

void BM_SnmpWalkStorageAgentThroughSnmpsvc(benchmark::State& state) {
  WalkBenchmark(state, kTornel);
}
void BM_SnmpWalkNativeMib2System(benchmark::State& state) {
  WalkBenchmark(state, kMib2System);
}

BENCHMARK(BM_SnmpWalkStorageAgentThroughSnmpsvc)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnmpWalkNativeMib2System)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
