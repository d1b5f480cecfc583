// A manager's walk through net-snmp and the simulator's relay: `snmpwalk` (GetNext) and `snmpbulkwalk`
// (GetBulk) of the sample service's TLR_SAMPLE_OBJECTS objects (10,000 here), which snmpd forwards
// to the sub-agent over AgentX, the relay and the channel; and, for scale, the same walks of snmpd's
// own MIB-2 tree, answered inside snmpd. Each iteration is one run of the net-snmp program, timed by
// the wall clock; the counters give the objects walked and objects per second.
//
// Needs net-snmp (snmpd, snmpwalk, snmpbulkwalk); the benchmarks are skipped without it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/host_root.h"
#include "tests/integration/snmp_relay_peers.h"
#include "tornel_config.h"

namespace {

using snmp_relay_test::FindProgram;
using snmp_relay_test::Peer;

constexpr int kSampleObjects = 10000;
constexpr char kCommunity[] = "relaybench";
const std::string kSample = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE) + ".900";
const std::string kMib2 = ".1.3.6.1.2.1";

std::size_t CountLines(const std::string& text) {
  std::size_t lines = 0;
  for (char c : text)
    lines += c == '\n' ? 1 : 0;
  return lines;
}

// snmpd as AgentX master, the relay, and the sample service, for the whole run.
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

  // One walk: the objects it listed (0 on failure).
  std::size_t Walk(bool bulk, const std::string& root) const {
    const std::string program = bulk ? snmpbulkwalk_ : snmpwalk_;
    std::vector<std::string> args{"-v2c", "-c", kCommunity, "-On", "-t", "30", "-r", "1"};
    if (bulk) args.push_back("-Cr50");
    args.push_back("127.0.0.1:" + std::to_string(port_));
    args.push_back(root);
    return CountLines(snmp_relay_test::RunCommand(program, args));
  }

  ~Setup() {
    if (service_) service_->Stop(snmp_relay_test::kServiceStop);
    if (simulator_) simulator_->Stop();
    if (snmpd_) snmpd_->Stop();
  }

 private:
  bool Start() {
    const std::string snmpd = FindProgram("snmpd");
    snmpwalk_ = FindProgram("snmpwalk");
    snmpbulkwalk_ = FindProgram("snmpbulkwalk");
    if (snmpd.empty() || snmpwalk_.empty() || snmpbulkwalk_.empty()) return false;
    snmp_relay_test::ConfineNetSnmp(root_.path());
    setenv("WINHOST_TIME_SCALE", "10", 1);
    setenv("TLR_SAMPLE_OBJECTS", std::to_string(kSampleObjects).c_str(), 1);
    port_ = snmp_relay_test::FreePort(SOCK_DGRAM);
    const std::string socket = root_.path() + "/agentx.sock";
    snmpd_ = snmp_relay_test::StartSnmpd(root_.path(), "unix:" + socket, port_,
                                         std::string("rocommunity ") + kCommunity + " 127.0.0.1\n");
    if (snmpd_ == nullptr) return false;
    simulator_ = std::make_unique<Peer>(winhost::testing::BinaryPath("xmcsim"),
                                        std::vector<std::string>{"serve", "--relay", "unix:" + socket},
                                        root_.path() + "/xmcsim.out");
    service_ = std::make_unique<Peer>(winhost::testing::BinaryPath("tlr_sample_host"),
                                      std::vector<std::string>{"/debug"}, root_.path() + "/tlr.out");
    return snmp_relay_test::WaitFor([&] { return Walk(true, kSample) == kSampleObjects; }, 300);
  }

  winhost::testing::TempHostRoot root_;
  std::string snmpwalk_, snmpbulkwalk_;
  int port_ = 0;
  std::unique_ptr<Peer> snmpd_, simulator_, service_;
};

void WalkBenchmark(benchmark::State& state, bool bulk, const std::string& root) {
  Setup* setup = Setup::Get();
  if (setup == nullptr) {
    state.SkipWithError("net-snmp is missing, or the sample service did not show up through snmpd");
    return;
  }
  std::size_t objects = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    objects = setup->Walk(bulk, root);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
  }
  if (objects == 0) state.SkipWithError("the walk listed nothing");
  state.counters["objects"] = static_cast<double>(objects);
  state.counters["objects_per_second"] = static_cast<double>(objects) * state.iterations() / seconds;
  state.counters["us_per_object"] = seconds * 1e6 / (static_cast<double>(objects) * state.iterations());
}

void BM_SnmpWalkThroughRelay(benchmark::State& state) {
  WalkBenchmark(state, false, kSample);
}
void BM_SnmpBulkWalkThroughRelay(benchmark::State& state) {
  WalkBenchmark(state, true, kSample);
}
void BM_SnmpWalkNativeMib2(benchmark::State& state) {
  WalkBenchmark(state, false, kMib2);
}
void BM_SnmpBulkWalkNativeMib2(benchmark::State& state) {
  WalkBenchmark(state, true, kMib2);
}

BENCHMARK(BM_SnmpWalkThroughRelay)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnmpBulkWalkThroughRelay)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnmpWalkNativeMib2)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnmpBulkWalkNativeMib2)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
