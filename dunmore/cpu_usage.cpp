/*
 * Turns the running busy and total times of each processor into percentages over four windows and
 * stores them as registry rows. SetUpCpuSampler has to run first: it fixes the processor count,
 * the starting times and the start of the sampling period. SampleCpuUsage then pushes the
 * differences since the previous sample into each entry's rings and refreshes the averages in its
 * row, and WriteCpuUsage stores the rows as they stand. The sampler state is shared by the process
 * under one mutex, while the list belongs to the caller and is not locked when it is written.
 */
#include "dunmore/cpu_usage.h"

#include <strings.h>

#include <algorithm>
#include <mutex>
#include <new>

#include "common/mib_store.h"
#include "common/records/std_equipment.h"
#include "dunmore/host_event.h"
#include "dunmore/store_keys.h"
#include "platform/base/errors.h"
#include "platform/base/time.h"
#include "platform/perf/native_system.h"
#include "platform/sync/sync.h"

namespace dunmore {
namespace {

// Zero could not mark an empty slot, because an idle processor has a true busy time of 0.
constexpr ULONGLONG kNoSample = ~ULONGLONG{0};
constexpr ULONGLONG kMinuteIn100Ns = 600000000;
// Bounds both the query buffer and the accepted count. A Windows processor group holds at most 64
// processors.
constexpr int kMaxProcessors = 64;

// The fields are used with the mutex held. After a successful set-up both vectors have `count`
// elements, and element i belongs to list entry i.
struct Sampler {
  std::mutex mutex;
  HANDLE null_device = nullptr;
  int count = 0;
  std::vector<ULONGLONG> previous_busy;
  std::vector<ULONGLONG> previous_total;
  ULONGLONG last_sample_ms = 0;
  // Cleared by the first SampleCpuUsage; a new set-up does not set it again.
  bool first_call = true;
};

Sampler& State() {
  static Sampler sampler;
  return sampler;
}

// Running totals in 100 ns units, so only the difference between two queries says anything about
// load.
struct Times {
  ULONGLONG busy;
  ULONGLONG total;
};

// Every processor's busy and total time; empty when the query fails.
std::vector<Times> QueryTimes() {
  SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION info[kMaxProcessors];
  ULONG length = 0;
  if (NtQuerySystemInformation(SystemProcessorPerformanceInformation, info, sizeof info, &length) !=
      STATUS_SUCCESS)
    return {};
  std::vector<Times> out;
  // The returned length is in bytes, so the division gives the number of processors reported,
  // which may be below 64.
  for (std::size_t i = 0; i < length / sizeof info[0]; ++i) {
    // Kernel time includes idle time.
    const auto total = static_cast<ULONGLONG>(info[i].KernelTime.QuadPart + info[i].UserTime.QuadPart);
    // With kernel 100 of which 70 idle, and user 20, the total is 120 and the busy time 50.
    out.push_back({total - static_cast<ULONGLONG>(info[i].IdleTime.QuadPart), total});
  }
  return out;
}

CpuUsageEntry NewEntry(DWORD index) {
  CpuUsageEntry entry;
  records::PutU32(entry.row.data() + cpu_usage_row::kIndex, index);
  for (std::size_t w = 0; w < cpu_usage_row::kWindows.size(); ++w)
    records::PutU32(entry.row.data() + cpu_usage_row::kAverage1 + 4 * w, cpu_usage_row::kNoAverage);
  // The marker in the busy ring alone decides whether a slot counts, so the totals filled in next
  // are not read by CpuAverages until real ones replace them.
  entry.busy.fill(kNoSample);
  entry.total.fill(kMinuteIn100Ns);
  return entry;
}

// The "Cpu" rows of the server group's processor table, counted by name ("CPU", without case).
DWORD ServerGroupProcessors() {
  // A store or table that cannot be opened counts as 0 processors, so the caller adds no entries.
  OpenKey store;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMibStoreKey, 0, KEY_READ, store.Out()) != ERROR_SUCCESS) return 0;
  OpenKey cpu;
  if (RegOpenKeyExW(store.Get(), cpu_record::kSubKey, 0, KEY_READ, cpu.Out()) != ERROR_SUCCESS) return 0;
  DWORD count = 0;
  for (DWORD index = 0;; ++index) {
    char name[256];
    // Must be set again for each value, since the call replaces it with the length of the name it
    // returned.
    DWORD length = sizeof name;
    const LSTATUS status = RegEnumValueA(cpu.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_SUCCESS && length >= 3 && strncasecmp(name, "CPU", 3) == 0) ++count;
  }
  return count;
}

