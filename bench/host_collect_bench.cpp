// The host and OS-management collectors against a scaled sample (64 volumes, 16 page files, 10,000
// uninstall entries): one Collect of each, a volume pass by volume count, the time from an install to
// the software event by the size of the uninstall key, and the size of the merged tree.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/regkey.h"
#include "platform/base/object.h"
#include "platform/base/text.h"
#include "platform/com/com.h"
#include "platform/files/volumes.h"
#include "platform/perf/perf.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"
#include "tlr/blackbox/blackbox.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/service/parameters.h"
#include "tlr/system/host_collector.h"
#include "tlr/system/host_monitor.h"
#include "tlr/system/os_management.h"

namespace {

// Installed as the blackbox record observer in ScaledHost's constructor; it drops every record it
// is given.
void NoRecord(DWORD, const void*, LONG) {}

// One scaled host for the whole run.
struct ScaledHost {
  // The member `root` is constructed before this body runs, although it is declared last, so the
  // volumes, page files and registry entries set here go to the temporary host.
  ScaledHost() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    MibTreeStartup();
    SetBlackboxRecordObserverForTesting(NoRecord);
    g_Parameters.EnableBlackbox = 0;  // no recorder runs here
    SetVolumes(64);
    // Sixteen page files, P0: to P15:, with usage 10 to 25.
    nlohmann::json page_files = nlohmann::json::array();
    for (int i = 0; i < 16; ++i)
      page_files.push_back({{"name", "P" + std::to_string(i) + ":\\pagefile.sys"}, {"usage", 10 + i}});
    winhost::perf::SetState("page_files", page_files);
    SetUninstallEntries(10000);
  }
  // Volume i has 100 + i GiB in total and 40 + i GiB free, so each has 60 GiB in use. The `ull`
  // constants matter: 100 << 30 is 107,374,182,400, which does not fit in an int.
  static void SetVolumes(int count) {
    std::vector<winhost::files::Volume> volumes;
    for (int i = 0; i < count; ++i) {
      winhost::files::Volume v;
      v.drive = "V" + std::to_string(i) + ":";
      v.serial = std::to_string(10000000 + i);
      v.file_system = "NTFS";
      v.size = (100ull + i) << 30;
      v.free = (40ull + i) << 30;
      volumes.push_back(v);
    }
    winhost::files::SetVolumes(volumes);
  }
  static void SetUninstallEntries(int count) {
    // Clearing the key first makes `count` exact. Going from 10,000 entries to 10 would otherwise
    // keep Entry10 to Entry9999, and the keys an earlier BM_InstallToEvent run added.
    RegKey::DeleteTree(HKEY_LOCAL_MACHINE, kUninstallKey);
    for (int i = 0; i < count; ++i) {
      RegKey entry;
      entry.Create(HKEY_LOCAL_MACHINE,
                   std::u16string(kUninstallKey) + u"\\Entry" + winhost::Utf8ToWide(std::to_string(i)),
                   REG_OPTION_NON_VOLATILE);
      entry.SetValue(u"DisplayName", u"Scaled entry", REG_SZ);
    }
  }
  winhost::testing::TempHostRoot root;
};

// Built on the first call and kept until the process ends, so the benchmarks share one host and
// see what earlier ones left on it.
ScaledHost& Host() {
  static ScaledHost host;
  return host;
}

void BM_HostCollect(benchmark::State& state) {
  Host();
  KPZHOSTDataCollector collector(HostThreadProcs{});
  for (auto _ : state) {
    // A new tree per iteration, so its construction and destruction are inside the timed part; the
    // collector itself is reused.
    MIBTREE snapshot(0);
    collector.Collect(0, &snapshot);
  }
}
BENCHMARK(BM_HostCollect)->Unit(benchmark::kMillisecond);

void BM_OsManagementCollect(benchmark::State& state) {
  Host();
  KPZWINOSMGMTDataCollector collector;
  MIBTREE first(0);
  collector.Collect(1, &first);  // sets the counters up
  for (auto _ : state) {
    MIBTREE snapshot(0);
    collector.Collect(0, &snapshot);
  }
}
BENCHMARK(BM_OsManagementCollect)->Unit(benchmark::kMillisecond);

