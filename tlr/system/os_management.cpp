/*
 * Measures how full each page file is, judges that against thresholds kept in the registry and
 * publishes the worst result. Each collection runs two halves that meet only in the registry: the
 * sampler writes one record per counter instance, and the publisher reads those records back. The
 * sampler keeps its PDH query open between collections and must be set up by one call before a
 * later call yields samples. Time spent in a band is carried from one collection to the next
 * inside the threshold record, not in memory.
 */
#include "tlr/system/os_management.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "agentx/agentx.h"
#include "agentx/session.h"
#include "common/named_mutex_lock.h"
#include "common/records/record_bytes.h"
#include "common/regkey.h"
#include "common/wmi.h"
#include "platform/base/object.h"
#include "platform/base/text.h"
#include "platform/base/time.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"
#include "tlr/collect/collector_table.h"
#include "tlr/collect/enterprise_oid.h"
#include "tlr/collect/scheduler.h"
#include "tlr/mib/mib_writers.h"
#include "tornel_config.h"

namespace {

namespace th = page_file_thresholds;
namespace pf = page_file_record;

constexpr DWORD kOk = 2;
constexpr DWORD kDegraded = 3;
constexpr DWORD kFailed = 4;
// Thresholds of 0 to 5 switch a check off, so 6 is the lowest percentage that can be tested.
constexpr DWORD kNoCheckAtOrBelow = 5;
// The poll interval times this is the number of seconds a usage must stay in a band: an interval
// of 60 gives 900.
constexpr DWORD kLimitMultiplier = 15;

DWORD Get(const th::Record& r, std::size_t offset) {
  return records::GetU32(r.data() + offset);
}
void Put(th::Record& r, std::size_t offset, DWORD value) {
  records::PutU32(r.data() + offset, value);
}

// The number becomes at least three uppercase hex digits: 1 gives PageFile001 and 10 gives
// PageFile00A. Sample and threshold records of one instance are paired by using the same number
// with two prefixes.
std::u16string NumberedName(const char* prefix, DWORD number) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%03X", prefix, number);
  return winhost::Utf8ToWide(name);
}

// Seconds since the band's last tick (none the first time), the tick stored.
void Accumulate(th::Record& r, std::size_t seconds_at, std::size_t tick_at, DWORD now) {
  // Unsigned subtraction keeps the difference right when the tick count wraps: from 0xFFFFFC18 to
  // 1000 is 2000 ms, so 2 seconds are added.
  const DWORD last = Get(r, tick_at);
  if (last != 0) Put(r, seconds_at, Get(r, seconds_at) + (now - last) / 1000);
  Put(r, tick_at, now);
}

// Seconds and tick must be cleared together. A tick left behind would make the next visit count
// the time spent outside the band.
void ClearBand(th::Record& r, std::size_t seconds_at, std::size_t tick_at) {
  Put(r, seconds_at, 0);
  Put(r, tick_at, 0);
}

// The collector table must hold this name, because the result is dereferenced as it comes.
const COLLECTOR_CONFIG& Config() {
  return *FindCollectorConfig(u"KPZWINOSMGMT");
}

}  // namespace

