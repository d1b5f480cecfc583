// The network adapter collector in its host process (fenwick_host) on the sample machine and on a
// generated description with 64 Ethernet interfaces: the time from setting "KpzMNicInitEvent" to
// "KpzMNicInitEvent_Done" for a refresh (nothing changed) and for a rebuild (an interface removed or
// added back before each request). Each is also given as a multiple of two costs measured in the same
// run: a bare cross-process event round trip (the named-objects helper's ping-pong) and one registry
// value write. `writes` is the number of values a pass writes (the tree's values, with the ready flag
// counted twice).
//
// And in this process, the miniport list of a build at 4 and 64 ports (make_network.py --adapters):
// CMiniportList::Build and the pairing of every listed interface row, per miniport, with the NDIS
// device opens and controls per miniport and the pairing's share of the time; at 64 ports also the time
// per miniport over that at 4. And the ports' refresh at 4 and 64 ports (each port's PhysAdapter
// record refreshed and written once per pass), per port, with device controls and registry reads per
// port, and at 64 the time per port over that at 4. And a full refresh (the publishing step: every
// adapter's team classification, ports, addresses, traps and records) at 4 ports (one native team) and
// at 64 (eight two-member teams, four VLAN interfaces), per listed adapter, with the platform clock
// scaled so that the WMI queries' 120 ms waits do not dominate; the WMI queries and the platform time
// slept per pass apart; at 64 the time per adapter over that at 4.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/network_machine.h"
#include "common/mib_store.h"
#include "fenwick/collection_thread.h"
#include "fenwick/helpers.h"
#include "fenwick/if_list.h"
#include "fenwick/if_table.h"
#include "fenwick/miniport_list.h"
#include "fenwick/net_wmi.h"
#include "fenwick/physical_adapter.h"
#include "fenwick/trap.h"
#include "fenwick/win32_net_adapter_list.h"
#include "platform/base/clock.h"
#include "platform/base/object.h"
#include "platform/iphlp/iphlp.h"
#include "platform/ndis/ndis.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"
#include "platform/testing/child_process.h"
#include "platform/testing/host_root.h"
#include "platform/thread/thread.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double NanosSince(Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// A bare cross-process event round trip, in nanoseconds (measured once per run).
double EventRoundTripNs() {
  static const double cost = [] {
    winhost::testing::TempHostRoot root;
    HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, u"FenwickBenchPing");
    HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, u"FenwickBenchPong");
    constexpr int kRounds = 2000;
    std::string path = winhost::testing::TestBinaryPath("named_objects_helper");
    std::string command = "ping-pong", ping_name = "FenwickBenchPing", pong_name = "FenwickBenchPong";
    std::string count = std::to_string(kRounds);
    char* argv[] = {path.data(), command.data(), ping_name.data(), pong_name.data(), count.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return 0.0;
    const auto start = Clock::now();
    for (int n = 0; n < kRounds; ++n) {
      SetEvent(ping);
      if (WaitForSingleObject(pong, 60000) != WAIT_OBJECT_0) {
        kill(pid, SIGKILL);
        break;
      }
    }
    const double each = NanosSince(start) / kRounds;
    int status = 0;
    waitpid(pid, &status, 0);
    CloseHandle(ping);
    CloseHandle(pong);
    return each;
  }();
  return cost;
}

