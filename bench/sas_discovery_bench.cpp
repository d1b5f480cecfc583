// SAS topology discovery: one full pass with the rescan of all 256 SCSI ports (what every call of the
// SAS collector's entry points costs) over an adapter with 8 and with 256 drives behind expanders.
// Counters: time per drive, CSMI controls per drive and port-device opens per pass; the per-drive
// time at 256 drives should stay within twice that at 8.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform/testing/host_root.h"
#include "tlr/storage/box_list.h"
#include "tlr/storage/sas_topology.h"
#include "tlr/storage/testing/fake_csmi_hba.h"

namespace {

namespace st = storage_testing;

using Host = winhost::testing::TempHostWithEmptyMachine;

void BM_SasTopologyPass(benchmark::State& state) {
  Host host;
  SasTopologyResetForTesting();
  BoxListResetForTesting();
  const int drives = static_cast<int>(state.range(0));
  st::FakeCsmiHba hba(2, st::DisksBehindExpanders(drives));
  LONG count = 0;
  SasGetHbaRecords(nullptr, &count);  // the first pass creates the nodes
  const int controls_before = hba.controls();
  const int opens_before = hba.opens();
  for (auto _ : state) {
    count = 0;
    benchmark::DoNotOptimize(SasGetHbaRecords(nullptr, &count));
  }
  const double passes = static_cast<double>(state.iterations());
  state.counters["drives"] = SasTopologyCountsNow().drives;
  state.counters["per_drive"] =
      benchmark::Counter(passes * drives, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["controls_per_drive"] = (hba.controls() - controls_before) / passes / drives;
  state.counters["port_opens_per_pass"] = (hba.opens() - opens_before) / passes;
  SasTopologyResetForTesting();
  BoxListResetForTesting();
}
BENCHMARK(BM_SasTopologyPass)->Arg(8)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace
