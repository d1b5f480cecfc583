// The server agent in-process: a health scalar GET through SnmpExtensionQuery and its engine against
// a bare registry read of the same value (RegOpenKeyExW + RegQueryValueExW + RegCloseKey); the unload's
// tree deletion of 1,000 keys against the registry's own RegDeleteTreeW; a GETNEXT walk of the
// processor table at 10, 100 and 1,000 rows, per object (TimeOut large: no reload during a walk); the
// three PCI slot tables loaded from 300 PciSlot records against a bare get_reginfo of their key.
//
// The health group: a GETNEXT walk of tornel.6 per object over the sample's health records (written by
// the bridge service's own mirrors from the sample's MIB file) against a bare registry read of one of
// its values; the event log at 10, 10^3 and 10^4 rows walked by GETNEXT per object and reloaded per row
// against a bare get_reginfo of its key; and `snmpwalk` of tornel.6 through net-snmp's snmpd (AgentX
// master) and snmpsvc, in objects per second (skipped without net-snmp).
//
// The remote-management board: a GETNEXT walk of its event log at 10, 100 and 1,000 rows, per object;
// a GET of tornel.9.2.2.3.0 (read from "Controller" on every GET) through SnmpExtensionQuery against a
// bare open + query + close of that value.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agents/bexley/bexley.h"
#include "agents/bexley/health.h"
#include "agents/bexley/remote_board.h"
#include "agents/bexley/server_tables.h"
#include "agents/bexley/testing/health_records.h"
#include "agents/framework/extension_agent.h"
#include "agents/framework/testing/agent_library.h"
#include "bench/agent_walk.h"
#include "bench/snmpd_walk.h"
#include "common/mib_store.h"
#include "common/records/pci_slot.h"
#include "common/records/record_bytes.h"
#include "common/records/remote_board.h"
#include "common/records/std_equipment.h"
#include "ksb/mirror/testing/mirrored_records.h"
#include "outside/mibutil/ravelin/ravelin.h"
#include "platform/loader/loader.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "tornel_config.h"

namespace {

const std::u16string kHealthPath = std::u16string(kMibStoreKey) + u"\\TornelServer\\Health";

// The agent's own entry points linked into this program (its tables reachable), beside the loaded
// library.
BOOL LinkedQuery(BYTE request_type, SnmpVarBindList* varbinds, AsnInteger32* error_status,
                 AsnInteger32* error_index) {
  return BexleyQuery(request_type, varbinds, error_status, error_index);
}

struct Agent {
  winhost::testing::TempHostRoot root;
  HMODULE module = nullptr;
  PFNSNMPEXTENSIONQUERY query = nullptr;
  PFNSNMPEXTENSIONQUERY linked = nullptr;
  UINT cpu_rows = 0;

  Agent() {
    // TimeOut at an hour: no table reloads during a walk.
    HKEY settings = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, kBexleySettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &settings,
                    nullptr);
    const DWORD timeout = 3600000;
    RegSetValueExW(settings, u"TimeOut", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&timeout), 4);
    RegCloseKey(settings);
    for (const char16_t* group : {u"Std_Equip", u"System", u"Health", u"RemoteSeerwell", u"Rack"}) {
      HKEY key = nullptr;
      const std::u16string path = std::u16string(kMibStoreKey) + u"\\TornelServer\\" + group;
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr);
      const DWORD major = 1;
      RegSetValueExW(key, u"RevMajor", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&major), 4);
      RegCloseKey(key);
    }
    module = LoadLibraryA("bexley.dll");
    auto init = winhost::ProcAs<PFNSNMPEXTENSIONINIT>(GetProcAddress(module, "SnmpExtensionInit"));
    query = winhost::ProcAs<PFNSNMPEXTENSIONQUERY>(GetProcAddress(module, "SnmpExtensionQuery"));
    HANDLE event = nullptr;
    AsnObjectIdentifier region{};
    if (init == nullptr || !init(0, &event, &region)) query = nullptr;
    SnmpUtilOidFree(&region);
    if (AgentInit(kBexleyAgent, g_bexley, 0, &event, &region)) linked = LinkedQuery;
    SnmpUtilOidFree(&region);
    // Warm the registry store, so that the first benchmark does not pay for its settling.
    for (int i = 0; i < 3000; ++i) {
      HKEY key = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kHealthPath.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS)
        RegCloseKey(key);
    }
  }
};

