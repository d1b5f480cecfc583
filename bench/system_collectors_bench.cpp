// The system collectors' cost per collection on the sample machine:
// - CollectOsScalars in the first cycle of a process (WMI query, registry pieces, the OS group,
//   HostOsType) against a later cycle (the health-log flags only);
// - MIB2DataCollector::Collect when the software inventory is not due, on the sample and with 10,000
//   more uninstall entries in the registry (nothing on that road reads them, so the two should match);
// - the nodes and MIB-heap bytes the merged tree holds after one collection of both.
#include <benchmark/benchmark.h>

#include <string>

#include "common/regkey.h"
#include "platform/com/com.h"
#include "platform/testing/host_root.h"
#include "tlr/collect/software_schedule.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/service/parameters.h"
#include "tlr/system/mib2_collector.h"
#include "tlr/system/nic_tree_readers.h"
#include "tlr/system/os_scalars.h"

namespace {

// A fresh host, COM and the tree store for one benchmark.
struct Host {
  winhost::testing::TempHostRoot root;
  Host() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                         RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    MibTreeStartup();
    g_Parameters.EnableBlackbox = 0;  // the record's cost is the health log's own benchmark
    ResetOsScalarsForTesting();
    // The network adapter collector's data is complete, as in a running service: no wait for it.
    RegKey(HKEY_LOCAL_MACHINE, kNicInterfaceKey).SetValue(kNicReadyValue, DWORD{1});
  }
  ~Host() {
    ResetOsScalarsForTesting();
    MibTreeShutdown();
    CoUninitialize();
  }
};

void BM_CollectOsScalarsFirstCycle(benchmark::State& state) {
  Host host;
  for (auto _ : state) {
    ResetOsScalarsForTesting();  // as in a new process
    MIBTREE snapshot(0);
    CollectOsScalars(nullptr, true, &snapshot);
  }
}
BENCHMARK(BM_CollectOsScalarsFirstCycle)->Unit(benchmark::kMicrosecond);

void BM_CollectOsScalarsLaterCycle(benchmark::State& state) {
  Host host;
  MIBTREE first(0);
  CollectOsScalars(nullptr, true, &first);
  for (auto _ : state) {
    MIBTREE snapshot(0);
    CollectOsScalars(nullptr, false, &snapshot);
  }
}
BENCHMARK(BM_CollectOsScalarsLaterCycle)->Unit(benchmark::kMicrosecond);

void BM_Mib2CollectNotDue(benchmark::State& state) {
  Host host;
  const int extra = static_cast<int>(state.range(0));
  for (int i = 0; i < extra; ++i) {
    const std::string number = std::to_string(i);
    RegKey entry(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Bench" +
                                         std::u16string(number.begin(), number.end()));
    const std::string name = "Bench product " + number;
    entry.SetValue(u"DisplayName", std::u16string(name.begin(), name.end()), REG_SZ);
    entry.SetValue(u"DisplayVersion", u"1.0", REG_SZ);
  }
  MIB2DataCollector collector;
  SetSoftwareCollectionTime(true);
  for (auto _ : state) {
    MIBTREE snapshot(0);
    collector.Collect(0, &snapshot);
  }
  state.counters["uninstall_entries_added"] = extra;
}
BENCHMARK(BM_Mib2CollectNotDue)->Arg(0)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_MergedTreeSize(benchmark::State& state) {
  Host host;
  MIBTREE live(1);
  const MibTreeStats before = MibTreeStatistics();
  for (auto _ : state) {
    MIBTREE snapshot(0);
    CollectOsScalars(nullptr, true, &snapshot);
    MIB2DataCollector collector;
    collector.Collect(1, &snapshot);
    live.Merge(&snapshot);
  }
  const MibTreeStats after = MibTreeStatistics();
  state.counters["nodes"] = static_cast<double>(after.nodes - before.nodes);
  state.counters["heap_bytes"] = static_cast<double>(after.heap_allocated - before.heap_allocated);
}
BENCHMARK(BM_MergedTreeSize)->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace
