// The host agent's per-pass work against the bare registry calls it makes:
//  - the OSInformation refresh (memory counts, Telnet probe, whole-record write) against a bare
//    1380-byte RegSetValueExW of the same value. The probe's bind is answered by the test hook ("in
//    use"), so the host's own port 23 is never bound; the socket is still made and closed.
//  - the file-system listing with its disk-space alarms and the rows' write, on 26 fixed volumes and 100
//    alarm rows (steady state: every alarm already linked), against one bare read of the alarm table and
//    26 bare 592-byte row writes;
//  - a CPU sample and the CPUUsage write at 64 processors against 64 bare 20-byte writes (a minute passes
//    on the manual clock before each round of either);
//  - a whole periodic pass (CollectHostData(0, 1)) and a whole full pass on the sample, no process
//    notices, against bare RegSetValueExW writes of the values the pass writes, of the same sizes, in
//    the same keys (two minutes pass before each round, as between the worker's passes).
#include <benchmark/benchmark.h>

#include <string>

#include "common/mib_store.h"
#include "common/records/os_information.h"
#include "common/regkey.h"
#include "dunmore/collection_pass.h"
#include "dunmore/cpu_usage.h"
#include "dunmore/file_systems.h"
#include "dunmore/os_information.h"
#include "dunmore/store_keys.h"
#include "platform/base/clock.h"
#include "platform/files/volume_calls.h"
#include "platform/files/volumes.h"
#include "platform/perf/native_system.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "platform/winsock/winsock.h"

namespace {

namespace osi = os_information;

struct Host {
  winhost::testing::TempHostRoot root;
  RegKey component;
  osi::Record record{};

  Host() {
    component.Create(HKEY_LOCAL_MACHINE, std::u16string(kMibStoreKey) + u"\\" + osi::kSubKey,
                     REG_OPTION_NON_VOLATILE);
    winhost::winsock::SetBindFailureForTesting(WSAEADDRINUSE);
    dunmore::BuildOsInformation(record);
  }
  ~Host() { winhost::winsock::SetBindFailureForTesting(0); }
};

void BM_PassRefresh(benchmark::State& state) {
  Host host;
  for (auto _ : state) {
    dunmore::FillOsMemoryCounts(host.record);
    host.record[osi::kTelnetState] = dunmore::ProbeTelnetPort() ? osi::kTelnetInUse : osi::kTelnetFree;
    benchmark::DoNotOptimize(dunmore::WriteOsInformation(host.record));
  }
}
BENCHMARK(BM_PassRefresh);

void BM_BareValueWrite(benchmark::State& state) {
  Host host;
  HKEY key = host.component;
  for (auto _ : state) {
    benchmark::DoNotOptimize(RegSetValueExW(key, osi::kValueName, 0, REG_BINARY, host.record.data(),
                                            static_cast<DWORD>(host.record.size())));
  }
}
BENCHMARK(BM_BareValueWrite);

// 26 fixed volumes A: to Z: and 100 alarms, four on each of the first 25 volumes.
struct VolumeHost {
  winhost::testing::TempHostRoot root;
  RegKey alarms;
  dunmore::FileSystemList rows;

  VolumeHost() {
    std::vector<winhost::files::Volume> volumes;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      winhost::files::Volume v;
      v.drive = std::string(1, letter) + ":";
      v.label = std::string("Volume ") + letter;
      v.file_system = "NTFS";
      v.size = 500ull << 30;
      v.free = 200ull << 30;
      volumes.push_back(v);
    }
    winhost::files::SetVolumes(volumes);
    RegKey store;
    store.Create(HKEY_LOCAL_MACHINE, kMibStoreKey, REG_OPTION_NON_VOLATILE);
    alarms.Create(HKEY_LOCAL_MACHINE, std::u16string(kMibStoreKey) + u"\\" + dunmore::alarm_row::kKey,
                  REG_OPTION_NON_VOLATILE);
    char volume_name[64];
    for (int i = 0; i < 100; ++i) {
      const std::string root = std::string(1, static_cast<char>('A' + i / 4)) + ":\\";
      GetVolumeNameForVolumeMountPointA(root.c_str(), volume_name, sizeof volume_name);
      dunmore::alarm_row::Record alarm{};
      alarm[dunmore::alarm_row::kRelinked] = 1;
      alarm[dunmore::alarm_row::kActive] = 1;
      alarm[dunmore::alarm_row::kSeverity] = dunmore::alarm_row::kSeverityDegraded;
      records::PutText(&alarm[dunmore::alarm_row::kText], dunmore::alarm_row::kTextSize, volume_name + 4);
      const std::string name = dunmore::NumberedName("Alarm", static_cast<DWORD>(i));
      alarms.SetValue(std::u16string(name.begin(), name.end()), alarm.data(),
                      static_cast<DWORD>(alarm.size()));
    }
    dunmore::ListFileSystems(rows);  // links every alarm once
  }
};