Agent& TheAgent() {
  static Agent* agent = new Agent();  // one host for the whole run
  return *agent;
}

void BM_HealthGetThroughQuery(benchmark::State& state) {
  agent_bench::GetEachIteration(state, TheAgent().query, {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 6, 1, 1, 0});
}
BENCHMARK(BM_HealthGetThroughQuery);

void BM_HealthGetRegistryAlone(benchmark::State& state) {
  TheAgent();
  for (auto _ : state) {
    HKEY key = nullptr;
    DWORD value = 0;
    DWORD type = 0;
    DWORD size = sizeof(value);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kHealthPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      state.SkipWithError("no key");
    RegQueryValueExW(key, u"RevMajor", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_HealthGetRegistryAlone);

// 1,000 keys under the scratch tree: 10 branches of 99 leaves each.
void BuildTree() {
  for (int b = 0; b < 10; ++b) {
    for (int l = 0; l < 99; ++l) {
      HKEY key = nullptr;
      const std::u16string path = u"System\\TornelServer\\Branch" + std::u16string(1, char16_t(u'0' + b)) +
                                  u"\\Leaf" + std::u16string(1, char16_t(u'0' + l / 10)) +
                                  std::u16string(1, char16_t(u'0' + l % 10));
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr);
      RegCloseKey(key);
    }
  }
}

void BM_DeleteRegistryTree1000(benchmark::State& state) {
  TheAgent();
  for (auto _ : state) {
    state.PauseTiming();
    BuildTree();
    state.ResumeTiming();
    if (DeleteRegistryTree(HKEY_LOCAL_MACHINE, kServerScratchTree) != 1) state.SkipWithError("not deleted");
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_DeleteRegistryTree1000)->Unit(benchmark::kMillisecond);

void BM_RegDeleteTreeW1000(benchmark::State& state) {
  TheAgent();
  for (auto _ : state) {
    state.PauseTiming();
    BuildTree();
    state.ResumeTiming();
    if (RegDeleteTreeW(HKEY_LOCAL_MACHINE, kServerScratchTree) != ERROR_SUCCESS)
      state.SkipWithError("not deleted");
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_RegDeleteTreeW1000)->Unit(benchmark::kMillisecond);

// Makes `records` the only values of "TornelServer\`sub_key`", named `prefix` and a row number.
void WriteRecords(const char16_t* sub_key, const char* prefix,
                  const std::vector<std::vector<BYTE>>& records) {
  const std::u16string path = std::u16string(kMibStoreKey) + u"\\TornelServer\\" + sub_key;
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  for (std::size_t i = 0; i < records.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "%s%.3zX", prefix, i);
    const std::u16string wide(name, name + std::strlen(name));
    RegSetValueExW(key, wide.c_str(), 0, REG_BINARY, records[i].data(),
                   static_cast<DWORD>(records[i].size()));
  }
  RegCloseKey(key);
}

// `rows` processors as the bridge service writes them.
void WriteProcessors(UINT rows) {
  namespace r = cpu_record;
  std::vector<std::vector<BYTE>> records;
  for (UINT i = 0; i < rows; ++i) {
    std::vector<BYTE> cpu(r::kSize, 0);
    records::PutU32(&cpu[r::kIndex], i);
    records::PutText(&cpu[r::kText3], r::kText3Size, "Tornel T-6338 32-core processor @ 2.00GHz");
    records::PutU32(&cpu[r::kColumn4], 2000);
    records::PutText(&cpu[r::kText23], r::kText23Size, "CPU" + std::to_string(i + 1));
    records.push_back(cpu);
  }
  WriteRecords(u"Std_Equip\\Component\\Cpu", "Cpu", records);
}

// One GETNEXT walk of the processor table; the first walk of a size loads the table.
std::int64_t WalkProcessors(PFNSNMPEXTENSIONQUERY query) {
  return agent_bench::WalkSubtree(query, agent_testing::Tornel({1, 2, 2, 1, 1}));
}

// The processor table serves 19 of its 27 columns.
constexpr std::int64_t kCpuColumnsServed = 19;

void BM_CpuGetNextPerObject(benchmark::State& state) {
  Agent& agent = TheAgent();
  if (agent.linked == nullptr) {
    state.SkipWithError("the agent did not start");
    return;
  }
  const UINT rows = static_cast<UINT>(state.range(0));
  if (agent.cpu_rows != rows) {
    WriteProcessors(rows);
    agent.cpu_rows = rows;
    g_bexley_descriptors[kCpuTable].load_time = 0;  // the next walk reloads
    if (WalkProcessors(agent.linked) != rows * kCpuColumnsServed) {
      state.SkipWithError("the walk did not see every object");
      return;
    }
  }
  std::int64_t objects = 0;
  for (auto _ : state)
    objects += WalkProcessors(agent.linked);
  state.SetItemsProcessed(objects);
  state.counters["objects_per_walk"] = static_cast<double>(objects) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CpuGetNextPerObject)->Arg(10)->Arg(100)->Arg(1000);

// A MIB-store key read bare, as a loader of the utility library's family does: its size, then its
// values. The values read, or -1 when the key is missing or the read fails.
long BareRead(DWORD key_index, std::vector<BYTE>* buffer) {
  DWORD length = 0;
  DWORD longest = 0;
  DWORD count = 0;
  if (get_reginfo(nullptr, key_index, nullptr, kMibStoreKey, nullptr, &length, &longest, &count) !=
      ERROR_MORE_DATA)
    return -1;
  buffer->resize(length);
  if (get_reginfo(nullptr, key_index, nullptr, kMibStoreKey, buffer->data(), &length, &longest, &count) != 0)
    return -1;
  return static_cast<long>(count);
}

// 300 PciSlot records: 100 slots of three functions, each listing two entries.
void WritePciSlots() {
  std::vector<std::vector<BYTE>> records;
  for (DWORD slot = 0; slot < 100; ++slot) {
    for (DWORD function = 0; function < 3; ++function) {
      pci_slot::Fields f;
      f.bus = slot + 1;
      f.function = function;
      f.slot_number = slot;
      f.board_id = {0x86, 0x80, 0x72, 0x15, 0, 0, 0, 0};
      f.description = "Dual Port 10GbE SFP+ Server Adapter";
      f.class_name = "Network controller";
      f.function_marker = 0xFF;
      const pci_slot::Record built = pci_slot::Build(f);
      std::vector<BYTE> record(built.begin(), built.end());
      record[pci_slot::kEntryCount] = 2;
      records.push_back(record);
    }
  }
  WriteRecords(u"Std_Equip\\Component\\PCI\\Slot", "PciSlot", records);
}

void BM_PciSlotTablesLoad300(benchmark::State& state) {
  Agent& agent = TheAgent();
  if (agent.linked == nullptr) {
    state.SkipWithError("the agent did not start");
    return;
  }
  WritePciSlots();
  const ServedColumnTable& table = *ServerTableOf(kPciSlotTable);
  for (auto _ : state) {
    if (table.load() != 0) state.SkipWithError("not loaded");
  }
  if (g_bexley_descriptors[kPciSlotTable].row_count != 100 ||
      g_bexley_descriptors[kPciFunctionTable].row_count != 300 ||
      g_bexley_descriptors[kPciEntryTable].row_count != 600)
    state.SkipWithError("wrong row counts");
  state.SetItemsProcessed(state.iterations() * 300);
}
BENCHMARK(BM_PciSlotTablesLoad300)->Unit(benchmark::kMicrosecond);

// The same key read bare.
void BM_PciSlotKeyBareRead300(benchmark::State& state) {
  TheAgent();
  WritePciSlots();
  std::vector<BYTE> buffer;
  for (auto _ : state) {
    if (BareRead(77, &buffer) != 300) state.SkipWithError("not read");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations() * 300);
}
BENCHMARK(BM_PciSlotKeyBareRead300)->Unit(benchmark::kMicrosecond);

// The sample's health records as the bridge service writes them: its health mirrors run against the
// sample's MIB file through an in-process bridge. False when a mirror fails.
bool WriteSampleHealth() {
  const std::string path = std::string(TORNEL_SOURCE_DIR) + "/machines/sample/xmc_mib.snmpwalk";
  std::string error;
  const auto cells = ksb_testing::MibFileCells(path, &error);
  if (!cells) return false;
  ksb_testing::ScriptedBridge bridge;
  bridge.mib = *cells;
  for (ksb_testing::GroupMirror mirror : ksb_testing::PartMirrors(ksb_testing::Part::kHealth))
    if (mirror(bridge) != 0) return false;
  return true;
}

// The event log with `rows` entries, each with its text and 16 bytes of data.
void WriteEvents(UINT rows) {
  std::vector<health_testing::Record> events;
  events.reserve(rows);
  for (UINT i = 0; i < rows; ++i)
    events.push_back(
        health_testing::Event(i + 1, "Power supply 2 AC input lost", std::vector<BYTE>(16, 0x5A)));
  health_testing::WriteRows(91, "Event", events);
}

// The event log's nine columns.
constexpr std::int64_t kEventColumns = 9;

// The health group as the sample leaves it, walked by GETNEXT (its tables loaded by the first walk).
void BM_HealthGroupGetNextPerObject(benchmark::State& state) {
  Agent& agent = TheAgent();
  if (agent.linked == nullptr || !WriteSampleHealth()) {
    state.SkipWithError("the agent did not start, or the sample's records were not written");
    return;
  }
  for (const ServerTableDef& def : HealthTables())
    g_bexley_descriptors[def.table->columns->descriptor].load_time = 0;
  const std::vector<UINT> group = agent_testing::Tornel({6});
  const std::int64_t per_walk = agent_bench::WalkSubtree(agent.linked, group);
  std::int64_t objects = 0;
  for (auto _ : state)
    objects += agent_bench::WalkSubtree(agent.linked, group);
  if (per_walk == 0 || objects != per_walk * static_cast<std::int64_t>(state.iterations()))
    state.SkipWithError("the walks differ");
  state.SetItemsProcessed(objects);
  state.counters["objects_per_walk"] = static_cast<double>(per_walk);
}
BENCHMARK(BM_HealthGroupGetNextPerObject);

// The bare registry read of one of the group's values ("LastCriticalErr", 628 bytes), in the same run.
void BM_HealthValueRegistryAlone(benchmark::State& state) {
  TheAgent();
  if (!WriteSampleHealth()) state.SkipWithError("the sample's records were not written");
  const std::u16string path = health_testing::KeyPath(47);
  BYTE value[last_critical_err::kSize];
  for (auto _ : state) {
    HKEY key = nullptr;
    DWORD type = 0;
    DWORD size = sizeof(value);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      state.SkipWithError("no key");
    RegQueryValueExW(key, last_critical_err::kValueName, nullptr, &type, value, &size);
    RegCloseKey(key);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HealthValueRegistryAlone);

void BM_EventLogGetNextPerObject(benchmark::State& state) {
  Agent& agent = TheAgent();
  if (agent.linked == nullptr) {
    state.SkipWithError("the agent did not start");
    return;
  }
  const UINT rows = static_cast<UINT>(state.range(0));
  WriteEvents(rows);
  g_bexley_descriptors[kEventLogTable].load_time = 0;  // the first walk loads
  const std::vector<UINT> log = agent_testing::Tornel({6, 2, 11, 3});
  if (agent_bench::WalkSubtree(agent.linked, log) != rows * kEventColumns) {
    state.SkipWithError("the walk did not see every object");
    return;
  }
  std::int64_t objects = 0;
  for (auto _ : state)
    objects += agent_bench::WalkSubtree(agent.linked, log);
  state.SetItemsProcessed(objects);
}
BENCHMARK(BM_EventLogGetNextPerObject)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_EventLogReload(benchmark::State& state) {
  Agent& agent = TheAgent();
  if (agent.linked == nullptr) {
    state.SkipWithError("the agent did not start");
    return;
  }
  const UINT rows = static_cast<UINT>(state.range(0));
  WriteEvents(rows);
  const ServedColumnTable& table = *ServerTableOf(kEventLogTable);
  for (auto _ : state) {
    if (table.load() != 0) state.SkipWithError("not loaded");
  }
  if (g_bexley_descriptors[kEventLogTable].row_count != rows) state.SkipWithError("wrong row count");
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_EventLogReload)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The same key read bare.
void BM_EventLogBareGetRegInfo(benchmark::State& state) {
  TheAgent();
  const UINT rows = static_cast<UINT>(state.range(0));
  WriteEvents(rows);
  std::vector<BYTE> buffer;
  for (auto _ : state) {
    if (BareRead(91, &buffer) != rows) state.SkipWithError("not read");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_EventLogBareGetRegInfo)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// snmpd and snmpsvc serving the server agent over the sample's health records, for the whole run
// (TimeOut an hour: no table reloads during the walks).
agent_bench::SnmpdWalk* HealthWalk() {
  static const std::unique_ptr<agent_bench::SnmpdWalk> walk = agent_bench::SnmpdWalk::Start({
      .registry_file = "agents/bexley/testdata/server-groups.reg",
      .community = "healthbench",
      .subtree = "6",
      .prepare =
          [] {
            if (!WriteSampleHealth()) return false;
            HKEY settings = nullptr;
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, kBexleySettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &settings, nullptr);
            const DWORD timeout = 3600000;
            RegSetValueExW(settings, u"TimeOut", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&timeout), 4);
            RegCloseKey(settings);
            return true;
          },
      .ready = [](std::size_t objects) { return objects > 500; },
      .ready_seconds = 120,
  });
  return walk.get();
}

void BM_HealthSnmpWalkThroughSnmpd(benchmark::State& state) {
  agent_bench::SnmpdWalk* setup = HealthWalk();
  if (setup == nullptr) {
    state.SkipWithError("net-snmp is missing, or the group did not show up through snmpd");
    return;
  }
  std::size_t objects = 0;
  for (auto _ : state)
    objects += setup->Walk();
  state.SetItemsProcessed(static_cast<std::int64_t>(objects));
}
BENCHMARK(BM_HealthSnmpWalkThroughSnmpd)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The board's event log with `rows` entries as the bridge service writes them.
void WriteBoardEvents(UINT rows) {
  namespace r = rs_event;
  std::vector<std::vector<BYTE>> records;
  records.reserve(rows);
  for (UINT i = 0; i < rows; ++i) {
    std::vector<BYTE> event(r::kSize, 0);
    records::PutU32(&event[r::kIndex], i + 1);
    records::PutU32(&event[r::kColumn2], 2);
    const BYTE when[r::kBytes3Size] = {0x07, 0xE8, 0x08, 0x0E, 0x09, 0x0A, 0x02};
    std::memcpy(&event[r::kBytes3], when, sizeof(when));
    records::PutText(&event[r::kText4], r::kText4Size, "User admin logged in from 192.0.2.201");
    records.push_back(event);
  }
  WriteRecords(u"RemoteSeerwell\\Component\\EventLog", "Event", records);
}

void BM_BoardEventLogGetNextPerObject(benchmark::State& state) {
  Agent& agent = TheAgent();
  if (agent.linked == nullptr) {
    state.SkipWithError("the agent did not start");
    return;
  }
  const UINT rows = static_cast<UINT>(state.range(0));
  WriteBoardEvents(rows);
  g_bexley_descriptors[kRsEventLogTable].load_time = 0;  // the first walk reloads
  const auto walk = [&] {
    return agent_bench::WalkSubtree(agent.linked, agent_testing::Tornel({9, 2, 3, 2, 1}));
  };
  if (walk() != static_cast<std::int64_t>(rows) * 4) {
    state.SkipWithError("the walk did not see every object");
    return;
  }
  std::int64_t objects = 0;
  for (auto _ : state)
    objects += walk();
  state.SetItemsProcessed(objects);
}
BENCHMARK(BM_BoardEventLogGetNextPerObject)->Arg(10)->Arg(100)->Arg(1000);

const std::u16string kControllerPath =
    std::u16string(kMibStoreKey) + u"\\" + std::u16string(rs_controller::kSubKey);

void WriteController() {
  std::vector<BYTE> record(rs_controller::kSize, 0);
  records::PutText(&record[rs_controller::kText1], rs_controller::kText1Size, "3.10");
  records::PutU32(&record[rs_controller::WordOffset3To10(3)], 2);
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, kControllerPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                  nullptr);
  RegSetValueExW(key, rs_controller::kValueName, 0, REG_BINARY, record.data(), rs_controller::kSize);
  RegCloseKey(key);
}

void BM_BoardControllerGetThroughQuery(benchmark::State& state) {
  PFNSNMPEXTENSIONQUERY query = TheAgent().query;
  WriteController();
  agent_bench::GetEachIteration(state, query, {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 9, 2, 2, 3, 0},
                                [](const AsnAny& value) { return value.asnValue.number == 2; });
}
BENCHMARK(BM_BoardControllerGetThroughQuery);

void BM_BoardControllerRegistryAlone(benchmark::State& state) {
  TheAgent();
  WriteController();
  BYTE record[rs_controller::kSize];
  for (auto _ : state) {
    HKEY key = nullptr;
    DWORD size = sizeof(record);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kControllerPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      state.SkipWithError("no key");
    RegQueryValueExW(key, rs_controller::kValueName, nullptr, nullptr, record, &size);
    RegCloseKey(key);
    benchmark::DoNotOptimize(record[17]);
  }
}
BENCHMARK(BM_BoardControllerRegistryAlone);

}  // namespace
