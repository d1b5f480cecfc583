// The drive-array controller table in-process: GETNEXT per object through SnmpExtensionQuery over a
// controller table of 10, 100 and 1,000 rows (TimeOut large: no reload during the walk) against a
// scalar GET (item 300) in the same run, and a reload of 1,000 rows per row against the bare
// get_reginfo of the key; and `snmpwalk` of the 1,000-row table through net-snmp's snmpd (AgentX
// master) and snmpsvc, in objects per second (skipped without net-snmp).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "agents/drumlin/drive_array.h"
#include "agents/drumlin/drumlin.h"
#include "agents/drumlin/testing/drive_array_records.h"
#include "agents/framework/extension_agent.h"
#include "outside/mibutil/quenby/quenby.h"
#include "platform/testing/host_root.h"
#include "tests/integration/snmp_relay_peers.h"
#include "tests/integration/tlr_service_process.h"
#include "tornel_config.h"

namespace {

namespace dat = drive_array_testing;

void WriteControllers(UINT rows) {
  std::vector<dat::Record> records;
  for (UINT i = 0; i < rows; ++i)
    records.push_back(dat::Controller(i + 1, "Controller " + std::to_string(i + 1), "SERIAL", i));
  dat::WriteRows(24, u"ControllerInfo", records);
}

// The agent's TimeOut setting at an hour (in milliseconds): no table reloads during a walk.
void KeepTablesAnHour() {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDrumlinSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                  nullptr);
  const DWORD timeout = 3600000;
  RegSetValueExW(key, u"TimeOut", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&timeout), 4);
  RegCloseKey(key);
}

BOOL Query(BYTE request_type, SnmpVarBindList* varbinds, AsnInteger32* error_status,
           AsnInteger32* error_index) {
  return AgentQuery(kDrumlinAgent, g_drumlin, request_type, varbinds, error_status, error_index);
}

// The agent's tables and entry points linked into this program, with the engine loaded as the
// agent library loads it.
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

Agent& TheAgent() {
  static Agent* agent = new Agent();  // one host for the whole run
  return *agent;
}

std::vector<UINT> Tornel(std::initializer_list<UINT> arcs) {
  std::vector<UINT> oid = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE};
  oid.insert(oid.end(), arcs);
  return oid;
}

// One GETNEXT walk of the controller table; the first walk of a size loads the table.
std::int64_t WalkControllers(PFNSNMPEXTENSIONQUERY query) {
  const std::vector<UINT> entry = Tornel({3, 2, 2, 1, 1});
  AsnObjectIdentifier view{static_cast<UINT>(entry.size()), const_cast<UINT*>(entry.data())};
  SnmpVarBind bind{};
  SnmpUtilOidCpy(&bind.name, &view);
  SnmpVarBindList list{&bind, 1};
  std::int64_t objects = 0;
  for (;;) {
    AsnInteger32 status = 0;
    AsnInteger32 index = 0;
    query(SNMP_PDU_GETNEXT, &list, &status, &index);
    if (status != 0 || SnmpUtilOidNCmp(&bind.name, &view, view.idLength) != 0) break;
    ++objects;
  }
  SnmpUtilVarBindFree(&bind);
  return objects;
}

void BM_ControllerGetNextPerObject(benchmark::State& state) {
  Agent& agent = TheAgent();
  if (agent.query == nullptr) {
    state.SkipWithError("the agent did not start");
    return;
  }
  const UINT rows = static_cast<UINT>(state.range(0));
  if (agent.rows != rows) {
    WriteControllers(rows);
    agent.rows = rows;
    g_drumlin_descriptors[kDaControllerTable].load_time = 0;  // the next walk reloads
    WalkControllers(agent.query);
  }
  std::int64_t objects = 0;
  for (auto _ : state)
    objects += WalkControllers(agent.query);
  state.SetItemsProcessed(objects);
  state.counters["objects_per_walk"] = static_cast<double>(objects) / static_cast<double>(state.iterations());
}

void BM_ScalarGet300(benchmark::State& state) {
  Agent& agent = TheAgent();
  if (agent.query == nullptr) {
    state.SkipWithError("the agent did not start");
    return;
  }
  std::vector<UINT> name = Tornel({3, 1, 1, 0});
  SnmpVarBind bind{};
  bind.name = {static_cast<UINT>(name.size()), name.data()};
  SnmpVarBindList list{&bind, 1};
  for (auto _ : state) {
    AsnInteger32 status = 0;
    AsnInteger32 index = 0;
    agent.query(SNMP_PDU_GET, &list, &status, &index);
    benchmark::DoNotOptimize(bind.value.asnValue.number);
    if (status != 0) state.SkipWithError("GET failed");
  }
  state.SetItemsProcessed(state.iterations());
}