// One REG_DWORD value written to an open key, in nanoseconds (measured once per run).
double RegistryWriteNs() {
  static const double cost = [] {
    winhost::testing::TempHostRoot root;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\FenwickBench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
      return 0.0;
    constexpr int kWrites = 1000;
    const auto start = Clock::now();
    for (DWORD n = 0; n < kWrites; ++n)
      RegSetValueExW(key, u"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4);
    const double each = NanosSince(start) / kWrites;
    RegCloseKey(key);
    return each;
  }();
  return cost;
}

// Values under a key and its subkeys.
DWORD CountValues(HKEY parent, const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD sub_keys = 0, values = 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &sub_keys, nullptr, nullptr, &values, nullptr, nullptr,
                   nullptr, nullptr);
  for (DWORD n = 0; n < sub_keys; ++n) {
    WCHAR name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(key, n, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
      values += CountValues(key, name);
  }
  RegCloseKey(key);
  return values;
}

class HostedCollector {
 public:
  explicit HostedCollector(int interfaces) {
    const std::string machine = bench_machine::MachineWith("fenwick_bench_machine", interfaces);
    const char* previous = std::getenv("WINHOST_MACHINE");
    if (previous != nullptr) previous_ = previous;
    if (!machine.empty()) setenv("WINHOST_MACHINE", machine.c_str(), 1);
    init_ = CreateEventW(nullptr, FALSE, FALSE, u"KpzMNicInitEvent");
    done_ = CreateEventW(nullptr, FALSE, FALSE, u"KpzMNicInitEvent_Done");
    host_.emplace(std::vector<std::string>{winhost::testing::BinaryPath("fenwick_host")},
                  winhost::testing::ChildProcess::Output::kCapture);
    std::string line;
    ok_ = host_->ReadLine(line) && line == "fenwick_host: running" && Pass();
    if (previous_)
      setenv("WINHOST_MACHINE", previous_->c_str(), 1);
    else
      unsetenv("WINHOST_MACHINE");
  }
  ~HostedCollector() {
    host_->Kill();
    host_->Wait();
    CloseHandle(init_);
    CloseHandle(done_);
  }
  bool ok() const { return ok_; }
  bool Pass() {
    SetEvent(init_);
    return WaitForSingleObject(done_, 600000) == WAIT_OBJECT_0;
  }

 private:
  winhost::testing::TempHostRoot root_;
  std::optional<std::string> previous_;
  HANDLE init_ = nullptr;
  HANDLE done_ = nullptr;
  std::optional<winhost::testing::ChildProcess> host_;
  bool ok_ = false;
};

void Report(benchmark::State& state, double total_ns, std::int64_t passes) {
  const double each = passes > 0 ? total_ns / static_cast<double>(passes) : 0.0;
  state.counters["pass_us"] = each / 1000.0;
  if (EventRoundTripNs() > 0) state.counters["x_event_round_trip"] = each / EventRoundTripNs();
  if (RegistryWriteNs() > 0) state.counters["x_registry_write"] = each / RegistryWriteNs();
  state.counters["writes"] = CountValues(HKEY_LOCAL_MACHINE, u"SYSTEM\\QVTLRNetwork") +
                             CountValues(HKEY_LOCAL_MACHINE, std::u16string(kMibStoreKey) + u"\\KPZNIC") + 1;
}

// range(0): the number of Ethernet interfaces (0: the sample machine).
void BM_Refresh(benchmark::State& state) {
  EventRoundTripNs();
  RegistryWriteNs();
  HostedCollector host(static_cast<int>(state.range(0)));
  if (!host.ok()) {
    state.SkipWithError("fenwick_host did not answer");
    return;
  }
  double total = 0;
  std::int64_t passes = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!host.Pass()) {
      state.SkipWithError("no done event");
      return;
    }
    total += NanosSince(start);
    ++passes;
  }
  Report(state, total, passes);
}
BENCHMARK(BM_Refresh)->Arg(0)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

// Every request finds one interface (index 12) gone or back: each pass rebuilds the list.
void BM_Rebuild(benchmark::State& state) {
  EventRoundTripNs();
  RegistryWriteNs();
  HostedCollector host(static_cast<int>(state.range(0)));
  if (!host.ok()) {
    state.SkipWithError("fenwick_host did not answer");
    return;
  }
  double total = 0;
  std::int64_t passes = 0;
  bool present = true;
  for (auto _ : state) {
    state.PauseTiming();
    present = !present;
    winhost::SetInterfacePresent(12, present);
    state.ResumeTiming();
    const auto start = Clock::now();
    if (!host.Pass()) {
      state.SkipWithError("no done event");
      return;
    }
    total += NanosSince(start);
    ++passes;
  }
  winhost::SetInterfacePresent(12, true);
  Report(state, total, passes);
}
BENCHMARK(BM_Rebuild)->Arg(0)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

// This thread's CPU time in nanoseconds: the figures that other load on the machine hardly moves.
double ThreadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// The miniport list's time (real and CPU) per miniport at 4 ports, for the ratios at 64.
double g_ns_per_miniport_at_4 = 0;
double g_cpu_ns_per_miniport_at_4 = 0;

