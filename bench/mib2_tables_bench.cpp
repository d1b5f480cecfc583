// The MIB-2 collector's tables on generated machines:
//  - a due Collect (every table, the software inventory included) with 10^2 and 10^4 products,
//    processes and drivers, against the bare enumeration of the same set (both uninstall views with
//    their four values, the process loop with its image names, one pass over Win32_SystemDriver): the
//    ratio at each size, and the growth per item from one size to the other (target: at most 2x);
//  - CollectInterfaces at 4 and 64 interfaces while the adapter collector's data is not ready: the
//    platform time waited and the registry reads per collection (counters);
//  - CollectIpRoutes with 10^2 and 10^4 routes (time per route: items per second).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/network_machine.h"
#include "bench/software_machine.h"
#include "common/regkey.h"
#include "common/wmi.h"
#include "platform/base/clock.h"
#include "platform/com/com.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "tlr/blackbox/blackbox.h"
#include "tlr/collect/software_schedule.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/service/parameters.h"
#include "tlr/system/mib2_collector.h"
#include "tlr/system/mib2_installed_software.h"
#include "tlr/system/mib2_interfaces.h"
#include "tlr/system/nic_tree_readers.h"

namespace {

void ProcessSetUp() {
  bench_machine::SoftwareBenchProcessSetUp();
}

// One generated host per size, made on first use and kept for the run.
struct SoftwareHost {
  explicit SoftwareHost(std::size_t n) {
    bench_machine::PopulateSoftwareHost(n);
    // The adapter collector's data is ready (and holds no adapters): no wait in these collections.
    RegKey(HKEY_LOCAL_MACHINE, kNicInterfaceKey).SetValue(kNicReadyValue, DWORD{1});
  }
  winhost::testing::TempHostRoot root;
};

SoftwareHost& HostOf(std::size_t n) {
  return bench_machine::HostOfSize<SoftwareHost>(n);
}

void BM_Mib2DueCollect(benchmark::State& state) {
  ProcessSetUp();
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  HostOf(n);
  MIB2DataCollector collector;
  for (auto _ : state) {
    state.PauseTiming();
    SetSoftwareCollectionTime(false);
    SetHotFixCollectionTime(false);
    MIBTREE snapshot(0);
    state.ResumeTiming();
    collector.Collect(0, &snapshot);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_Mib2DueCollect)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

// What the inventory must at least do: read every uninstall entry of both views, open every process
// for its image name, and take one pass over the system drivers.
void BM_BareEnumeration(benchmark::State& state) {
  ProcessSetUp();
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  HostOf(n);
  for (auto _ : state) {
    std::size_t seen = 0;
    for (REGSAM view : {REGSAM{0}, KEY_WOW64_32KEY}) {
      RegKeyEnum keys(HKEY_LOCAL_MACHINE, bench_machine::kUninstallNative, KEY_READ | view);
      RegKey entry;
      while (keys.GetNext(entry)) {
        std::u16string text;
        for (const WCHAR* name : {u"DisplayName", u"UninstallString", u"DisplayVersion", u"Publisher"})
          seen += entry.GetValue(name, text) ? 1 : 0;
      }
    }
    std::vector<DWORD> ids(4 * n + 1024);
    DWORD bytes = 0;
    K32EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes);
    for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
      HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]);
      if (process == nullptr) continue;
      char image[MAX_PATH + 1];
      DWORD size = MAX_PATH;
      seen += QueryFullProcessImageNameA(process, 0, image, &size) ? 1 : 0;
      CloseHandle(process);
    }
    WmiBase base;
    WmiNamespace cimv2 = base.Connect(u"\\\\.\\root\\CIMv2");
    WmiEnumerator rows = cimv2.Query(u"SELECT DisplayName, PathName, State FROM Win32_SystemDriver");
    while (rows.GetNextInstance() != nullptr) {
      std::string text;
      seen += rows.GetCurrentInstance().Get(u"State", text, true) ? 1 : 0;
    }
    benchmark::DoNotOptimize(seen);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_BareEnumeration)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

// A machine of the network benchmarks for the interface and route builders, its own host root.
struct NetworkHost {
  explicit NetworkHost(const std::string& machine) : directory(machine) {
    setenv("WINHOST_MACHINE", directory.c_str(), 1);
  }
  ~NetworkHost() { unsetenv("WINHOST_MACHINE"); }
  std::string directory;
  winhost::testing::TempHostRoot root;
};

void BM_CollectInterfacesNotReady(benchmark::State& state) {
  ProcessSetUp();
  const int interfaces = static_cast<int>(state.range(0));
  NetworkHost host(bench_machine::MachineWith("mib2_interfaces", interfaces));
  RegKey(HKEY_LOCAL_MACHINE, kNicInterfaceKey).SetValue(kNicReadyValue, DWORD{0});
  // Platform time a hundred times faster: the 2 s wait costs 20 ms of the run.
  winhost::clock::UseScaledClock(100);
  std::uint64_t waited = 0;
  std::uint64_t reads = 0;
  for (auto _ : state) {
    ResetInterfaceStatesForTesting();
    MIBTREE snapshot(0);
    const std::uint64_t start = winhost::clock::NowMs();
    const std::uint64_t reads_before = winhost::registry::ReadCallCount();
    MIB2DataCollector::CollectInterfaces(0, &snapshot);
    waited += winhost::clock::NowMs() - start;
    reads += winhost::registry::ReadCallCount() - reads_before;
  }
  winhost::clock::UseRealClock();
  state.counters["platform_ms_per_collection"] = static_cast<double>(waited) / state.iterations();
  state.counters["registry_reads_per_collection"] = static_cast<double>(reads) / state.iterations();
}
BENCHMARK(BM_CollectInterfacesNotReady)->Arg(4)->Arg(64)->Iterations(20);

// The sample with `routes` routes to distinct destinations in place of its own.
std::string MachineWithRoutes(int routes) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(bench_machine::MachineWith("mib2_routes_" + std::to_string(routes), 4));
  std::ifstream in(folder / "network.json");
  nlohmann::json network = nlohmann::json::parse(in);
  network["routes"] = nlohmann::json::array();
  for (int n = 0; n < routes; ++n)
    network["routes"].push_back(
        {{"destination", "10." + std::to_string(n / 65536 % 256) + "." + std::to_string(n / 256 % 256) + "." +
                             std::to_string(n % 256)},
         {"mask", "255.255.255.255"},
         {"next_hop", "10.0.0.1"},
         {"interface", 11},
         {"type", 4},
         {"proto", 3},
         {"metric", 10 + n % 50}});
  std::ofstream(folder / "network.json", std::ios::trunc) << network.dump();
  return folder.string();
}

void BM_CollectIpRoutes(benchmark::State& state) {
  ProcessSetUp();
  const int routes = static_cast<int>(state.range(0));
  NetworkHost host(MachineWithRoutes(routes));
  for (auto _ : state) {
    MIBTREE snapshot(0);
    MIB2DataCollector::CollectIpRoutes(0, &snapshot);
  }
  state.SetItemsProcessed(state.iterations() * routes);
}
BENCHMARK(BM_CollectIpRoutes)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