// The loader of this process's own copy of the tables, 1,000 rows; items are rows.
void BM_ControllerReload(benchmark::State& state) {
  TheAgent();
  WriteControllers(1000);
  for (auto _ : state) {
    if (LoadDaControllerTable() != 0) state.SkipWithError("load failed");
  }
  g_drumlin_descriptors[kDaControllerTable].load_time = 0;
  TheAgent().rows = 0;
  state.SetItemsProcessed(state.iterations() * 1000);
}

// The bare read of the same key: get_reginfo for the size, then for the values.
void BM_ControllerGetRegInfo(benchmark::State& state) {
  TheAgent();
  WriteControllers(1000);
  std::vector<BYTE> buffer;
  for (auto _ : state) {
    DWORD length = 0;
    DWORD longest = 0;
    DWORD count = 0;
    get_reginfo(nullptr, 24, nullptr, nullptr, nullptr, &length, &longest, &count);
    buffer.resize(length);
    if (get_reginfo(nullptr, 24, nullptr, nullptr, buffer.data(), &length, &longest, &count) != 0)
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

// snmpd and snmpsvc serving the storage agent over a 1,000-row controller table, for the whole run.
class WalkSetup {
 public:
  static WalkSetup* Get() {
    static std::unique_ptr<WalkSetup> setup = [] {
      auto made = std::make_unique<WalkSetup>();
      if (!made->Start()) made.reset();
      return made;
    }();
    return setup.get();
  }
  std::size_t Walk() const {
    const std::string text = snmp_relay_test::RunCommand(
        snmpwalk_,
        {"-v2c", "-c", "dabench", "-On", "-t", "30", "-r", "1", "127.0.0.1:" + std::to_string(port_),
         ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE) + ".3.2.2.1.1"});
    std::size_t lines = 0;
    for (char c : text)
      lines += c == '\n' ? 1 : 0;
    return lines;
  }
  ~WalkSetup() {
    if (service_) service_->Stop();
    if (snmpd_) snmpd_->Stop();
  }

 private:
  bool Start() {
    snmpwalk_ = snmp_relay_test::FindProgram("snmpwalk");
    if (snmp_relay_test::FindProgram("snmpd").empty() || snmpwalk_.empty()) return false;
    snmp_relay_test::ConfineNetSnmp(root_.path());
    const auto imported = tlr_service_test::RunTool(
        root_,
        {"reg", "import", std::string(TORNEL_SOURCE_DIR) + "/agents/drumlin/testdata/storage-groups.reg"});
    if (imported.exit_code != 0) return false;
    KeepTablesAnHour();
    WriteControllers(1000);
    port_ = snmp_relay_test::FreePort(SOCK_DGRAM);
    const std::string agentx = "unix:" + root_.path() + "/agentx.sock";
    snmpd_ = snmp_relay_test::StartSnmpd(root_.path(), agentx, port_, "rocommunity dabench 127.0.0.1\n");
    if (snmpd_ == nullptr) return false;
    service_ = std::make_unique<snmp_relay_test::Peer>(winhost::testing::BinaryPath("snmpsvc"),
                                                       std::vector<std::string>{"run", "--agentx", agentx},
                                                       root_.path() + "/snmpsvc.out");
    return snmp_relay_test::WaitFor([&] { return Walk() == 43000; }, 120);
  }

  winhost::testing::TempHostRoot root_;
  std::string snmpwalk_;
  int port_ = 0;
  std::unique_ptr<snmp_relay_test::Peer> snmpd_, service_;
};

void BM_ControllerSnmpWalkThroughSnmpd(benchmark::State& state) {
  WalkSetup* setup = WalkSetup::Get();
  if (setup == nullptr) {
    state.SkipWithError("net-snmp is missing, or the table did not show up through snmpd");
    return;
  }
  std::size_t objects = 0;
  for (auto _ : state)
    objects += setup->Walk();
  state.SetItemsProcessed(static_cast<std::int64_t>(objects));
}

}  // namespace

BENCHMARK(BM_ControllerSnmpWalkThroughSnmpd)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ControllerGetNextPerObject)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_ScalarGet300);
BENCHMARK(BM_ControllerReload);
BENCHMARK(BM_ControllerGetRegInfo);