// range(0): the number of Ethernet ports.
void BM_MiniportListBuild(benchmark::State& state) {
  const int ports = static_cast<int>(state.range(0));
  const std::string machine = bench_machine::MachineWith("fenwick_list_bench_machine", ports);
  if (machine.empty()) {
    state.SkipWithError("make_network.py did not make the machine");
    return;
  }
  winhost::testing::TempHostRoot root;
  setenv("WINHOST_MACHINE", machine.c_str(), 1);
  double build_ns = 0, pairing_ns = 0, cpu_ns = 0;
  std::uint64_t opens = 0, controls = 0, miniports = 0, paired = 0;
  std::int64_t builds = 0;
  for (auto _ : state) {
    winhost::ndis::ResetCounts();
    double cpu_start = ThreadCpuNs();
    auto start = Clock::now();
    CMiniportList list;
    list.Build();
    build_ns += NanosSince(start);
    opens += winhost::ndis::CurrentCounts().opens;
    controls += winhost::ndis::CurrentCounts().controls;
    miniports += list.count();
    cpu_ns += ThreadCpuNs() - cpu_start;
    state.PauseTiming();
    CIFTable table;
    table.Init();
    state.ResumeTiming();
    cpu_start = ThreadCpuNs();
    start = Clock::now();
    for (DWORD i = 0; i < table.RowCount(); ++i) {
      if (!table.IsListed(i) || table.Row(i).dwType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
      paired += list.AllocateMiniport(table.Row(i), table.IpAddrTable()) != nullptr;
    }
    pairing_ns += NanosSince(start);
    cpu_ns += ThreadCpuNs() - cpu_start;
    ++builds;
  }
  unsetenv("WINHOST_MACHINE");
  if (builds == 0 || miniports == 0) return;
  const double per_miniport = (build_ns + pairing_ns) / static_cast<double>(miniports);
  const double cpu_per_miniport = cpu_ns / static_cast<double>(miniports);
  state.counters["cpu_us_per_miniport"] = cpu_per_miniport / 1000.0;
  state.counters["miniports"] = static_cast<double>(miniports) / static_cast<double>(builds);
  state.counters["paired"] = static_cast<double>(paired) / static_cast<double>(builds);
  state.counters["us_per_miniport"] = per_miniport / 1000.0;
  state.counters["opens_per_miniport"] = static_cast<double>(opens) / static_cast<double>(miniports);
  state.counters["controls_per_miniport"] = static_cast<double>(controls) / static_cast<double>(miniports);
  state.counters["pairing_share"] = pairing_ns / (build_ns + pairing_ns);
  if (ports == 4) {
    g_ns_per_miniport_at_4 = per_miniport;
    g_cpu_ns_per_miniport_at_4 = cpu_per_miniport;
  }
  if (ports == 64 && g_ns_per_miniport_at_4 > 0) {
    state.counters["x_per_miniport_vs_4"] = per_miniport / g_ns_per_miniport_at_4;
    state.counters["x_cpu_per_miniport_vs_4"] = cpu_per_miniport / g_cpu_ns_per_miniport_at_4;
  }
}
BENCHMARK(BM_MiniportListBuild)->Arg(4)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

double g_ns_per_port_at_4 = 0;

// range(0): the number of Ethernet ports. One iteration is one pass refreshing every port.
void BM_PortRefresh(benchmark::State& state) {
  const int ports = static_cast<int>(state.range(0));
  const std::string machine = bench_machine::MachineWith("fenwick_port_bench_machine", ports);
  if (machine.empty()) {
    state.SkipWithError("make_network.py did not make the machine");
    return;
  }
  winhost::testing::TempHostRoot root;
  setenv("WINHOST_MACHINE", machine.c_str(), 1);
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPhysInterfaceKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                  nullptr, nullptr, nullptr);
  CMiniportList list;
  list.Build();
  CWin32NetAdapterList pnp;
  pnp.Init();
  std::vector<std::unique_ptr<CPhysicalAdapter>> adapters;
  for (const MINIPORTNODE* m = list.head(); m != nullptr; m = m->next.get()) {
    auto port = std::make_unique<CPhysicalAdapter>();
    if (port->Init(*m->data, nullptr, 6, nullptr) != 0) continue;
    port->ReadPnpData(pnp);
    adapters.push_back(std::move(port));
  }
  double ns = 0;
  std::uint64_t controls = 0, reads = 0, refreshed = 0;
  g_pass_counter = 1;
  for (auto _ : state) {
    ++g_pass_counter;
    winhost::ndis::ResetCounts();
    const std::uint64_t reads_before = winhost::registry::ReadCallCount();
    const auto start = Clock::now();
    for (auto& port : adapters) {
      std::uint32_t speed = 0;
      port->Refresh(&speed);
    }
    ns += NanosSince(start);
    controls += winhost::ndis::CurrentCounts().controls;
    reads += winhost::registry::ReadCallCount() - reads_before;
    refreshed += adapters.size();
  }
  g_pass_counter = 0;
  unsetenv("WINHOST_MACHINE");
  if (refreshed == 0) return;
  const double per_port = ns / static_cast<double>(refreshed);
  state.counters["ports"] = static_cast<double>(adapters.size());
  state.counters["us_per_port"] = per_port / 1000.0;
  state.counters["controls_per_port"] = static_cast<double>(controls) / static_cast<double>(refreshed);
  state.counters["registry_reads_per_port"] = static_cast<double>(reads) / static_cast<double>(refreshed);
  if (ports == 4) g_ns_per_port_at_4 = per_port;
  if (ports == 64 && g_ns_per_port_at_4 > 0)
    state.counters["x_per_port_vs_4"] = per_port / g_ns_per_port_at_4;
}
BENCHMARK(BM_PortRefresh)->Arg(4)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