void BM_VolumePass(benchmark::State& state) {
  Host();
  ScaledHost::SetVolumes(static_cast<int>(state.range(0)));
  VolumeSamplerState sampler;
  // One untimed pass on the new sampler state, so the loop measures only passes that follow
  // another.
  VolumeSamplePass(sampler);
  for (auto _ : state)
    VolumeSamplePass(sampler);
  // Rate plus invert gives time divided by volumes passed, in seconds: 1,000 iterations at 64
  // volumes in 0.64 s are 64,000 volumes, or 0.00001 s each.
  state.counters["per_volume_us"] =
      benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Puts back the constructor's 64 volumes for the benchmarks that run later on the shared host.
  ScaledHost::SetVolumes(64);
}
BENCHMARK(BM_VolumePass)->Arg(4)->Arg(64)->Unit(benchmark::kMicrosecond);

void BM_InstallToEvent(benchmark::State& state) {
  Host();
  ScaledHost::SetUninstallEntries(static_cast<int>(state.range(0)));
  // Auto-reset and initially unset: each successful wait consumes the signal, so the next wait
  // needs a new change.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, kSoftwareChangeEvent);
  std::thread watcher([] { WatchUninstallKey(kUninstallKey); });
  // Until the watcher is armed.
  int serial = 0;
  // A key created before the watcher is armed can go unnoticed, so another is made every 100 ms
  // until the event arrives. The rising serial matters, because creating an existing key only
  // opens it.
  do {
    RegKey entry;
    entry.Create(HKEY_LOCAL_MACHINE,
                 std::u16string(kUninstallKey) + u"\\Warm" + winhost::Utf8ToWide(std::to_string(++serial)),
                 REG_OPTION_NON_VOLATILE);
  } while (WaitForSingleObject(event, 100) != WAIT_OBJECT_0);
  for (auto _ : state) {
    // The watcher re-arms after it set the event; give it that moment outside the measurement.
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    state.ResumeTiming();
    RegKey entry;
    // The serial runs on from the warm-up: after two Warm keys the first here is Installed3. The
    // keys stay, so the tree grows by one per iteration.
    entry.Create(
        HKEY_LOCAL_MACHINE,
        std::u16string(kUninstallKey) + u"\\Installed" + winhost::Utf8ToWide(std::to_string(++serial)),
        REG_OPTION_NON_VOLATILE);
    // The timeout keeps a lost event from hanging the run. It leaves by `break`, not `return`,
    // since destroying the unjoined thread would terminate the process.
    if (WaitForSingleObject(event, 10000) != WAIT_OBJECT_0) {
      state.SkipWithError("no event");
      break;
    }
  }
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kUninstallKey);  // ends the watcher
  watcher.join();
  CloseHandle(event);
}
// The fixed 200 iterations bound that growth: the run that starts with 10 entries ends with 210
// plus the warm-up keys.
BENCHMARK(BM_InstallToEvent)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_MergedTree(benchmark::State& state) {
  Host();
  KPZHOSTDataCollector host(HostThreadProcs{});
  KPZWINOSMGMTDataCollector os;
  // Outlives the iterations, so after the first one each merge goes into a tree that already holds
  // the previous results.
  MIBTREE live(1);
  for (auto _ : state) {
    MIBTREE snapshot(0);
    host.Collect(0, &snapshot);
    os.Collect(0, &snapshot);
    live.Merge(&snapshot);
  }
  // Read after the last snapshot is destroyed and while `live` still exists, so that snapshot's
  // nodes are not counted.
  const MibTreeStats stats = MibTreeStatistics();
  state.counters["nodes"] = static_cast<double>(stats.nodes);
  state.counters["heap_bytes"] = static_cast<double>(stats.heap_allocated);
}
BENCHMARK(BM_MergedTree)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
