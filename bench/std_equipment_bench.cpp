// The standard-equipment collector's PCI steps: CollectPciTables (device tree, SMBIOS, both tables, the
// PciSlot records) and CheckPciDeviceChanges, on the sample machine and on a scaled one (32 slots, 256
// functions, 8 cards behind switches), per cycle and per function; and the nodes and MIB-heap bytes of
// the tables once merged into a live tree.
// The PCIe disk steps: WritePcieDiskRows and CheckPcieDiskChanges over 2 and 32 generated NVMe disks,
// per cycle and per disk, with the disk models' opens, controls and WMI passes per disk and cycle; and
// the boot-media kit's log read and parse on a full 512-line image.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/smbios.h"
#include "platform/com/com.h"
#include "platform/devio/devio.h"
#include "platform/devio/disks.h"
#include "platform/testing/host_root.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/system/boot_kit.h"
#include "tlr/system/pci_tables.h"
#include "tlr/system/pci_traps.h"
#include "tlr/system/pcie_disk_traps.h"
#include "tlr/system/pcie_disks.h"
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

// COM for the WMI queries of the disk steps, once per process.
void ComOnce() {
  static const bool done = [] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                         RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    return true;
  }();
  (void)done;
}

// `count` NVMe disks on the sample's two NVMe controllers (ports 1 and 3), every other one behind the
// "NvmeMini" pass-through.
nlohmann::json GeneratedDisks(int count) {
  const winhost::disks::Disk miniport = winhost::disks::CurrentDisks()->at(1);
  const winhost::disks::Disk classic = winhost::disks::CurrentDisks()->at(2);
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    nlohmann::json disk = winhost::disks::DiskToJson(i % 2 == 0 ? miniport : classic);
    disk["index"] = 10 + i;
    disk["serial"] = "GEN" + std::to_string(i);
    disk["pnp_id"] = "SCSI\\DISK&VEN_NVME&PROD_GEN\\5&1&0&" + std::to_string(i);
    list.push_back(disk);
  }
  return list;
}

void BM_PcieDiskCycle(benchmark::State& state) {
  Machine machine(false);
  ComOnce();
  const int count = static_cast<int>(state.range(0));
  std::string error;
  if (!winhost::disks::ReplaceDisks(GeneratedDisks(count), &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<PcieDiskInfo> previous;
  winhost::disks::ResetCounts();
  for (auto _ : state) {
    MIBTREE snapshot(0);
    WritePcieDiskRows(0, &snapshot);
    CheckPcieDiskChanges(&previous);
  }
  const winhost::disks::Counts counts = winhost::disks::CurrentCounts();
  const double per = static_cast<double>(state.iterations()) * count;
  state.counters["disks"] = count;
  state.counters["per_disk"] =
      benchmark::Counter(per, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["opens_per_disk"] = static_cast<double>(counts.opens) / per;
  state.counters["controls_per_disk"] = static_cast<double>(counts.controls) / per;
  state.counters["wmi_passes_per_disk"] = static_cast<double>(counts.wmi_passes) / per;
}
BENCHMARK(BM_PcieDiskCycle)->Arg(2)->Arg(32)->ArgNames({"disks"})->Unit(benchmark::kMillisecond);

// The kit's log: a 512-line image read from its disk, split, parsed and its events applied.
void BM_BootKitLog(benchmark::State& state) {
  winhost::testing::TempHostRoot root;
  const std::string dir = root.path() + "/kit";
  fs::copy(WINHOST_DEFAULT_MACHINE, dir, fs::copy_options::recursive);
  const std::string make = "python3 " TORNEL_SOURCE_DIR "/machines/tools/make_bootkit_log.py --lines 512 " +
                           dir + "/bootkit-log.bin";
  if (std::system(make.c_str()) != 0) std::abort();
  setenv("WINHOST_MACHINE", dir.c_str(), 1);
  std::size_t lines = 0;
  for (auto _ : state) {
    BootKitStatus status;
    ReadBootKitLog("\\\\.\\PHYSICALDRIVE4", &status);
    benchmark::DoNotOptimize(status.column12);
  }
  {
    std::vector<BYTE> area(kBootKitLogSize);
    HANDLE disk = CreateFileA("\\\\.\\PHYSICALDRIVE4", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    alignas(512) static BYTE buffer[kBootKitLogSize];
    DWORD read = 0;
    ReadFile(disk, buffer, sizeof buffer, &read, nullptr);
    CloseHandle(disk);
    std::string stamp;
    lines = SplitBootKitLog(buffer, sizeof buffer, &stamp).size();
  }
  state.counters["lines"] = static_cast<double>(lines);
  unsetenv("WINHOST_MACHINE");
}
BENCHMARK(BM_BootKitLog)->Unit(benchmark::kMicrosecond);

// The parse alone: split, card columns and events of a 512-line area in memory.
void BM_BootKitParse(benchmark::State& state) {
  std::vector<BYTE> area(kBootKitLogSize, 0xFF);
  std::size_t at = 0;
  for (int i = 0; i < 512; ++i) {
    const std::string line = "2026:12:" + std::to_string(1 + i / 60) + ":0:" + std::to_string(i % 60) +
                             ":0:9:Transfer Error on C1 Reads = " + std::to_string(i) +
                             " Writes = " + std::to_string(i);
    std::memcpy(&area[at], line.data(), line.size());
    at += line.size() + 1;
    area[at - 1] = 0;
  }
  for (auto _ : state) {
    std::string stamp;
    const std::vector<std::string> lines = SplitBootKitLog(area.data(), area.size(), &stamp);
    BootKitStatus status;
    ParseBootKitState(lines, &status);
    benchmark::DoNotOptimize(ApplyBootKitEvents(lines, std::string("2026:12:5:0:0:0:9:"), &status));
  }
}
BENCHMARK(BM_BootKitParse)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