double g_ns_per_adapter_at_4 = 0;

// range(0): the number of Ethernet ports: 4 with one native team, 64 with eight and four VLAN
// interfaces. One iteration is one publishing step of a built list.
void BM_FullRefresh(benchmark::State& state) {
  const int ports = static_cast<int>(state.range(0));
  const int teams = ports >= 64 ? 8 : 1;
  const int vlans = ports >= 64 ? 4 : 0;
  const std::string machine =
      bench_machine::MachineWith("fenwick_refresh_bench_machine", ports, teams, vlans);
  if (machine.empty()) {
    state.SkipWithError("make_network.py did not make the machine");
    return;
  }
  winhost::testing::TempHostRoot root;
  setenv("WINHOST_MACHINE", machine.c_str(), 1);
  // 120 ms WMI waits last 0.12 ms of real time.
  winhost::clock::UseScaledClock(1000);
  g_pass_counter = 0;
  g_current_wait = 120000;
  ForgetStaleRecordsClearedForTesting();
  CTrap conditions;
  CIFList* built = nullptr;
  if (InitializeDataCollection(&built, &conditions) != 0 || built == nullptr) {
    state.SkipWithError("the list did not build");
    winhost::clock::UseRealClock();
    unsetenv("WINHOST_MACHINE");
    return;
  }
  std::unique_ptr<CIFList> list(built);
  double ns = 0;
  std::uint64_t queries = 0, slept_ms = 0, passes = 0;
  for (auto _ : state) {
    const std::uint64_t queries_before = WmiQueryCount();
    const std::uint64_t slept_before = winhost::thread::SleptMilliseconds();
    const auto start = Clock::now();
    list->Publish();
    ns += NanosSince(start);
    queries += WmiQueryCount() - queries_before;
    slept_ms += winhost::thread::SleptMilliseconds() - slept_before;
    ++passes;
  }
  const double adapters = list->adapter_count();
  list.reset();
  winhost::clock::UseRealClock();
  g_pass_counter = 0;
  unsetenv("WINHOST_MACHINE");
  if (passes == 0 || adapters == 0) return;
  const double per_adapter = ns / static_cast<double>(passes) / adapters;
  state.counters["adapters"] = adapters;
  state.counters["us_per_adapter"] = per_adapter / 1000.0;
  state.counters["wmi_queries_per_pass"] = static_cast<double>(queries) / static_cast<double>(passes);
  state.counters["platform_ms_slept_per_pass"] = static_cast<double>(slept_ms) / static_cast<double>(passes);
  if (ports == 4) g_ns_per_adapter_at_4 = per_adapter;
  if (ports == 64 && g_ns_per_adapter_at_4 > 0)
    state.counters["x_per_adapter_vs_4"] = per_adapter / g_ns_per_adapter_at_4;
}
BENCHMARK(BM_FullRefresh)->Arg(4)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
