// The SAS collector's Collect (host adapter table, drive comparison, drive table, logical drives, with
// the rows stored in the MIB store) over an adapter with 8 and with 256 drives behind expanders.
// Counters: time per drive (the per-drive time at 256 drives should stay within twice that at 8) and
// CSMI controls per collection.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform/testing/host_root.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/storage/box_list.h"
#include "tlr/storage/sas_collector.h"
#include "tlr/storage/sas_topology.h"
#include "tlr/storage/testing/fake_csmi_hba.h"

namespace {

namespace st = storage_testing;

using Host = winhost::testing::TempHostWithEmptyMachine;

void BM_SasCollect(benchmark::State& state) {
  Host host;
  SasTopologyResetForTesting();
  BoxListResetForTesting();
  MibTreeStartup();
  const int drives = static_cast<int>(state.range(0));
  st::FakeCsmiHba hba(2, st::DisksBehindExpanders(drives));
  KPZSCSIDataCollector head;
  KPZSASDataCollector sas(&head);
  {
    MIBTREE snapshot(0);
    sas.Collect(1, &snapshot);  // the first collection creates the nodes
  }
  const int controls_before = hba.controls();
  for (auto _ : state) {
    MIBTREE snapshot(0);
    sas.Collect(0, &snapshot);
  }
  const double collections = static_cast<double>(state.iterations());
  state.counters["drives"] = static_cast<double>(sas.KeptDrives().size());
  state.counters["per_drive"] =
      benchmark::Counter(collections * drives, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["controls_per_collection"] = (hba.controls() - controls_before) / collections;
  MibTreeShutdown();
  SasTopologyResetForTesting();
  BoxListResetForTesting();
}
BENCHMARK(BM_SasCollect)->Arg(8)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace
