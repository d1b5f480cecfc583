// The SAS collector's Collect (host adapter table, drive comparison, drive table, logical drives, with
// the rows stored in the MIB store) over an adapter with 8 and with 256 drives behind expanders.
// Counters: time per drive (the per-drive time at 256 drives should stay within twice that at 8) and
// CSMI controls per collection.
//
// The IDE collector's Collect (controller table, disk status changes, disk table with the WMI check of
// each disk, the rows stored) over the sample machine's SATA port with 1 and with 16 SATA disks.
// Counters: time per disk, device controls and WMI disk queries per disk and collection.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/com/com.h"
#include "platform/devio/disks.h"
#include "platform/machine/machine.h"
#include "tlr/storage/ide_collector.h"
#include "tlr/storage/ide_library.h"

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

// A copy of the sample description whose SATA port holds `count` disks like its boot disk, each with
// a serial number of its own (in the disk list and in its IDENTIFY words 10-19).
void DescribeSataDisks(const std::string& root, int count) {
  namespace fs = std::filesystem;
  unsetenv("WINHOST_MACHINE");
  const fs::path sample = winhost::MachineDir();
  const fs::path dir = fs::path(root) / "sata-machine";
  fs::copy(sample, dir, fs::copy_options::recursive);
  nlohmann::json disks = nlohmann::json::parse(std::ifstream(dir / "disks.json"));
  nlohmann::json storage = nlohmann::json::parse(std::ifstream(dir / "storage.json"));
  const nlohmann::json boot = disks["disks"][0];
  const nlohmann::json ata = storage["ata"]["disks"]["sata0"];
  std::ifstream identify_file(dir / "ata/sata0-identify.txt");
  std::vector<std::string> words;
  for (std::string word; identify_file >> word;)
    words.push_back(word);
  nlohmann::json list = nlohmann::json::array();
  storage["ata"]["disks"] = nlohmann::json::object();
  for (int i = 0; i < count; ++i) {
    char serial[21];
    std::snprintf(serial, sizeof serial, "HW5S2B0R%05d", i);
    nlohmann::json disk = boot;
    disk["index"] = i;
    disk["serial"] = serial;
    list.push_back(disk);
    std::vector<std::string> own = words;
    char padded[21];
    std::snprintf(padded, sizeof padded, "%-20s", serial);
    for (int w = 0; w < 10; ++w) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "%02x%02x", static_cast<unsigned char>(padded[2 * w]),
                    static_cast<unsigned char>(padded[2 * w + 1]));
      own[static_cast<std::size_t>(10 + w)] = hex;
    }
    const std::string name = "ata/sata" + std::to_string(i) + "-identify.txt";
    std::ofstream out(dir / name);
    for (std::size_t w = 0; w < own.size(); ++w)
      out << own[w] << (w % 8 == 7 ? "\n" : " ");
    nlohmann::json entry = ata;
    entry["disk"] = i;
    entry["identify"] = name;
    storage["ata"]["disks"]["sata" + std::to_string(i)] = entry;
  }
  disks["disks"] = list;
  std::ofstream(dir / "disks.json") << disks.dump(1);
  std::ofstream(dir / "storage.json") << storage.dump(1);
  setenv("WINHOST_MACHINE", dir.c_str(), 1);
}

void BM_IdeCollect(benchmark::State& state) {
  winhost::testing::TempHostRoot host;
  const int disks = static_cast<int>(state.range(0));
  DescribeSataDisks(host.path(), disks);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE,
                       nullptr, EOAC_NONE, nullptr);
  MibTreeStartup();
  {
    KPZIDEDataCollector ide;
    {
      MIBTREE snapshot(0);
      ide.Collect(1, &snapshot);
    }
    winhost::disks::ResetCounts();
    for (auto _ : state) {
      MIBTREE snapshot(0);
      ide.Collect(0, &snapshot);
    }
    const double collections = static_cast<double>(state.iterations());
    const winhost::disks::Counts counts = winhost::disks::CurrentCounts();
    state.counters["disks"] = static_cast<double>(ide.PreviousDisks().size());
    state.counters["per_disk"] =
        benchmark::Counter(collections * disks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["controls_per_disk"] = static_cast<double>(counts.controls) / (collections * disks);
    state.counters["wmi_queries_per_disk"] = static_cast<double>(counts.wmi_passes) / (collections * disks);
  }
  IdeLibraryResetForTesting();
  MibTreeShutdown();
  CoUninitialize();
  unsetenv("WINHOST_MACHINE");
}
BENCHMARK(BM_IdeCollect)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
