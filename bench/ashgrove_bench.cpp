// The NIC agent in-process: the physical adapter table's load (through the engine's get_reginfo and
// the shared loader) against a bare get_reginfo of the same key, at 1, 100 and 1000 rows; and one
// poll of the trap store holding 512 records (10 of them NIC traps, taken by a stand-in SNMP service)
// against a bare enumeration of the same store.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "agents/ashgrove/ashgrove.h"
#include "agents/ashgrove/nic_traps.h"
#include "agentx/trap_record.h"
#include "bench/draining_service.h"
#include "common/mib_store.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"
#include "tests/support/nic_fixture.h"
#include "tests/support/trap_fixture.h"

namespace {

// Created on first use and never deleted, so no destructor runs at exit. Each benchmark reaches
// it, directly or through WriteAdapters, before touching the registry.
winhost::testing::TempHostRoot& Root() {
  static auto* root = new winhost::testing::TempHostRoot();  // one host for the whole run
  return *root;
}

// Clears the key before writing, because the host outlives each benchmark: a 1-row run after a
// 1000-row run would otherwise still find 1000 rows. Row numbers start at 1.
void WriteAdapters(int rows) {
  Root();
  const std::u16string path = std::u16string(kMibStoreKey) + u"\\" + nic_fixture::kPhysInterfaceKey;
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
  for (int i = 0; i < rows; ++i)
    nic_fixture::WriteRow(nic_fixture::SamplePhysAdapter(static_cast<DWORD>(i + 1)));
}

void BM_LoadPhysAdapterTable(benchmark::State& state) {
  WriteAdapters(static_cast<int>(state.range(0)));
  if (!BindNicEngine()) {
    state.SkipWithError("the engine did not bind");
    return;
  }
  // The load takes no arguments, so the table is selected through the engine's global state first;
  // the row count is then checked on the same descriptor.
  MibTableDescriptor& table = g_ashgrove_descriptors[2];
  g_ashgrove.current_descriptor = &table;
  for (auto _ : state) {
    if (LoadPhysAdapterTable() != 0 || table.row_count != state.range(0)) state.SkipWithError("load failed");
  }
  // The descriptor is global and outlives this benchmark, so the rows of the last load are
  // released here, outside the timed loop.
  FreeTableRows(&table, kPhysAdapterRows);
}
BENCHMARK(BM_LoadPhysAdapterTable)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_BareGetRegInfo(benchmark::State& state) {
  WriteAdapters(static_cast<int>(state.range(0)));
  if (!BindNicEngine()) {
    state.SkipWithError("the engine did not bind");
    return;
  }
  // Kept across iterations, so memory is allocated only when the data outgrows the capacity.
  std::vector<BYTE> buffer;
  for (auto _ : state) {
    DWORD length = 0, wanted = 0, count = 0;
    // With no buffer this call only asks for the length; the second one reads.
    g_ashgrove.get_reginfo(kPhysAdapterKeyIndex, nullptr, &length, &wanted, &count);
    // The extra byte keeps data() non-null even for a length of 0, so the second call cannot turn
    // into another size query.
    buffer.resize(length + 1);
    wanted = 0;
    if (g_ashgrove.get_reginfo(kPhysAdapterKeyIndex, buffer.data(), &length, &wanted, &count) != 0)
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_BareGetRegInfo)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// 502 records of other agents and 10 NIC traps.
void StoreTraps(bool others) {
  if (others) {
    const std::u16string path = std::u16string(kMibStoreKey) + u"\\" + kTrapStoreSubKey;
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
    const std::vector<BYTE> other =
        trap_fixture::Record(3016, {trap_fixture::SysName("x"), trap_fixture::TrapHost(1),
                                    trap_fixture::TornelText({3, 2, 2, 1, 1, 20}, {1}, "c")});
    for (int i = 0; i < 502; ++i)
      trap_fixture::Store(other);
  }
  // Runs in both modes: true rebuilds the full store of 512, false only adds these 10. Trap
  // numbers run 18011 to 18016, then 18011 to 18014 again.
  for (DWORD i = 0; i < 10; ++i) {
    nic_fixture::NicTrap trap;
    trap.trap_number = 18011 + i % 6;
    trap_fixture::Store(nic_fixture::NicTrapRecord(trap));
  }
}

void BM_PollNicTraps(benchmark::State& state) {
  Root();
  StoreTraps(true);
  DrainingService service(kNicTrapPipeline, 30);
  if (!service.started()) state.SkipWithError("the pipeline did not start");
  // The initial fill already holds 10 NIC traps; letting the first pass finish before the loop
  // keeps them out of the first timed poll, which must decode exactly 10.
  service.WaitForFirstPass();
  for (auto _ : state) {
    state.PauseTiming();
    // A poll uses up the NIC traps but leaves the other 502 records, so only the 10 are put back,
    // untimed.
    StoreTraps(false);
    state.ResumeTiming();
    PollNicTraps();
    if (LastTrapPassCounts().decoded != 10) state.SkipWithError("not 10 decoded");
  }
}
BENCHMARK(BM_PollNicTraps)->Unit(benchmark::kMicrosecond);

void BM_BareTrapStoreEnumeration(benchmark::State& state) {
  Root();
  StoreTraps(true);
  std::vector<WCHAR> name(kTrapValueNameRoom);
  std::vector<BYTE> data(kTrapDataRoom);
  for (auto _ : state) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTrapStoreKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
      state.SkipWithError("no store");
      break;
    }
    for (DWORD index = 0;; ++index) {
      // RegEnumValueW overwrites both lengths with the actual ones, so they are reset to the full
      // room for each value. Nothing is deleted, so 512 records take 513 calls, the last one
      // ending the loop.
      DWORD name_length = kTrapValueNameRoom;
      DWORD size = kTrapDataRoom;
      DWORD type = 0;
      if (RegEnumValueW(key, index, name.data(), &name_length, nullptr, &type, data.data(), &size) ==
          ERROR_NO_MORE_ITEMS)
        break;
    }
    RegCloseKey(key);
  }
}
BENCHMARK(BM_BareTrapStoreEnumeration)->Unit(benchmark::kMicrosecond);

}  // namespace
