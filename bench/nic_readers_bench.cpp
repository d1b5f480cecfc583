// The NIC collector's record readers over 3 and 64 PhysAdapter records, as a multiple of one value
// read measured in the same run (target: the cost per record at 64 no higher than at 3); and the NIC
// collection with `fenwick` hosted in this process, on the sample and on a description with 64
// Ethernet interfaces, against `fenwick`'s pass alone (request to done) taken in turn with it
// (target: at most 1.2 times the pass, so the collection waits for nothing beyond the pass).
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
  double collect_ns = 0;
  double pass_ns = 0;
  std::int64_t rounds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    collector.Collect(0, nullptr);
    collect_ns += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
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
}
BENCHMARK(BM_NicCollect)->Arg(0)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
