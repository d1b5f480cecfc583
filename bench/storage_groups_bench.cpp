// The SCSI, storage-system and IDE tables in-process: GETNEXT per object through SnmpExtensionQuery
// over the SAS physical-drive table (texts stored and answered through the engine) and the ATA-disk
// table (texts the agent's own copies) at 10, 100 and 1,000 rows (TimeOut large: no reload during the
// walk) against the SCSI group's scalar GET (item 500) in the same run; and reloads of 1,000 SAS
// physical drives and of 1,000 boxes, per row, against the bare get_reginfo of their keys.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "agents/drumlin/drumlin.h"
#include "agents/drumlin/storage_groups.h"
#include "agents/drumlin/testing/storage_records.h"
#include "agents/framework/testing/agent_library.h"
#include "bench/agent_walk.h"
#include "bench/drumlin_agent.h"

namespace {

namespace st = storage_testing;
using agent_testing::Tornel;
using drumlin_bench::GetNextPerObject;
using drumlin_bench::GetRegInfo;
using drumlin_bench::Reload;
using drumlin_bench::TheAgent;
using drumlin_bench::WalkedTable;

constexpr DWORD kSasPhyDrvKey = 153;
constexpr DWORD kAtaDiskKey = 135;
constexpr DWORD kBoxKey = 46;
constexpr UINT kSasPhyDrvColumns = 31;
constexpr UINT kAtaDiskColumns = 26;

void WriteSasPhyDrives(UINT rows) {
  std::vector<st::Record> records;
  for (UINT i = 0; i < rows; ++i)
    records.push_back(
        st::SasPhyDrv(1, i + 1, "TNL-SAS600 600GB 10K", "6SL0" + std::to_string(100000 + i), "TN03"));
  st::WriteRows(kSasPhyDrvKey, u"SasPhyDrv", records);
}

void WriteAtaDisks(UINT rows) {
  std::vector<st::Record> records;
  for (UINT i = 0; i < rows; ++i)
    records.push_back(st::AtaDisk(static_cast<BYTE>(i / 256), static_cast<BYTE>(i % 256), "Corvane AT-500",
                                  "1.02", "CV" + std::to_string(500000 + i)));
  st::WriteRows(kAtaDiskKey, u"AtaDisk", records);
}

void WriteBoxes(UINT rows) {
  std::vector<st::Record> records;
  for (UINT i = 0; i < rows; ++i)
    records.push_back(
        st::Box(i + 1, 1, "Shelf " + std::to_string(i + 1), "SGH" + std::to_string(1000000 + i)));
  st::WriteRows(kBoxKey, u"Box", records);
}

WalkedTable g_sas_drives{Tornel({5, 5, 2, 1, 1}), kSasPhyDrvTable, kSasPhyDrvColumns, WriteSasPhyDrives};
WalkedTable g_ata_disks{Tornel({14, 2, 4, 1, 1}), kAtaDiskTable, kAtaDiskColumns, WriteAtaDisks};

void BM_SasPhyDrvGetNextPerObject(benchmark::State& state) {
  GetNextPerObject(state, &g_sas_drives);
}
void BM_AtaDiskGetNextPerObject(benchmark::State& state) {
  GetNextPerObject(state, &g_ata_disks);
}

void BM_ScalarGet500(benchmark::State& state) {
  agent_bench::GetEachIteration(state, TheAgent().query, Tornel({5, 1, 1, 0}));
}

void BM_SasPhyDrvReload(benchmark::State& state) {
  Reload(state, *StorageGroupTable(kSasPhyDrvTable), WriteSasPhyDrives, &g_sas_drives);
}
void BM_SasPhyDrvGetRegInfo(benchmark::State& state) {
  GetRegInfo(state, kSasPhyDrvKey, WriteSasPhyDrives, &g_sas_drives);
}
void BM_BoxReload(benchmark::State& state) {
  Reload(state, *StorageGroupTable(kBoxTable), WriteBoxes, nullptr);
}
void BM_BoxGetRegInfo(benchmark::State& state) {
  GetRegInfo(state, kBoxKey, WriteBoxes, nullptr);
}

}  // namespace

BENCHMARK(BM_SasPhyDrvGetNextPerObject)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_AtaDiskGetNextPerObject)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_ScalarGet500);
BENCHMARK(BM_SasPhyDrvReload);
BENCHMARK(BM_SasPhyDrvGetRegInfo);
BENCHMARK(BM_BoxReload);
BENCHMARK(BM_BoxGetRegInfo);
