// For the storage agent's benchmarks: the agent's tables and entry points linked into the benchmark,
// with the engine loaded as the agent library loads it, in one host for the whole run; the TimeOut
// that keeps tables loaded through a walk; the bare read of a key that the loaders are measured
// against; and the GETNEXT walk of a table per object and its reload per row, measured the same way for
// every group.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "agents/drumlin/drumlin.h"
#include "agents/framework/column_table.h"
#include "agents/framework/extension_agent.h"
#include "bench/agent_walk.h"
#include "common/mib_store.h"
#include "outside/mibutil/quenby/quenby.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"

namespace drumlin_bench {

// The agent's TimeOut setting at an hour (in milliseconds): no table reloads during a walk.
inline void KeepTablesAnHour() {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDrumlinSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                  nullptr);
  const DWORD timeout = 3600000;
  RegSetValueExW(key, u"TimeOut", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&timeout), 4);
  RegCloseKey(key);
}

inline BOOL Query(BYTE request_type, SnmpVarBindList* varbinds, AsnInteger32* error_status,
                  AsnInteger32* error_index) {
  return AgentQuery(kDrumlinAgent, g_drumlin, request_type, varbinds, error_status, error_index);
}

// The started agent; `query` is null when it did not start. `rows` is the benchmark's to keep (the
// size of the table it last wrote).
struct Agent {
  winhost::testing::TempHostRoot root;
  PFNSNMPEXTENSIONQUERY query = nullptr;
  UINT rows = 0;

  Agent() {
    KeepTablesAnHour();
    HKEY key = nullptr;
    const std::u16string group = std::u16string(kMibStoreKey) + u"\\TornelStorage\\DriveArray";
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, group.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    const DWORD major = 1;
    RegSetValueExW(key, u"RevMajor", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&major), 4);
    RegCloseKey(key);
    HANDLE event = nullptr;
    AsnObjectIdentifier region{};
    if (AgentInit(kDrumlinAgent, g_drumlin, 0, &event, &region)) query = Query;
    SnmpUtilOidFree(&region);
  }
};

inline Agent& TheAgent() {
  static Agent* agent = new Agent();  // one host for the whole run
  return *agent;
}

// The bare read of a key: get_reginfo for the size, then for the values.
inline bool ReadKey(DWORD key_index, std::vector<BYTE>* buffer) {
  DWORD length = 0;
  DWORD longest = 0;
  DWORD count = 0;
  get_reginfo(nullptr, key_index, nullptr, nullptr, nullptr, &length, &longest, &count);
  buffer->resize(length);
  return get_reginfo(nullptr, key_index, nullptr, nullptr, buffer->data(), &length, &longest, &count) == 0;
}

// One table walked at a size: the first walk of a size writes the rows and loads them.
struct WalkedTable {
  std::vector<UINT> subtree;  // the entry's full OID
  UINT descriptor;
  UINT columns;
  void (*write)(UINT rows);
  UINT rows = 0;
};

// GETNEXT per object over the table at the benchmark's argument in rows; items are objects.
inline void GetNextPerObject(benchmark::State& state, WalkedTable* table) {
  Agent& agent = TheAgent();
  if (agent.query == nullptr) {
    state.SkipWithError("the agent did not start");
    return;
  }
  const UINT rows = static_cast<UINT>(state.range(0));
  if (table->rows != rows) {
    table->write(rows);
    table->rows = rows;
    g_drumlin_descriptors[table->descriptor].load_time = 0;  // the next walk reloads
    if (agent_bench::WalkSubtree(agent.query, table->subtree) !=
        static_cast<std::int64_t>(rows) * table->columns) {
      state.SkipWithError("the walk did not see every object");
      return;
    }
  }
  std::int64_t objects = 0;
  for (auto _ : state)
    objects += agent_bench::WalkSubtree(agent.query, table->subtree);
  state.SetItemsProcessed(objects);
  state.counters["objects_per_walk"] = static_cast<double>(objects) / static_cast<double>(state.iterations());
}

// The loader of this process's own copy of a table over 1,000 rows; items are rows.
inline void Reload(benchmark::State& state, const ServedColumnTable& table, void (*write)(UINT rows),
                   WalkedTable* walked) {
  TheAgent();
  write(1000);
  if (walked != nullptr) walked->rows = 0;
  for (auto _ : state) {
    if (table.load() != 0) state.SkipWithError("load failed");
  }
  g_drumlin_descriptors[table.columns->descriptor].load_time = 0;
  state.SetItemsProcessed(state.iterations() * 1000);
}

// The bare read of the key of those 1,000 rows; items are rows.
inline void GetRegInfo(benchmark::State& state, DWORD key_index, void (*write)(UINT rows),
                       WalkedTable* walked) {
  TheAgent();
  write(1000);
  if (walked != nullptr) walked->rows = 0;
  std::vector<BYTE> buffer;
  for (auto _ : state) {
    if (!ReadKey(key_index, &buffer)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

}  // namespace drumlin_bench