// The degraded check runs first and the failed check second, so a failed result overrides a
// degraded one from the same call. With thresholds 70 and 90, usage 75 counts toward degraded and
// 95 toward failed; the status changes once the seconds counted reach the limit.
void EvaluatePageFileThresholds(th::Record& r, DWORD usage, ULONGLONG limit, DWORD now) {
  const DWORD degraded = Get(r, th::kDegraded);
  const DWORD failed = Get(r, th::kFailed);
  // Degraded check.
  if (degraded > kNoCheckAtOrBelow) {
    // The band includes its lower end and excludes its upper one: with 70 and 90, usages 70 to 89
    // are inside.
    if (degraded <= usage && usage < failed && usage >= 6) {
      Accumulate(r, th::kDegradedSeconds, th::kDegradedTick, now);
      if (Get(r, th::kDegradedSeconds) >= limit) {
        Put(r, th::kStatus, kDegraded);
        // Counting starts again from nothing, but the status stays degraded until the usage leaves
        // the band.
        ClearBand(r, th::kDegradedSeconds, th::kDegradedTick);
      }
    } else if (usage < failed || failed < 6) {
      ClearBand(r, th::kDegradedSeconds, th::kDegradedTick);
      // A failed status is left alone here; the failed check below decides when it ends.
      if (Get(r, th::kStatus) == kDegraded) Put(r, th::kStatus, kOk);
    } else if (Get(r, th::kStatus) == kFailed) {
      // Above the failed threshold the degraded count is dropped only once the status is failed.
      // Until then it is kept with its tick: samples of 75, 95 and 75 at 0, 50 and 60 seconds
      // count 60 degraded seconds.
      ClearBand(r, th::kDegradedSeconds, th::kDegradedTick);
    }
  }
  // Failed check.
  if (failed > kNoCheckAtOrBelow) {
    if (usage < failed || usage < 6) {
      ClearBand(r, th::kFailedSeconds, th::kFailedTick);
      // Failed goes back to ok even when the usage is still in the degraded band, where the time
      // must build up again.
      if (Get(r, th::kStatus) == kFailed) Put(r, th::kStatus, kOk);
    } else {
      Accumulate(r, th::kFailedSeconds, th::kFailedTick, now);
      if (Get(r, th::kFailedSeconds) >= limit) {
        Put(r, th::kStatus, kFailed);
        ClearBand(r, th::kFailedSeconds, th::kFailedTick);
      }
    }
  }
}

CPerfStat<KpzPageFilePerf>::~CPerfStat() {
  Release();
}

// Null checks and resets let this run on a half-finished set-up and run twice. Counters go before
// the query, since closing a query also frees its counters.
void CPerfStat<KpzPageFilePerf>::Release() {
  for (PDH_HCOUNTER& counter : counters_) {
    if (counter != nullptr) PdhRemoveCounter(counter);
    counter = nullptr;
  }
  if (query_ != nullptr) PdhCloseQuery(query_);
  query_ = nullptr;
  set_up_ = false;
}

