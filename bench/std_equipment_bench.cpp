// The standard-equipment collector's PCI steps: CollectPciTables (device tree, SMBIOS, both tables, the
// PciSlot records) and CheckPciDeviceChanges, on the sample machine and on a scaled one (32 slots, 256
// functions, 8 cards behind switches), per cycle and per function; and the nodes and MIB-heap bytes of
// the tables once merged into a live tree.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/smbios.h"
#include "platform/testing/host_root.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/system/pci_tables.h"
#include "tlr/system/pci_traps.h"
#include "tornel_config.h"

namespace {

namespace fs = std::filesystem;

// A fresh host; the description is the sample, or the scaled one made in the host root.
struct Machine {
  explicit Machine(bool scaled) {
    std::string dir = WINHOST_DEFAULT_MACHINE;
    if (scaled) {
      dir = root.path() + "/scaled";
      fs::copy(WINHOST_DEFAULT_MACHINE, dir, fs::copy_options::recursive);
      const std::string tools = TORNEL_SOURCE_DIR "/machines/tools/";
      const std::string make = "python3 " + tools + "make_smbios.py --slots 32 " + dir +
                               "/smbios.bin && python3 " + tools + "make_devices.py --slots 32 " + dir +
                               "/devices.json";
      if (std::system(make.c_str()) != 0) std::abort();
    }
    setenv("WINHOST_MACHINE", dir.c_str(), 1);
    MibTreeStartup();
    smbios = std::make_unique<SMBIOS>();
  }
  ~Machine() {
    smbios.reset();
    MibTreeShutdown();
    unsetenv("WINHOST_MACHINE");
  }
  winhost::testing::TempHostRoot root;
  std::unique_ptr<SMBIOS> smbios;
};

void BM_PciCycle(benchmark::State& state) {
  Machine machine(state.range(0) != 0);
  std::vector<PciDeviceEntry> current, previous;
  std::size_t functions = 0;
  for (auto _ : state) {
    MIBTREE snapshot(0);
    CollectPciTables(machine.smbios.get(), &current, &snapshot);
    functions = current.size();
    CheckPciDeviceChanges(&current, &previous);
  }
  state.counters["functions"] = static_cast<double>(functions);
  state.counters["per_function"] =
      benchmark::Counter(static_cast<double>(state.iterations() * functions),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // The tables merged into a live tree: nodes and heap bytes.
  MIBTREE live(1);
  {
    MIBTREE snapshot(0);
    CollectPciTables(machine.smbios.get(), &current, &snapshot);
    live.Merge(&snapshot);
  }
  const MibTreeStats after = MibTreeStatistics();
  state.counters["live_nodes"] = static_cast<double>(after.nodes);
  state.counters["heap_bytes"] = static_cast<double>(after.heap_allocated);
}
BENCHMARK(BM_PciCycle)->Arg(0)->Arg(1)->ArgNames({"scaled"})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
