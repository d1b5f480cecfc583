/*
 * Takes periodic samples of processor, process and memory use and hands them to the black-box log.
 * Starting creates the shared buffer and then the timer; each timer callback lets at most one
 * sample through to SampleUtilization, which fills the buffer. Stopping drains the callbacks
 * before the buffer is freed, which is why the sample can use it without a lock. The mutex covers
 * start, stop and the running query; the callback does not take it, so stop can wait for a
 * callback while holding it.
 */
#include "tlr/system/utilization_sampler.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "common/wmi.h"
#include "platform/perf/perf.h"
#include "tlr/blackbox/blackbox.h"
#include "tlr/service/parameters.h"

namespace {

std::mutex g_state_mutex;  // start and stop against each other
PTP_TIMER g_timer = nullptr;
// A count of callbacks in flight, not a flag. The one that raises it from 0 samples; a second
// raises it from 1 to 2, skips the sample and lowers it again.
std::atomic<LONG> g_busy{0};
std::unique_ptr<BYTE[]> g_buffer;
std::atomic<DWORD> g_samples{0};

// A text property holding a decimal number, kept to 8 bits; false when it cannot be read or is not a
// number.
bool ReadPercent(const WmiPropertyCollection& properties, LPCWSTR name, BYTE& value) {
  std::string text;
  if (!properties.Get(name, text, true) || text.empty()) return false;
  unsigned long number = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text must be digits: "12%" is refused, and the caller's value is left as it was.
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  value = static_cast<BYTE>(number);
  return true;
}

}  // namespace

void StartUtilizationSampler(DATACOLLECTOR* /*collector*/) {
  if (g_Parameters.EnableUtilization == 0) return;
  std::lock_guard lock(g_state_mutex);
  if (g_timer != nullptr) return;
  try {
    g_buffer = std::make_unique<BYTE[]>(kUtilizationBufferBytes);
  } catch (const std::bad_alloc&) {
    return;
  }
  g_timer = CreateThreadpoolTimer(UtilizationTimerCallback, nullptr, nullptr);
  if (g_timer == nullptr) return;
  // Relative due time in 100 ns units.
  const LONGLONG due = -kUtilizationDueSeconds * 10'000'000;
  // A negative time is relative to now: 60 s is -600,000,000, split into low half 0xDC3CBA00 and
  // high half 0xFFFFFFFF.
  FILETIME due_time{static_cast<DWORD>(due), static_cast<DWORD>(static_cast<ULONGLONG>(due) >> 32)};
  SetThreadpoolTimer(g_timer, &due_time, kUtilizationPeriodMs, 0);
}

void StopUtilizationSampler(DATACOLLECTOR* /*collector*/) {
  if (g_Parameters.EnableUtilization == 0) return;
  std::lock_guard lock(g_state_mutex);
  if (g_timer != nullptr) {
    // The order matters: a null due time stops new callbacks, the wait cancels queued ones and
    // lets a running one finish, and only then may the timer be closed.
    SetThreadpoolTimer(g_timer, nullptr, 0, 0);
    WaitForThreadpoolTimerCallbacks(g_timer, TRUE);
    CloseThreadpoolTimer(g_timer);
    g_timer = nullptr;
  }
  // Outside the test above, because a start whose timer could not be created still leaves a
  // buffer.
  g_buffer.reset();
}

void UtilizationTimerCallback(PTP_CALLBACK_INSTANCE /*instance*/, PVOID /*context*/, PTP_TIMER /*timer*/) {
  if (g_busy.fetch_add(1) == 0) {
    // An exception let out here would skip the decrement below, and with the count stuck above 0
    // no later sample would run.
    try {
      SampleUtilization();
    } catch (...) {
      // A failed sample is abandoned; the timer goes on.
    }
  }
  g_busy.fetch_sub(1);
}

void SampleUtilization() {
  BYTE* buffer = g_buffer.get();
  if (buffer == nullptr) return;
  g_samples.fetch_add(1);
  BYTE system_user = 0;
  BYTE system_privileged = 0;
  LONG position = -1;
  // Stays -1 when no processor row is read, which makes the entry count 0.
  LONG highest = -1;
  // The buffer is reused, so without this a value that can't be read would show the previous
  // sample's figure.
  std::memset(buffer, 0, kUtilizationBufferBytes);
  {
    WmiBase base;
    WmiNamespace cimv2 = base.Connect(u"\\\\.\\root\\cimv2");
    WmiEnumerator rows = cimv2.Query(u"SELECT * FROM Win32_PerfFormattedData_Counters_ProcessorInformation");
    while (rows.GetNextInstance() != nullptr) {
      const WmiPropertyCollection properties = rows.GetCurrentInstance();
      std::string name;
      if (!properties.Get(u"Name", name)) continue;
      // Tested before the plain "_Total", which it contains: "0,_Total" is one group's sum and is
      // skipped, "_Total" is the whole system, and "0,3" is a single processor.
      if (name.find(",_Total") != std::string::npos) continue;
      if (name.find("_Total") != std::string::npos) {
        ReadPercent(properties, u"PercentUserTime", system_user);
        ReadPercent(properties, u"PercentPrivilegedTime", system_privileged);
      } else if (name.find(',') != std::string::npos) {
        // The slot is the row's order among the processors, not a number from its name. It
        // advances even if the reads fail, so later processors keep their places; the fourth one
        // uses bytes 6 and 7.
        ++position;
        if (position >= static_cast<LONG>(kUtilizationMaxEntries)) continue;
        if (position > highest) highest = position;
        ReadPercent(properties, u"PercentUserTime", buffer[2 * position]);
        ReadPercent(properties, u"PercentPrivilegedTime", buffer[2 * position + 1]);
      }
    }
  }
  // The health log takes at most 976 data bytes a record: the first 488 processors go, rather than
  // the whole record being dropped.
  DWORD entries = static_cast<DWORD>(highest + 1);
  if (entries > kProcessorUsageMaxEntries) entries = kProcessorUsageMaxEntries;
  BlackboxLogProcessorUsage(buffer, entries);

  PERFORMANCE_INFORMATION info{};
  // The processor record has already been logged by now; a failure here loses only the other two.
  if (!K32GetPerformanceInfo(&info, sizeof info)) return;
  BlackboxLogOsUsage(info.ProcessCount, info.ThreadCount, info.HandleCount, system_user, system_privileged);
  const ULONGLONG page = info.PageSize;
  // The values are unsigned page counts: a total of 120 against a limit of 100 would wrap to a
  // huge number, so it is reported as 0 free.
  const ULONGLONG commit_free = info.CommitTotal > info.CommitLimit ? 0 : info.CommitLimit - info.CommitTotal;
  BlackboxLogMemoryUsage(info.PhysicalTotal * page, info.PhysicalAvailable * page, info.CommitLimit * page,
                         commit_free * page);
}

bool UtilizationSamplerRunning() {
  // A call made while a stop is under way waits for it to finish.
  std::lock_guard lock(g_state_mutex);
  return g_timer != nullptr;
}

DWORD UtilizationSamplesTaken() {
  return g_samples.load();
}
