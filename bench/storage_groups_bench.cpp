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
using drumlin_bench::TheAgent;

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

// One table walked at a size: the first walk of a size writes the rows and loads them.
struct WalkedTable {
  std::vector<UINT> subtree;  // the entry's full OID
  UINT descriptor;
  UINT columns;
  void (*write)(UINT rows);
  UINT rows = 0;
};

void GetNextPerObject(benchmark::State& state, WalkedTable* table) {
  drumlin_bench::Agent& agent = TheAgent();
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

// The loader of this process's own copy of a table over 1,000 rows; items are rows.
void Reload(benchmark::State& state, UINT descriptor, void (*write)(UINT rows), WalkedTable* walked) {
  TheAgent();
  write(1000);
  if (walked != nullptr) walked->rows = 0;
  const ServedColumnTable& table = *StorageGroupTable(descriptor);
  for (auto _ : state) {
    if (table.load() != 0) state.SkipWithError("load failed");
  }
  g_drumlin_descriptors[descriptor].load_time = 0;
  state.SetItemsProcessed(state.iterations() * 1000);
}

void GetRegInfo(benchmark::State& state, DWORD key_index, void (*write)(UINT rows), WalkedTable* walked) {
  TheAgent();
  write(1000);
  if (walked != nullptr) walked->rows = 0;
  std::vector<BYTE> buffer;
  for (auto _ : state) {
    if (!drumlin_bench::ReadKey(key_index, &buffer)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_SasPhyDrvReload(benchmark::State& state) {
  Reload(state, kSasPhyDrvTable, WriteSasPhyDrives, &g_sas_drives);
}
void BM_SasPhyDrvGetRegInfo(benchmark::State& state) {
  GetRegInfo(state, kSasPhyDrvKey, WriteSasPhyDrives, &g_sas_drives);
}
void BM_BoxReload(benchmark::State& state) {
  Reload(state, kBoxTable, WriteBoxes, nullptr);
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