void BM_FileSystemsWithAlarms(benchmark::State& state) {
  VolumeHost host;
  dunmore::FileSystemList list;
  for (auto _ : state) {
    benchmark::DoNotOptimize(dunmore::ListFileSystems(list));
    benchmark::DoNotOptimize(dunmore::WriteFileSystems(list));
  }
  state.counters["rows"] = static_cast<double>(list.size());
}
BENCHMARK(BM_FileSystemsWithAlarms);

void BM_BareAlarmReadAndRowWrites(benchmark::State& state) {
  VolumeHost host;
  RegKey rows;
  rows.Create(HKEY_LOCAL_MACHINE, dunmore::kFileSystemKey, REG_OPTION_VOLATILE);
  HKEY alarms = host.alarms;
  HKEY key = rows;
  for (auto _ : state) {
    WCHAR name[64];
    BYTE data[dunmore::alarm_row::kSize];
    for (DWORD i = 0;; ++i) {
      DWORD name_length = 64;
      DWORD size = sizeof data;
      if (RegEnumValueW(alarms, i, name, &name_length, nullptr, nullptr, data, &size) != ERROR_SUCCESS) break;
    }
    for (const file_system::Record& row : host.rows) {
      const std::string value = dunmore::NumberedName("FileSystem", records::GetU32(row.data()));
      RegSetValueExA(key, value.c_str(), 0, REG_BINARY, row.data(), static_cast<DWORD>(row.size()));
    }
  }
}
BENCHMARK(BM_BareAlarmReadAndRowWrites);

struct ProcessorHost {
  winhost::testing::TempHostRoot root;
  RegKey usage;
  dunmore::CpuUsageList list;

  ProcessorHost() {
    winhost::clock::UseManualClock();
    winhost::perf::ResetProcessorTimesForTesting();
    dunmore::ResetCpuSamplerForTesting();
    usage.Create(HKEY_LOCAL_MACHINE, std::u16string(kMibStoreKey) + u"\\" + dunmore::cpu_usage_row::kKey,
                 REG_OPTION_NON_VOLATILE);
    dunmore::SetUpCpuSampler(list);  // the sample's 128 processors: 64 in group 0
  }
  ~ProcessorHost() { winhost::clock::UseRealClock(); }
};

void BM_CpuSampleAndWrite(benchmark::State& state) {
  ProcessorHost host;
  for (auto _ : state) {
    state.PauseTiming();
    winhost::clock::Advance(dunmore::kCpuSamplePeriodMs);
    state.ResumeTiming();
    if (!dunmore::SampleCpuUsage(host.list)) state.SkipWithError("no sample");
    benchmark::DoNotOptimize(dunmore::WriteCpuUsage(host.list));
  }
  state.counters["processors"] = static_cast<double>(host.list.size());
}
BENCHMARK(BM_CpuSampleAndWrite);

// A minute passes before each round here too: the registry stamps every write with the time, so writes a
// minute apart change the stored key and cost more than repeated writes at one instant.
void BM_BareCpuWrites(benchmark::State& state) {
  ProcessorHost host;
  HKEY key = host.usage;
  for (auto _ : state) {
    state.PauseTiming();
    winhost::clock::Advance(dunmore::kCpuSamplePeriodMs);
    state.ResumeTiming();
    for (std::size_t i = 0; i < host.list.size(); ++i) {
      const std::string name = dunmore::NumberedName("CPUUsage", static_cast<DWORD>(i));
      RegSetValueExA(key, name.c_str(), 0, REG_BINARY, host.list[i].row.data(),
                     static_cast<DWORD>(host.list[i].row.size()));
    }
  }
}
BENCHMARK(BM_BareCpuWrites);

// The sample with the host agent started: the start's data and full pass done, the monitor setting
// removed (no notices).
struct PassHost {
  winhost::testing::TempHostRoot root;
  dunmore::HostDataArea area;

  PassHost() {
    winhost::clock::UseManualClock();
    winhost::winsock::SetBindFailureForTesting(WSAEADDRINUSE);
    RegKey store;
    store.Create(HKEY_LOCAL_MACHINE, kMibStoreKey, REG_OPTION_NON_VOLATILE);
    RegKey::DeleteTree(HKEY_LOCAL_MACHINE, dunmore::kProcMonKey);
    dunmore::ResetCollectionPassForTesting();
    dunmore::ResetCpuSamplerForTesting();
    winhost::perf::ResetProcessorTimesForTesting();
    dunmore::ResetHostData(area, 120000);
    dunmore::PrepareHostData(area);
    dunmore::CollectHostData(area, true, false);
    winhost::clock::Advance(120000);
    dunmore::CollectHostData(area, false, true);  // the running-software table exists
  }
  ~PassHost() {
    winhost::winsock::SetBindFailureForTesting(0);
    winhost::clock::UseRealClock();
  }
};

