#include "tlr/collect/scheduler.h"

#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/regkey.h"
#include "platform/base/time.h"
#include "platform/com/com.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"
#include "tlr/collect/collector_table.h"
#include "tlr/collect/mib_status_array.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/service/escaped_exception.h"
#include "tlr/service/parameters.h"
#include "tlr/service/process_support.h"

std::atomic<DWORD> g_CollectionPollInterval{kDefaultPollInterval};

namespace {

constexpr std::uint64_t kFileTimeUnitsPerSecond = 10'000'000;
constexpr DWORD kMaxRegistryNameChars = 16384;

SERVICE_THREAD g_collection_thread{
    u"Data Collection", CollectionSchedulerThread, nullptr, nullptr, 0, nullptr, 0};

// The wake event. Wakers hold the mutex while they set it, so the stop can't close it under them.
std::mutex g_wake_mutex;
std::atomic<HANDLE> g_wake_event{nullptr};

std::atomic<MIBTREE*> g_live_tree{nullptr};
// 1 from the thread's start until the first cycle that had a snapshot takes it.
std::atomic<DWORD> g_first_cycle{0};
std::atomic<std::uint64_t> g_cycles_begun{0};
std::atomic<std::uint64_t> g_cycles_done{0};

bool StopRequested(SERVICE_THREAD* thread) {
  return InterlockedCompareExchange(&thread->StopFlag, 0, 0) != 0;
}

std::uint64_t NowFileTime() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return winhost::FileTimeToUInt64(now);
}