// Gives 0 or the PDH status of the step that failed. A failed set-up is torn down so that the next
// call starts over; a later failure keeps the query for the next call.
DWORD CPerfStat<KpzPageFilePerf>::Sample() {
  if (!set_up_) {
    WCHAR object[256];
    WCHAR counter[256];
    DWORD object_size = 256;
    DWORD counter_size = 256;
    PDH_STATUS status = PdhOpenQueryW(nullptr, 0, &query_);
    // The names are looked up by index because counter names differ with the system's language.
    // Each step runs only after the last one succeeded, so the first failure is what is returned.
    if (status == ERROR_SUCCESS)
      status = PdhLookupPerfNameByIndexW(nullptr, kPerfIndexPagingFile, object, &object_size);
    if (status == ERROR_SUCCESS)
      status = PdhLookupPerfNameByIndexW(nullptr, kPerfIndexPagingFileUsage, counter, &counter_size);
    if (status == ERROR_SUCCESS) {
      // The wildcard makes one counter handle stand for every instance, so only the first slot of
      // the array is filled.
      const std::u16string path = u"\\" + std::u16string(object) + u"(*)\\" + std::u16string(counter);
      status = PdhAddCounterW(query_, path.c_str(), 0, &counters_[0]);
    }
    if (status == ERROR_SUCCESS) status = PdhCollectQueryData(query_);
    if (status == ERROR_SUCCESS) {
      set_up_ = true;
    } else {
      Release();
    }
    return static_cast<DWORD>(status);
  }
  PDH_STATUS status = PdhCollectQueryData(query_);
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
  DWORD bytes = 0;
  DWORD count = 0;
  // Asking without a buffer gives the size needed, and PDH_MORE_DATA is the expected answer. Any
  // other status ends the call before the registry is touched.
  status = PdhGetFormattedCounterArrayW(counters_[0], PDH_FMT_DOUBLE, &bytes, &count, nullptr);
  if (status != PDH_MORE_DATA) return static_cast<DWORD>(status);
  // Sized in bytes, not items, because the instance names lie behind the item array. The items
  // point into this buffer, so it must outlive the loop.
  std::vector<BYTE> buffer(std::max<DWORD>(bytes, sizeof(PDH_FMT_COUNTERVALUE_ITEM_W)));
  auto* items = reinterpret_cast<PDH_FMT_COUNTERVALUE_ITEM_W*>(buffer.data());
  status = PdhGetFormattedCounterArrayW(counters_[0], PDH_FMT_DOUBLE, &bytes, &count, items);
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);

  // The threshold key first: it makes the non-volatile parents that the volatile sample key needs.
  RegKey thresholds;
  thresholds.Create(HKEY_LOCAL_MACHINE, kPageFileThresholdKey, REG_OPTION_NON_VOLATILE);
  RegKey samples;
  samples.SetCreateOptions(REG_OPTION_VOLATILE);
  samples.Create(HKEY_LOCAL_MACHINE, kPagingFileKey, REG_OPTION_VOLATILE);
  const ULONGLONG limit = static_cast<ULONGLONG>(g_CollectionPollInterval.load()) * kLimitMultiplier;
  std::set<std::u16string> written;
  // Every instance is judged and stored, the total among them.
  for (DWORD i = 0; i < count; ++i) {
    // Numbers follow the position in the array, not the page file. If the second of three
    // instances goes, the third becomes number 2 and is judged by PageFileTh002.
    const DWORD number = i + 1;
    sample_.fill(0);
    records::PutU32(sample_.data() + pf::kNumber, number);
    records::PutText(sample_.data() + pf::kName, pf::kNameWidth,
                     items[i].szName != nullptr ? winhost::WideToAnsi(items[i].szName) : std::string());
    const double value = items[i].FmtValue.doubleValue;
    // The fraction is cut, so 75.9 becomes 75. Negative values and NaN fail the comparison and
    // become 0.
    const DWORD usage = value > 0 ? static_cast<DWORD>(value) : 0;
    records::PutU32(sample_.data() + pf::kUsage, usage);
    records::PutU32(sample_.data() + pf::kStatus, kOk);

    const std::u16string th_name = NumberedName("PageFileTh", number);
    th::Record record{};
    DWORD size = static_cast<DWORD>(record.size());
    DWORD type = 0;
    DWORD stored_size = 0;
    // A missing or wrong-size record is made anew with its status "not set".
    if (!thresholds.GetValueInfo(th_name, type, stored_size) || stored_size != th::kSize ||
        !thresholds.GetValue(th_name, record.data(), size) || size != th::kSize) {
      record.fill(0);
      Put(record, th::kNumber, number);
      Put(record, th::kStatus, kPageFileStatusNotSet);
      thresholds.SetValue(th_name, record.data(), static_cast<DWORD>(record.size()));
    }
    // A record with status 1 is neither judged nor rewritten, so its thresholds take effect only
    // once another status is stored.
    if (Get(record, th::kStatus) != kPageFileStatusNotSet) {
      EvaluatePageFileThresholds(record, usage, limit, GetTickCount());
      // Written back even when the status is unchanged, since the seconds and ticks have to last
      // until the next sample.
      thresholds.SetValue(th_name, record.data(), static_cast<DWORD>(record.size()));
    }
    std::copy(record.begin(), record.end(), sample_.begin() + pf::kThresholds);
    const DWORD th_status = Get(record, th::kStatus);
    // Statuses 0 and 1 carry no verdict, so the sample keeps the ok set above.
    if (th_status != 0 && th_status != kPageFileStatusNotSet)
      records::PutU32(sample_.data() + pf::kStatus, th_status);
    const std::u16string name = NumberedName("PageFile", number);
    samples.SetValue(name, sample_.data(), static_cast<DWORD>(sample_.size()));
    written.insert(name);
  }
  // The samples of page files that are gone go with them.
  std::vector<std::u16string> gone;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPagingFileKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    for (DWORD index = 0;; ++index) {
      WCHAR value_name[256];
      DWORD length = 256;
      if (RegEnumValueW(key, index, value_name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        break;
      const std::u16string text(value_name, length);
      // Names are gathered first and deleted after the enumeration, because deleting during it
      // would shift the indexes and skip values.
      if (written.count(text) == 0) gone.push_back(text);
    }
    RegCloseKey(key);
  }
  for (const std::u16string& name : gone)
    samples.DeleteValue(name);
  return 0;
}

