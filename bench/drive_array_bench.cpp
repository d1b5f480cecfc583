// The drive-array physical-drive table (80 columns) in-process: GETNEXT per object through
// SnmpExtensionQuery over 10, 100 and 1,000 drives (TimeOut large: no reload during the walk) against a
// scalar GET (item 300) in the same run; reloads of 1,000 physical drives, and of 1,000 thresholds
// paired with 1,000 physical drives, per row against the bare get_reginfo of their keys; and
// `snmpwalk` of the 1,000-drive table through net-snmp's snmpd (AgentX master) and snmpsvc, in objects
// per second (skipped without net-snmp).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "agents/drumlin/drive_array.h"
#include "agents/drumlin/drumlin.h"
#include "agents/drumlin/testing/drive_array_records.h"
#include "agents/framework/extension_agent.h"
#include "agents/framework/testing/agent_library.h"
#include "bench/agent_walk.h"
#include "bench/drumlin_agent.h"
#include "bench/snmpd_walk.h"
#include "outside/mibutil/quenby/quenby.h"
#include "platform/testing/host_root.h"
#include "tornel_config.h"

namespace {

namespace dat = drive_array_testing;

constexpr DWORD kPhysicalKey = 28;
constexpr DWORD kThresholdKey = 60;
constexpr UINT kPhysicalColumns = 80;

// `rows` physical drives of one controller, each with its model, serial, location and WWID texts.
void WritePhysicalDrives(UINT rows) {
  std::vector<dat::Record> records;
  for (UINT i = 0; i < rows; ++i) {
    dat::Record drive = dat::PhysicalDrive(1, static_cast<WORD>(i + 1), "TNL-HD1200S 1.2TB 10K SAS", i + 1);
    records::PutText(&drive[phy_drv_info::kText4], phy_drv_info::kText4Size, "TN04");
    records::PutText(&drive[phy_drv_info::kText51], phy_drv_info::kText51Size,
                     "Port 1I Box 1 Bay " + std::to_string(i + 1));
    records::PutText(&drive[phy_drv_info::kText64], phy_drv_info::kText64Size,
                     "5000C500A1B2" + std::to_string(i));
    records.push_back(drive);
  }
  dat::WriteRows(kPhysicalKey, u"PhyDrvInfo", records);
}

void WriteThresholds(UINT rows) {
  std::vector<dat::Record> records;
  for (UINT i = 0; i < rows; ++i)
    records.push_back(dat::Threshold(1, static_cast<WORD>(i + 1), i));
  dat::WriteRows(kThresholdKey, u"Threshold", records);
}

using agent_testing::Tornel;
using drumlin_bench::Agent;
using drumlin_bench::KeepTablesAnHour;
using drumlin_bench::ReadKey;
using drumlin_bench::TheAgent;

// One GETNEXT walk of the physical-drive table; the first walk of a size loads the table.
std::int64_t WalkPhysicalDrives(PFNSNMPEXTENSIONQUERY query) {
  return agent_bench::WalkSubtree(query, Tornel({3, 2, 5, 1, 1}));
}

void BM_PhysicalGetNextPerObject(benchmark::State& state) {
  Agent& agent = TheAgent();
  if (agent.query == nullptr) {
    state.SkipWithError("the agent did not start");
    return;
  }
  const UINT rows = static_cast<UINT>(state.range(0));
  if (agent.rows != rows) {
    WritePhysicalDrives(rows);
    agent.rows = rows;
    g_drumlin_descriptors[kDaPhysicalTable].load_time = 0;  // the next walk reloads
    if (WalkPhysicalDrives(agent.query) != static_cast<std::int64_t>(rows) * kPhysicalColumns) {
      state.SkipWithError("the walk did not see every object");
      return;
    }
  }
  std::int64_t objects = 0;
  for (auto _ : state)
    objects += WalkPhysicalDrives(agent.query);
  state.SetItemsProcessed(objects);
  state.counters["objects_per_walk"] = static_cast<double>(objects) / static_cast<double>(state.iterations());
}

void BM_ScalarGet300(benchmark::State& state) {
  agent_bench::GetEachIteration(state, TheAgent().query, Tornel({3, 1, 1, 0}));
}

// The loaders of this process's own copy of the tables, 1,000 rows; items are rows.
void BM_PhysicalReload(benchmark::State& state) {
  TheAgent();
  WritePhysicalDrives(1000);
  const ServedColumnTable& table = *DriveArrayTable(kDaPhysicalTable);
  for (auto _ : state) {
    if (table.load() != 0) state.SkipWithError("load failed");
  }
  g_drumlin_descriptors[kDaPhysicalTable].load_time = 0;
  TheAgent().rows = 0;
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_PhysicalGetRegInfo(benchmark::State& state) {
  TheAgent();
  WritePhysicalDrives(1000);
  TheAgent().rows = 0;
  std::vector<BYTE> buffer;
  for (auto _ : state) {
    if (!ReadKey(kPhysicalKey, &buffer)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

// Each threshold row is built with the physical-drive record at its position: both keys are read.
void BM_ThresholdReload(benchmark::State& state) {
  TheAgent();
  WritePhysicalDrives(1000);
  WriteThresholds(1000);
  TheAgent().rows = 0;
  const ServedColumnTable& table = *DriveArrayTable(kDaThresholdTable);
  for (auto _ : state) {
    if (table.load() != 0) state.SkipWithError("load failed");
  }
  g_drumlin_descriptors[kDaThresholdTable].load_time = 0;
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_ThresholdGetRegInfo(benchmark::State& state) {
  TheAgent();
  WritePhysicalDrives(1000);
  WriteThresholds(1000);
  TheAgent().rows = 0;
  std::vector<BYTE> thresholds;
  std::vector<BYTE> drives;
  for (auto _ : state) {
    if (!ReadKey(kThresholdKey, &thresholds) || !ReadKey(kPhysicalKey, &drives))
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(thresholds.data());
    benchmark::DoNotOptimize(drives.data());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

// snmpd and snmpsvc serving the storage agent over 1,000 physical drives, for the whole run.
agent_bench::SnmpdWalk* PhysicalWalk() {
  static const std::unique_ptr<agent_bench::SnmpdWalk> walk = agent_bench::SnmpdWalk::Start({
      .registry_file = "agents/drumlin/testdata/storage-groups.reg",
      .community = "dabench",
      .subtree = "3.2.5.1.1",
      .prepare =
          [] {
            KeepTablesAnHour();
            WritePhysicalDrives(1000);
            return true;
          },
      .ready = [](std::size_t objects) { return objects == 1000 * kPhysicalColumns; },
      .ready_seconds = 300,
  });
  return walk.get();
}

void BM_PhysicalSnmpWalkThroughSnmpd(benchmark::State& state) {
  agent_bench::SnmpdWalk* setup = PhysicalWalk();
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

BENCHMARK(BM_PhysicalSnmpWalkThroughSnmpd)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PhysicalGetNextPerObject)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_ScalarGet300);
BENCHMARK(BM_PhysicalReload);
BENCHMARK(BM_PhysicalGetRegInfo);
BENCHMARK(BM_ThresholdReload);
BENCHMARK(BM_ThresholdGetRegInfo);