// Empties the registry MIB store at the thread's start, so that the collectors rebuild it from what
// they find now. The trap store (Traps) is kept: it holds trap records that the agents may not have
// taken yet, which a restart of the collection must not lose.
void DeleteMibStoreKeepingTraps() {
  RegKey store_key(HKEY_LOCAL_MACHINE, kMibStoreKey, KEY_ALL_ACCESS);
  const HKEY store = store_key;  // opened here, closed with store_key
  if (store == nullptr) return;
  std::vector<std::u16string> sub_keys;
  std::vector<std::u16string> values;
  std::vector<WCHAR> name(kMaxRegistryNameChars + 1);
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(name.size());
    if (RegEnumKeyExW(store, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    sub_keys.emplace_back(name.data(), length);
  }
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(name.size());
    if (RegEnumValueW(store, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    values.emplace_back(name.data(), length);
  }
  for (const std::u16string& sub_key : sub_keys)
    if (!CollectorNameEquals(sub_key, kTrapStoreSubKey)) RegDeleteTreeW(store, sub_key.c_str());
  for (const std::u16string& value : values)
    RegDeleteValueW(store, value.c_str());
}

void WriteFirstDataCollectionDone(DWORD done) {
  RegKey service(HKEY_LOCAL_MACHINE, kTlrServiceKey);
  service.SetValue(kFirstDataCollectionDone, done);
}

// The health-log recorder sets these when the processor's log was cleared or re-enabled; they make the
// software inventory due (software_schedule.h) and "OS Info" go out again. A flag seen at a cycle's
// start makes the collectors that send the inventory due in that cycle, and only the flags seen then
// are cleared at its end: one set during the cycle waits for the next.
struct RdqFlags {
  bool cleared = false;
  bool re_enabled = false;
  bool Any() const { return cleared || re_enabled; }
};

RdqFlags ReadRdqFlags() {
  RegKey host(HKEY_LOCAL_MACHINE, kHostStateKey, KEY_READ);
  RdqFlags seen;
  DWORD value = 0;
  seen.cleared = host.GetValue(kRdqCleared, value) && value != 0;
  value = 0;
  seen.re_enabled = host.GetValue(kRdqDisabledThenEnabled, value) && value != 0;
  return seen;
}

// The host collector and the MIB-2 collector send the inventory again after a flag.
bool DueForRdqFlags(const DATACOLLECTOR* collector) {
  return collector->name != nullptr &&
         (CollectorNameEquals(collector->name, u"KPZHOST") || CollectorNameEquals(collector->name, u"MIB-2"));
}

void ClearRdqFlags(const RdqFlags& seen) {
  if (!seen.Any()) return;
  RegKey host(HKEY_LOCAL_MACHINE, kHostStateKey);
  if (!host.Create(REG_OPTION_NON_VOLATILE)) return;
  if (seen.cleared) host.SetValue(kRdqCleared, DWORD{0});
  if (seen.re_enabled) host.SetValue(kRdqDisabledThenEnabled, DWORD{0});
}

// PollInterval in 10..3600 applies to every collector. Otherwise the global interval is 3600 and each
// collector takes PollInterval_<name> when it is at least 10 (0xFFFFFFFF: on demand only), else its
// default; a collector without a configuration row keeps its interval.
void RereadIntervals(DATACOLLECTOR* const* table) {
  RegKey parameters(HKEY_LOCAL_MACHINE, kTlrParametersKey, KEY_READ);
  DWORD global = 0;
  const bool global_valid = parameters.GetValue(u"PollInterval", global) && global >= kMinPollInterval &&
                            global <= kMaxPollInterval;
  g_CollectionPollInterval.store(global_valid ? global : kDefaultPollInterval);
  for (DATACOLLECTOR* const* entry = table; *entry != nullptr; ++entry) {
    DATACOLLECTOR* collector = *entry;
    if (global_valid) {
      collector->interval.store(global);
      continue;
    }
    const COLLECTOR_CONFIG* config =
        collector->name != nullptr ? FindCollectorConfig(collector->name) : nullptr;
    if (config == nullptr) continue;
    DWORD seconds = 0;
    const std::u16string value_name = std::u16string(u"PollInterval_") + config->name;
    if (!parameters.GetValue(value_name, seconds) || seconds < kMinPollInterval)
      seconds = config->defaultInterval;
    collector->interval.store(seconds);
  }
}

// Snapshot allocations that fail on purpose (tests of the path without memory).
std::atomic<int> g_failing_snapshots{0};
std::atomic<ULONG> g_collector_failures{0};

std::unique_ptr<MIBTREE> NewSnapshot() {
  int failing = g_failing_snapshots.load();
  while (failing > 0)
    if (g_failing_snapshots.compare_exchange_weak(failing, failing - 1)) return nullptr;
  try {
    return std::make_unique<MIBTREE>(0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// A collector that is due in this cycle. Each one writes into a tree of its own, which is merged into
// the cycle's snapshot at the end of the cycle only when none of its operations let an exception
// escape; so a failing collector's writes of the cycle are discarded and the live tree keeps its last
// good data.
struct DueCollector {
  DATACOLLECTOR* collector;
  DWORD request;  // the pending request taken for this cycle
  bool collected = false;
  bool failed = false;  // an operation let an exception escape in this cycle
  std::unique_ptr<MIBTREE> writes;
};

// The first failure of a collector in a cycle is reported (once per collector and cycle) and counted.
void CollectorFailed(DueCollector& item, const char* operation, const std::string& what) {
  if (item.failed) return;
  item.failed = true;
  g_collector_failures.fetch_add(1);
  ReportEscapedException(item.collector->name, operation, what);
}

// Runs one operation of a collector that has not failed in this cycle; false when it has or it does.
template <class F>
bool RunOperation(DueCollector& item, const char* operation, F&& call) {
  if (item.failed) return false;
  if (std::optional<std::string> escaped = CallGuarded(call); escaped) {
    CollectorFailed(item, operation, *escaped);
    return false;
  }
  return true;
}

// Init and Term run outside the cycles; an exception is reported and the thread goes on.
void RunTableOperation(DATACOLLECTOR* const* table, const char* operation, bool init) {
  for (DATACOLLECTOR* const* entry = table; *entry != nullptr; ++entry) {
    DATACOLLECTOR* collector = *entry;
    if (collector->IsEnabled() == 0) continue;
    if (std::optional<std::string> escaped =
            CallGuarded([&] { init ? collector->Init(table) : collector->Term(table); });
        escaped) {
      g_collector_failures.fetch_add(1);
      ReportEscapedException(collector->name, operation, *escaped);
    }
  }
}

// One cycle: the due set is fixed once, so every pass sees the same collectors. Returns the health-log
// flags it acted on (none when it had no snapshot).
RdqFlags RunCycle(SERVICE_THREAD* thread, DATACOLLECTOR* const* table) {
  std::unique_ptr<MIBTREE> snapshot = NewSnapshot();
  if (snapshot == nullptr) return {};
  const int first = static_cast<int>(g_first_cycle.exchange(0));
  const RdqFlags rdq = ReadRdqFlags();

  std::vector<DueCollector> due;
  for (DATACOLLECTOR* const* entry = table; *entry != nullptr; ++entry) {
    DATACOLLECTOR* collector = *entry;
    if (collector->IsEnabled() != 0 && (collector->IsDue() || (rdq.Any() && DueForRdqFlags(collector))))
      due.push_back({collector, collector->TakeRequest()});
  }
  for (DueCollector& item : due) {
    item.writes = NewSnapshot();
    if (item.writes == nullptr) CollectorFailed(item, "BeginCycle", "out of memory");
  }

  for (DueCollector& item : due)
    RunOperation(item, "BeginCycle", [&] { item.collector->BeginCycle(first, item.writes.get()); });
  for (DueCollector& item : due) {
    if (StopRequested(thread)) break;
    if (RunOperation(item, "StartCollect", [&] { item.collector->StartCollect(first, item.writes.get()); }) &&
        RunOperation(item, "Collect", [&] { item.collector->Collect(first, item.writes.get()); })) {
      RunOperation(item, "EndCollect", [&] { item.collector->EndCollect(first, item.writes.get()); });
    }
    item.collected = true;  // tried: a failing collector is tried again at its next due time
  }
  for (DueCollector& item : due) {
    if (!item.failed) {
      RunOperation(item, "CommitStatus", [&] { item.collector->CommitStatus(first, item.writes.get()); });
    }
    if (item.failed) {
      // The group shows failed for this cycle; only its status scalars of the cycle are published.
      item.collector->RaiseCondition(kConditionFailed);
      item.writes = NewSnapshot();
      if (item.writes != nullptr &&
          CallGuarded([&] { item.collector->CommitStatus(first, item.writes.get()); }).has_value())
        item.writes.reset();
    }
    if (item.collected) {
      item.collector->lastCollection.store(NowFileTime());
    } else if (item.request != kIntervalOnDemand) {
      item.collector->RestoreRequest(item.request);  // a stop cut the cycle short: the request stays
    }
  }
  for (DueCollector& item : due)
    if (item.writes != nullptr) snapshot->Merge(item.writes.get());

  RereadIntervals(table);
  UpdateMibStatusArray(snapshot.get());
  if (MIBTREE* live = g_live_tree.load(); live != nullptr) live->Merge(snapshot.get());
  return rdq;
}

}  // namespace

void SetDataCollectionLiveTree(MIBTREE* live) {
  g_live_tree.store(live);
}

int IsCollectionDue(std::uint64_t last_collection, DWORD interval) {
  return (NowFileTime() - last_collection) / kFileTimeUnitsPerSecond > interval ? 1 : 0;
}

DWORD CollectionSchedulerThread(SERVICE_THREAD* thread) {
  const bool com = InitializeCOM();
  DeleteMibStoreKeepingTraps();
  DATACOLLECTOR* const* table = GetCollectorTable();
  RunTableOperation(table, "Init", true);
  g_CollectionPollInterval.store(
      (g_Parameters.PollInterval >= kMinPollInterval && g_Parameters.PollInterval <= kMaxPollInterval)
          ? g_Parameters.PollInterval
          : kDefaultPollInterval);
  g_first_cycle.store(1);
  WriteFirstDataCollectionDone(0);

  while (!StopRequested(thread)) {
    g_cycles_begun.fetch_add(1);
    ClearRdqFlags(RunCycle(thread, table));
    WriteFirstDataCollectionDone(1);
    g_cycles_done.fetch_add(1);
    const HANDLE handles[2] = {thread->hStopEvent, g_wake_event.load()};
    WaitForMultipleObjects(handles[1] != nullptr ? 2 : 1, handles, FALSE, kCollectionCycleWaitMs);
  }

  RunTableOperation(table, "Term", false);
  if (com) CoUninitialize();
  return 0;
}

int DataCollectionStart() {
  if (g_Parameters.EnableDataCollection == 0) return 1;
  std::lock_guard lock(g_wake_mutex);
  if (g_wake_event.load() == nullptr) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) return 0;
    g_wake_event.store(event);
  }
  g_cycles_begun.store(0);
  g_cycles_done.store(0);
  if (!StartServiceThread(&g_collection_thread)) {
    CloseHandle(g_wake_event.exchange(nullptr));
    return 0;
  }
  return 1;
}

void DataCollectionStop() {
  if (g_Parameters.EnableDataCollection == 0) return;
  StopServiceThread(&g_collection_thread);
  // A thread that did not end in time still waits on the event; it stays open for it.
  if (g_collection_thread.hThread != nullptr) return;
  std::lock_guard lock(g_wake_mutex);
  if (HANDLE event = g_wake_event.exchange(nullptr); event != nullptr) CloseHandle(event);
}

void WakeDataCollection() {
  std::lock_guard lock(g_wake_mutex);
  if (HANDLE event = g_wake_event.load(); event != nullptr) SetEvent(event);
}

void SetCollectionInterval(std::u16string_view name, DWORD seconds) {
  for (DATACOLLECTOR* const* entry = GetCollectorTable(); *entry != nullptr; ++entry) {
    DATACOLLECTOR* collector = *entry;
    if (collector->name == nullptr || !CollectorNameEquals(collector->name, name)) continue;
    collector->interval.store(seconds);
    collector->RequestCollection(seconds);
    WakeDataCollection();
    return;
  }
}

void SetAllCollectionIntervals(DWORD seconds) {
  for (DATACOLLECTOR* const* entry = GetCollectorTable(); *entry != nullptr; ++entry) {
    (*entry)->interval.store(seconds);
    (*entry)->RequestCollection(seconds);
  }
  WakeDataCollection();
}

bool DataCollectionStopRequested() {
  return StopRequested(&g_collection_thread);
}

HANDLE DataCollectionStopEvent() {
  return g_collection_thread.hStopEvent;
}

std::uint64_t DataCollectionCyclesBegun() {
  return g_cycles_begun.load();
}

std::uint64_t DataCollectionCyclesDone() {
  return g_cycles_done.load();
}

ULONG DataCollectionCollectorFailures() {
  return g_collector_failures.load();
}

void FailSnapshotAllocationsForTesting(int count) {
  g_failing_snapshots.store(count);
}