void PushNewest(std::array<ULONGLONG, kCpuRingSize>& ring, ULONGLONG value) {
  // The ranges overlap and the target lies to the right, so copying has to start at the end. {a,
  // b, c} becomes {v, a, b}, and the oldest value drops out.
  std::copy_backward(ring.begin(), ring.end() - 1, ring.end());
  ring[0] = value;
}

}  // namespace

std::array<DWORD, 4> CpuAverages(const CpuUsageEntry& entry) {
  std::array<DWORD, 4> averages{};
  for (std::size_t w = 0; w < cpu_usage_row::kWindows.size(); ++w) {
    const std::size_t window = cpu_usage_row::kWindows[w];
    // Slots fill from 0 upwards, so a window is complete once its oldest slot is taken: the window
    // of 5 waits for slot 4.
    if (entry.busy[window - 1] == kNoSample) {
      averages[w] = cpu_usage_row::kNoAverage;
      continue;
    }
    // The sum of up to 60 deltas times 100 may exceed 64 bits. The quotient is cut, not rounded:
    // 150 / 60 gives 2.
    unsigned __int128 busy = 0;
    unsigned __int128 total = 0;
    for (std::size_t i = 0; i < window; ++i) {
      busy += entry.busy[i];
      total += entry.total[i];
    }
    // Frozen counters give no time at all: no use, rather than a division by zero.
    averages[w] = total == 0 ? 0 : static_cast<DWORD>(std::min<unsigned __int128>(busy * 100 / total, 100));
  }
  return averages;
}

DWORD SetUpCpuSampler(CpuUsageList& list) {
  Sampler& s = State();
  std::lock_guard lock(s.mutex);
  // The handle is opened once and kept, so later set-ups skip this step.
  if (s.null_device == nullptr) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\Null");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    const NTSTATUS status =
        NtOpenFile(&handle, SYNCHRONIZE, &attributes, &io, 0, FILE_SYNCHRONOUS_IO_NONALERT);
    if (status != STATUS_SUCCESS) {
      ReportHostEvent(kEventNullDeviceFailed, "The null device could not be opened",
                      static_cast<DWORD>(status));
      return kEventNullDeviceFailed;
    }
    s.null_device = handle;
  }
  SYSTEM_BASIC_INFORMATION basic{};
  int count = 0;
  // A failed query leaves the count at 0, which the range check below reports.
  if (NtQuerySystemInformation(SystemBasicInformation, &basic, sizeof basic, nullptr) == STATUS_SUCCESS)
    count = basic.NumberOfProcessors;
  const std::vector<Times> times =
      count >= 1 && count <= kMaxProcessors ? QueryTimes() : std::vector<Times>();
  // Fewer times than processors is refused too, because the loop below reads times[i] for every i
  // below the count.
  if (count < 1 || count > kMaxProcessors || times.size() < static_cast<std::size_t>(count)) {
    ReportHostEvent(kEventProcessorCount, "The processor count is outside 1 to 64",
                    static_cast<DWORD>(count));
    return kEventProcessorCount;
  }
  s.count = count;
  s.previous_busy.assign(static_cast<std::size_t>(count), 0);
  s.previous_total.assign(static_cast<std::size_t>(count), 0);
  list.clear();
  for (int i = 0; i < count; ++i) {
    // Starting from the current times makes the first delta cover the time since the set-up
    // instead of since boot.
    s.previous_busy[static_cast<std::size_t>(i)] = times[static_cast<std::size_t>(i)].busy;
    s.previous_total[static_cast<std::size_t>(i)] = times[static_cast<std::size_t>(i)].total;
    try {
      list.push_back(NewEntry(static_cast<DWORD>(i)));
    } catch (const std::bad_alloc&) {
      ReportHostEvent(kEventOutOfMemory, "No memory for the processor list", 0);
      return kEventOutOfMemory;
    }
  }
  s.last_sample_ms = GetTickCount64();
  return 0;
}

