// A manager's walk of the storage agent: `snmpwalk` of `tornel` through net-snmp's snmpd (AgentX
// master) and snmpsvc, which serves drumlin (and its engine pelham) from the MIB store; and, in the
// same run, `snmpwalk` of snmpd's own MIB-2 system group, answered inside snmpd. Each iteration runs
// the walk and, right before it, a walk of a subtree that holds nothing (one request, the program's
// own start-up): the counter us_per_object is the walk's time beyond that, per object listed.
//
// The GetNextWalk benchmarks make the same walk with GETNEXTs from net-snmp's client library in this
// process, without a program's start-up in the measure: us_per_object is then the manager's round
// trip per object (seconds_per_object).
//
// Needs net-snmp (snmpd, snmpwalk); the benchmarks are skipped without it.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
// clang-format on
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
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

  // One walk by GETNEXT from this process: the objects in `root`'s subtree (0 on a failure).
  std::size_t GetNextWalk(const std::string& root) const {
    oid start[MAX_OID_LEN];
    std::size_t start_length = MAX_OID_LEN;
    if (read_objid(root.c_str(), start, &start_length) == 0) return 0;
    oid name[MAX_OID_LEN];
    std::size_t name_length = start_length;
    std::copy(start, start + start_length, name);
    std::size_t objects = 0;
    for (;;) {
      netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GETNEXT);
      snmp_add_null_var(request, name, name_length);
      netsnmp_pdu* response = nullptr;
      const int status = snmp_synch_response(session_, request, &response);
      bool more = false;
      if (status == STAT_SUCCESS && response != nullptr && response->errstat == SNMP_ERR_NOERROR &&
          response->variables != nullptr) {
        const netsnmp_variable_list* variable = response->variables;
        more = variable->type != SNMP_ENDOFMIBVIEW && variable->type != SNMP_NOSUCHOBJECT &&
               variable->type != SNMP_NOSUCHINSTANCE && variable->name_length >= start_length &&
               snmp_oid_compare(variable->name, start_length, start, start_length) == 0;
        if (more) {
          ++objects;
          name_length = variable->name_length;
          std::copy(variable->name, variable->name + name_length, name);
        }
      }
      if (response != nullptr) snmp_free_pdu(response);
      if (!more) return objects;
    }
  }

  ~Setup() {
    if (session_ != nullptr) snmp_close(session_);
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
    if (!snmp_relay_test::WaitFor([&] { return Walk(kTornel) == 19; }, 60)) return false;
    init_snmp("snmpsvc_walk_bench");
    netsnmp_session settings;
    snmp_sess_init(&settings);
    const std::string peer = "udp:127.0.0.1:" + std::to_string(port_);
    settings.peername = const_cast<char*>(peer.c_str());
    settings.version = SNMP_VERSION_2c;
    settings.community = reinterpret_cast<u_char*>(const_cast<char*>(kCommunity));
    settings.community_len = std::strlen(kCommunity);
    settings.timeout = 10 * 1000 * 1000;
    settings.retries = 1;
    session_ = snmp_open(&settings);
    return session_ != nullptr && GetNextWalk(kTornel) == 19;
  }

  winhost::testing::TempHostRoot root_;
  std::string snmpwalk_;
  int port_ = 0;
  std::unique_ptr<Peer> snmpd_, service_;
  netsnmp_session* session_ = nullptr;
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

void GetNextWalkBenchmark(benchmark::State& state, const std::string& root) {
  Setup* setup = Setup::Get();
  if (setup == nullptr) {
    state.SkipWithError("net-snmp is missing, or the storage agent did not show up through snmpd");
    return;
  }
  std::size_t objects = 0;
  for (auto _ : state)
    objects = setup->GetNextWalk(root);
  if (objects == 0) state.SkipWithError("the walk found nothing");
  state.counters["objects"] = static_cast<double>(objects);
  // Objects per second, inverted: the seconds each object took (shown with its SI prefix, u = us).
  state.counters["seconds_per_object"] =
      benchmark::Counter(static_cast<double>(objects) * state.iterations(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_GetNextWalkStorageAgentThroughSnmpsvc(benchmark::State& state) {
  GetNextWalkBenchmark(state, kTornel);
}
void BM_GetNextWalkNativeMib2System(benchmark::State& state) {
  GetNextWalkBenchmark(state, kMib2System);
}

BENCHMARK(BM_GetNextWalkStorageAgentThroughSnmpsvc)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_GetNextWalkNativeMib2System)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
