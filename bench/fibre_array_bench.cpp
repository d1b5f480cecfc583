// The fibre-array tables in-process: GETNEXT per object through SnmpExtensionQuery over the host
// controllers (as the collector writes them) and the physical drives (58 columns) at 10, 100 and 1,000
// rows (TimeOut large: no reload during the walk) against the group's scalar GET (item 1600) in the same
// run; a reload of 1,000 host controllers, per row, against the bare get_reginfo of their key; and the
// resource volumes (fields kept and returned by the engine) against the switches (the agent's own
// copies), per object.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agents/drumlin/drumlin.h"
#include "agents/drumlin/fibre_array.h"
#include "agents/drumlin/testing/fibre_array_records.h"
#include "agents/framework/testing/agent_library.h"
#include "bench/agent_walk.h"
#include "bench/drumlin_agent.h"

namespace {

namespace fat = fibre_array_testing;
using agent_testing::Tornel;
using drumlin_bench::GetNextPerObject;
using drumlin_bench::TheAgent;
using drumlin_bench::WalkedTable;

void WriteHostControllers(UINT rows) {
  std::vector<fat::Record> records;
  for (UINT i = 0; i < rows; ++i) {
    fat::HostControllerData c;
    c.index = i;
    c.slot = static_cast<BYTE>(i % 8);
    c.model = 40;
    c.status = 2;
    c.condition = 2;
    c.overall_condition = 2;
    char wwn[24];
    std::snprintf(wwn, sizeof(wwn), "500143800%07X", i);
    c.node_wwn = wwn;
    c.port_wwn = wwn;
    c.serial = "8C93KD" + std::to_string(1000 + i);
    c.location = "Slot " + std::to_string(i % 8);
    c.firmware = "4.02.01";
    c.option_rom = "3.11";
    c.bus = static_cast<BYTE>(i / 8);
    c.device = static_cast<BYTE>(i % 8);
    records.push_back(fat::HostController(c));
  }
  fat::WriteHostControllers(records);
}

void WritePhysicalDrives(UINT rows) {
  std::vector<fat::Record> records;
  for (UINT i = 0; i < rows; ++i)
    records.push_back(fat::Physical(static_cast<WORD>(1 + i / 200), static_cast<BYTE>(i % 200),
                                    "TNL-FC146 146GB 15K", {10, 20, 30, 40, 50}));
  fat::WriteRows(fat::kPhysicalKey, u"Physical", records);
}

void WriteResourceVolumes(UINT rows) {
  std::vector<fat::Record> records;
  for (UINT i = 0; i < rows; ++i)
    records.push_back(
        fat::ResourceVolume(static_cast<WORD>(i), 1, "Volume " + std::to_string(i), "Snap pool"));
  fat::WriteRows(fat::kResourceVolumeKey, u"ResourceVolume", records);
}

void WriteSwitches(UINT rows) {
  std::vector<fat::Record> records;
  for (UINT i = 0; i < rows; ++i)
    records.push_back(fat::Switch(static_cast<WORD>(i), "fabric-" + std::to_string(i)));
  fat::WriteRows(fat::kSwitchKey, u"Switch", records);
}

WalkedTable g_host_controllers{Tornel({16, 2, 7, 1, 1}), kFcaHostControllerTable, 15, WriteHostControllers};
WalkedTable g_physical{Tornel({16, 2, 5, 1, 1}), kFcaPhysicalTable, 58, WritePhysicalDrives};
WalkedTable g_resource_volumes{Tornel({16, 2, 8, 1, 1}), kFcaResourceVolumeTable, 11, WriteResourceVolumes};
WalkedTable g_switches{Tornel({16, 4, 1, 1, 1}), kFcaSwitchTable, 13, WriteSwitches};

void BM_HostControllerGetNextPerObject(benchmark::State& state) {
  GetNextPerObject(state, &g_host_controllers);
}
void BM_PhysicalGetNextPerObject(benchmark::State& state) {
  GetNextPerObject(state, &g_physical);
}
void BM_ResourceVolumeGetNextPerObject(benchmark::State& state) {
  GetNextPerObject(state, &g_resource_volumes);
}
void BM_SwitchGetNextPerObject(benchmark::State& state) {
  GetNextPerObject(state, &g_switches);
}

void BM_ScalarGet1600(benchmark::State& state) {
  agent_bench::GetEachIteration(state, TheAgent().query, Tornel({16, 1, 1, 0}));
}

void BM_HostControllerReload(benchmark::State& state) {
  drumlin_bench::Reload(state, *FibreArrayTable(kFcaHostControllerTable), WriteHostControllers,
                        &g_host_controllers);
}
void BM_HostControllerGetRegInfo(benchmark::State& state) {
  drumlin_bench::GetRegInfo(state, fat::kHostControllerKey, WriteHostControllers, &g_host_controllers);
}

}  // namespace

BENCHMARK(BM_HostControllerGetNextPerObject)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_PhysicalGetNextPerObject)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_ScalarGet1600);
BENCHMARK(BM_HostControllerReload);
BENCHMARK(BM_HostControllerGetRegInfo);
BENCHMARK(BM_ResourceVolumeGetNextPerObject)->Arg(100);
BENCHMARK(BM_SwitchGetNextPerObject)->Arg(100);