PageFileMonitor* GetPageFileMonitor() {
  static std::unique_ptr<PageFileMonitor> monitor;
  if (!monitor) {
    try {
      monitor = std::make_unique<PageFileMonitor>();
    } catch (const std::bad_alloc&) {
      // The pointer stays null, so the next call tries again.
      return nullptr;
    }
  }
  return monitor.get();
}

DWORD SamplePageFiles(PageFileMonitor* monitor) {
  if (monitor == nullptr) return 1;
  // An abandoned mutex is owned all the same: its owner ended without releasing it.
  const NamedMutexLock lock(kPerfSampleMutex, kPerfSampleMutexWaitMs);
  if (!lock.Owned()) return 1;
  return monitor->sampler.Sample();
}

void PublishPageFiles(MIBTREE* snapshot) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPagingFileKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  // Starts below ok, so a key without a full-size record publishes 1.
  DWORD worst = 1;
  bool read = true;
  // Value by value: one of another size is skipped and never shifts the others.
  for (DWORD index = 0;; ++index) {
    WCHAR value_name[256];
    DWORD length = 256;
    // One byte more than a record, so a value of 109 bytes is read and then fails the size check,
    // while longer ones report ERROR_MORE_DATA.
    BYTE data[pf::kSize + 1];
    DWORD size = sizeof data;
    DWORD type = 0;
    const LSTATUS status = RegEnumValueW(key, index, value_name, &length, nullptr, &type, data, &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) {
      // Any other error drops the whole reading, so a worst status taken from part of the values
      // is not published.
      read = false;
      break;
    }
    if (size != pf::kSize) continue;
    // Taking the maximum works because the status numbers rise with severity.
    worst = std::max(worst, records::GetU32(data + pf::kStatus));
  }
  RegCloseKey(key);
  if (!read) return;

  // Stays 1 unless the query returns exactly "0", so a failed query also counts as automatic.
  DWORD automatic = 1;
  {
    WmiBase base;
    WmiNamespace cimv2 = base.Connect(u"\\\\.\\root\\cimv2");
    WmiEnumerator rows = cimv2.Query(u"SELECT * FROM Win32_ComputerSystem");
    if (rows.GetNextInstance() != nullptr) {
      std::string text;
      rows.GetCurrentInstance().Get(u"AutomaticManagedPagefile", text, true);
      if (text == "0") automatic = 0;
    }
  }
  MIBSCALARS scalars(snapshot);
  if (!scalars.Open(TornelOid({19, 2, 6}), true)) return;
  scalars.SetInteger(1, static_cast<INT>(worst));
  scalars.SetInteger(3, static_cast<INT>(automatic));
}

KPZWINOSMGMTDataCollector::KPZWINOSMGMTDataCollector()
    : DATACOLLECTOR(Config().name, Config().group, Config().revMajor, Config().revMinor,
                    CollectorEnableFlag(Config())) {}

void KPZWINOSMGMTDataCollector::Init(DATACOLLECTOR* const* table) {
  DATACOLLECTOR::Init(table);
}

void KPZWINOSMGMTDataCollector::Term(DATACOLLECTOR* const* /*table*/) {}

// Both subtrees are registered even if the first fails. The second error wins: 5 then 0 returns 5,
// and 5 then 7 returns 7.
DWORD KPZWINOSMGMTDataCollector::RegisterMib(AXSESSION* session) {
  const DWORD group[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 19, 1};
  const DWORD scalars[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 19, 2, 6};
  std::array<BYTE, kAxOidMaxSize> oid{};
  AxMakeOid(oid.data(), 0, 0, group);
  const DWORD first = session->Register(oid.data(), 127);
  AxMakeOid(oid.data(), 0, 0, scalars);
  const DWORD second = session->Register(oid.data(), 127);
  return second != 0 ? second : first;
}

// The sampling result is not used: when the sample is skipped or fails, the records already stored
// are published again.
void KPZWINOSMGMTDataCollector::Collect(int /*first*/, MIBTREE* snapshot) {
  SamplePageFiles(GetPageFileMonitor());
  PublishPageFiles(snapshot);
}