void RunPasses(benchmark::State& state, bool full) {
  PassHost host;
  for (auto _ : state) {
    state.PauseTiming();
    winhost::clock::Advance(120000);
    state.ResumeTiming();
    const DWORD result = dunmore::CollectHostData(host.area, full, !full);
    if (result != 0) state.SkipWithError("the pass failed");
  }
  state.counters["cpu_rows"] = static_cast<double>(host.area.cpu_usage.size());
  state.counters["file_systems"] = static_cast<double>(host.area.file_systems.size());
  state.counters["programs"] = static_cast<double>(host.area.programs.size());
}

// The same values, sizes and keys as a pass writes, as bare writes.
void RunBareWrites(benchmark::State& state, bool full) {
  PassHost host;
  const std::u16string store = kMibStoreKey;
  struct Write {
    RegKey key;
    std::u16string name;
    std::vector<BYTE> data;
  };
  std::vector<Write> writes;
  auto add = [&](const std::u16string& key, const std::u16string& name, std::size_t size) {
    Write write{RegKey(), name, std::vector<BYTE>(size, 1)};
    write.key.Create(HKEY_LOCAL_MACHINE, key, REG_OPTION_VOLATILE);
    writes.push_back(std::move(write));
  };
  const std::u16string host_key = store + u"\\TornelHost\\Host";
  const std::u16string component = host_key + u"\\Component";
  if (full) {
    add(host_key, u"SoftwareRevisions", software_revisions::kFullSize);
    add(store + u"\\" + dunmore::kGenericTrapKey, u"TrapData", dunmore::kUserTrapDataSize);
    add(store + u"\\" + dunmore::kCriticalSoftwareUpdateKey, u"CriticalSoftwareUpdateData",
        dunmore::kCriticalSoftwareUpdateSize);
    add(store + u"\\" + dunmore::kSoftwareVersionKey, u"AgentsVer", 50);
    add(store + u"\\" + dunmore::kAppErrorKey, u"AppError", dunmore::kAppErrorSize);
  }
  for (std::size_t i = 0; i < host.area.cpu_usage.size(); ++i) {
    const std::string name = dunmore::NumberedName("CPUUsage", static_cast<DWORD>(i));
    add(store + u"\\" + dunmore::cpu_usage_row::kKey, std::u16string(name.begin(), name.end()),
        dunmore::cpu_usage_row::kSize);
  }
  for (std::size_t i = 0; i < host.area.file_systems.size(); ++i) {
    const std::string name = dunmore::NumberedName("FileSystem", static_cast<DWORD>(i));
    add(dunmore::kFileSystemKey, std::u16string(name.begin(), name.end()), file_system::kSize);
  }
  add(component, u"OSInformation", osi::kSize);
  if (!full)
    for (std::size_t i = 0; i < host.area.programs.size(); ++i) {
      const std::string name = dunmore::NumberedName("SoftwareRunning", static_cast<DWORD>(i));
      add(dunmore::program_row::kKey, std::u16string(name.begin(), name.end()), dunmore::program_row::kSize);
    }
  add(host_key, u"MibStats", mib_stats::kSize);
  add(component, u"MibStatusArray", 108);
  for (auto _ : state) {
    state.PauseTiming();
    winhost::clock::Advance(120000);
    state.ResumeTiming();
    for (Write& write : writes)
      RegSetValueExW(write.key, write.name.c_str(), 0, REG_BINARY, write.data.data(),
                     static_cast<DWORD>(write.data.size()));
  }
  state.counters["values"] = static_cast<double>(writes.size());
}

void BM_PeriodicPass(benchmark::State& state) {
  RunPasses(state, false);
}
BENCHMARK(BM_PeriodicPass);

void BM_BarePeriodicPassWrites(benchmark::State& state) {
  RunBareWrites(state, false);
}
BENCHMARK(BM_BarePeriodicPassWrites);

void BM_FullPass(benchmark::State& state) {
  RunPasses(state, true);
}
BENCHMARK(BM_FullPass);

void BM_BareFullPassWrites(benchmark::State& state) {
  RunBareWrites(state, true);
}
BENCHMARK(BM_BareFullPassWrites);

}  // namespace

BENCHMARK_MAIN();
