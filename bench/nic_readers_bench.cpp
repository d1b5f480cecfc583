// The NIC collector's record readers over 3 and 64 PhysAdapter records, as a multiple of one value
// read measured in the same run (target: the cost per record at 64 no higher than at 3); and the NIC
// collection (the interface list, the trap pass and the three tables into a snapshot) with `fenwick`
// hosted in this process, on the sample and on descriptions with 4 and 64 Ethernet interfaces,
// against `fenwick`'s pass alone (request to done) taken in turn with it (target: at most 1.3 times
// the pass; and the time per adapter at 64 at most 1.5 times that at 4, which BM_NicCollectScaling
// reports), with the registry reads and WMI queries of one collection.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/network_machine.h"
#include "platform/base/object.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"
#include "platform/wmi/repository.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/system/nic_collector.h"
#include "tlr/system/nic_host.h"
#include "tlr/system/nic_tree_readers.h"

namespace {

using Clock = std::chrono::steady_clock;

void Put(const WCHAR* path, const std::u16string& name, DWORD type, const std::vector<BYTE>& data) {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                  nullptr);
  RegSetValueExW(key, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
  RegCloseKey(key);
}

// One REG_BINARY record value read by name from an open key, in nanoseconds (once per run).
double OneValueReadNs() {
  static const double cost = [] {
    winhost::testing::TempHostRoot root;
    Put(kPhysInterfaceKey, u"PhysAdapter001", REG_BINARY, std::vector<BYTE>(PhysAdapter::kSize, 1));
    HKEY key = nullptr;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPhysInterfaceKey, 0, KEY_READ, &key);
    std::vector<BYTE> buffer(PhysAdapter::kSize);
    constexpr int kReads = 2000;
    const auto start = Clock::now();
    for (int n = 0; n < kReads; ++n) {
      DWORD size = static_cast<DWORD>(buffer.size());
      RegQueryValueExW(key, u"PhysAdapter001", nullptr, nullptr, buffer.data(), &size);
    }
    const double each = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kReads;
    RegCloseKey(key);
    return each;
  }();
  return cost;
}

void BM_ReadPhysInterface(benchmark::State& state) {
  const double value_read = OneValueReadNs();
  winhost::testing::TempHostRoot root;
  const DWORD ready = 1;
  Put(kNicInterfaceKey, kNicReadyValue, REG_DWORD,
      std::vector<BYTE>(reinterpret_cast<const BYTE*>(&ready), reinterpret_cast<const BYTE*>(&ready) + 4));
  const int records = static_cast<int>(state.range(0));
  for (int n = 1; n <= records; ++n) {
    char name[24];
    std::snprintf(name, sizeof name, "PhysAdapter%03X", n);
    Put(kPhysInterfaceKey, std::u16string(name, name + std::strlen(name)), REG_BINARY,
        std::vector<BYTE>(PhysAdapter::kSize, static_cast<BYTE>(n)));
  }
  std::vector<PhysAdapter> rows;
  double total = 0;
  std::int64_t reads = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (ReadPhysInterface(rows) != 0 || static_cast<int>(rows.size()) != records) {
      state.SkipWithError("the reader failed");
      return;
    }
    total += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    ++reads;
  }
  const double each = total / static_cast<double>(reads);
  state.counters["x_value_read"] = each / value_read;
  state.counters["x_value_read_per_record"] = each / value_read / records;
}
BENCHMARK(BM_ReadPhysInterface)->Arg(3)->Arg(64)->UseRealTime()->Unit(benchmark::kMicrosecond);

// `fenwick`'s pass alone: the done event opened, the request set, the done event waited for.
bool BarePass() {
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, kNicDoneEventName);
  if (done == nullptr) return false;
  SetEvent(NicInitEvent());
  const bool answered = WaitForSingleObject(done, 600000) == WAIT_OBJECT_0;
  CloseHandle(done);
  return answered;
}

// The NIC collector with `fenwick` hosted in this process, on a host root of its own; built once
// (the hosted collector's threads live until the process ends) after the reader benchmarks.
KPZNICDataCollector& HostedNicCollector() {
  static winhost::testing::TempHostRoot root;
  static KPZNICDataCollector collector;
  return collector;
}

// range(0): the number of Ethernet interfaces (0: the sample machine). Each iteration takes one
// collection and one bare pass, in turn, so both see the same machine and load.
void BM_NicCollect(benchmark::State& state) {
  const std::string machine =
      bench_machine::MachineWith("nic_collect_bench_machine", static_cast<int>(state.range(0)));
  if (machine.empty())
    unsetenv("WINHOST_MACHINE");
  else
    setenv("WINHOST_MACHINE", machine.c_str(), 1);  // `fenwick` is idle between passes
  KPZNICDataCollector& collector = HostedNicCollector();
  // The first passes on this machine build (or rebuild) the list; the measured ones refresh it.
  for (int n = 0; n < 3; ++n)
    if (!BarePass()) {
      state.SkipWithError("fenwick did not answer");
      return;
    }
  static const bool tree_store = MibTreeStartup();
  if (!tree_store) {
    state.SkipWithError("no MIB tree store");
    return;
  }
  double collect_ns = 0;
  double pass_ns = 0;
  std::int64_t rounds = 0;
  std::uint64_t registry_reads = 0;
  std::uint64_t wmi_queries = 0;
  for (auto _ : state) {
    MIBTREE snapshot(0);
    const std::uint64_t reads_before = winhost::registry::ReadCallCount();
    const std::uint64_t queries_before = winhost::wmi::QueryCallCount();
    auto start = Clock::now();
    collector.Collect(0, &snapshot);
    collect_ns += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    registry_reads += winhost::registry::ReadCallCount() - reads_before;
    wmi_queries += winhost::wmi::QueryCallCount() - queries_before;
    start = Clock::now();
    if (!BarePass()) {
      state.SkipWithError("fenwick did not answer");
      return;
    }
    pass_ns += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    ++rounds;
  }
  if (rounds == 0 || pass_ns <= 0) return;
  state.counters["collect_us"] = collect_ns / static_cast<double>(rounds) / 1000.0;
  state.counters["pass_us"] = pass_ns / static_cast<double>(rounds) / 1000.0;
  state.counters["x_pass"] = collect_ns / pass_ns;
  // The registry reads include `fenwick`'s own while its pass runs inside the collection.
  state.counters["registry_reads"] = static_cast<double>(registry_reads) / static_cast<double>(rounds);
  state.counters["wmi_queries"] = static_cast<double>(wmi_queries) / static_cast<double>(rounds);
  if (state.range(0) > 0)
    state.counters["collect_us_per_adapter"] =
        collect_ns / static_cast<double>(rounds) / 1000.0 / static_cast<double>(state.range(0));
}
BENCHMARK(BM_NicCollect)->Arg(0)->Arg(4)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