// The first call may lengthen the list even when it returns false, since that step comes before
// the check of the period.
bool SampleCpuUsage(CpuUsageList& list) {
  Sampler& s = State();
  std::lock_guard lock(s.mutex);
  if (s.first_call) {
    s.first_call = false;
    // Processors the server group lists beyond this process's are published, never sampled.
    const DWORD listed = ServerGroupProcessors();
    if (listed < 65 && listed > static_cast<DWORD>(s.count)) {
      // With 2 processors sampled and 4 listed, entries 2 and 3 are added.
      for (DWORD index = std::max<DWORD>(static_cast<DWORD>(list.size()), static_cast<DWORD>(s.count));
           index < listed; ++index) {
        try {
          list.push_back(NewEntry(index));
        } catch (const std::bad_alloc&) {
          break;
        }
      }
    }
  }
  const ULONGLONG now = GetTickCount64();
  if (now - s.last_sample_ms < kCpuSamplePeriodMs) return false;
  // Moved on before the query, so a failed query waits for the next full period. The previous
  // times stay as they were, and the next delta then spans both periods.
  s.last_sample_ms = now;
  const std::vector<Times> times = QueryTimes();
  if (times.size() < static_cast<std::size_t>(s.count)) return false;
  // Entries at or beyond the count are left alone and keep showing no average.
  for (std::size_t i = 0; i < static_cast<std::size_t>(s.count) && i < list.size(); ++i) {
    CpuUsageEntry& entry = list[i];
    PushNewest(entry.busy, times[i].busy - s.previous_busy[i]);
    PushNewest(entry.total, times[i].total - s.previous_total[i]);
    s.previous_busy[i] = times[i].busy;
    s.previous_total[i] = times[i].total;
    const std::array<DWORD, 4> averages = CpuAverages(entry);
    for (std::size_t w = 0; w < averages.size(); ++w)
      records::PutU32(entry.row.data() + cpu_usage_row::kAverage1 + 4 * w, averages[w]);
  }
  return true;
}

DWORD WriteCpuUsage(const CpuUsageList& list) {
  OpenKey key;
  if (DWORD error = OpenStoreKey(cpu_usage_row::kKey, KEY_READ | KEY_SET_VALUE, key); error != 0)
    return error;
  DWORD first_error = 0;
  for (std::size_t position = 0; position < list.size(); ++position) {
    // The name follows the position in hexadecimal, so position 10 is CPUUsage00A. A failed write
    // does not stop the loop; the remaining rows are still tried.
    const DWORD error =
        WriteBinary(key.Get(), NumberedName(cpu_usage_row::kNamePrefix, static_cast<DWORD>(position)),
                    list[position].row.data(), list[position].row.size());
    if (first_error == 0) first_error = error;
  }
  return first_error;
}

// SetUpCpuSampler has to run again before the next sample; it also renews last_sample_ms, which is
// left as it is here.
void ResetCpuSamplerForTesting() {
  Sampler& s = State();
  std::lock_guard lock(s.mutex);
  if (s.null_device != nullptr) NtClose(s.null_device);
  s.null_device = nullptr;
  s.count = 0;
  s.previous_busy.clear();
  s.previous_total.clear();
  s.first_call = true;
}

}  // namespace dunmore
