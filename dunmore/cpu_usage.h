// Per-processor utilisation: a sample at most every 60 s of every processor's busy and total time, and
// the averages over the last 1, 5, 30 and 60 samples published as CPUUsage rows (host_records.h).
//
// The list holds one entry per processor in processor order. The sampler's own state (the processor
// count, each processor's previous times, the time of the last sample, the null device) is the
// process's, as is the first-call flag: the first sample of the process also lists, as entries never
// sampled, the processors that the server group's "Cpu" table has beyond those of this process.
#pragma once

#include <array>
#include <vector>

#include "dunmore/host_records.h"
#include "platform/base/types.h"

namespace dunmore {

constexpr std::size_t kCpuRingSize = 60;
constexpr DWORD kCpuSamplePeriodMs = 60000;

struct CpuUsageEntry {
  cpu_usage_row::Record row{};  // index and the four averages
  // The last 60 busy and total deltas (100 ns units), newest first. A busy entry of all bits set marks
  // a sample not yet taken.
  std::array<ULONGLONG, kCpuRingSize> busy{};
  std::array<ULONGLONG, kCpuRingSize> total{};
};
using CpuUsageList = std::vector<CpuUsageEntry>;

// Opens the null device (kept for the process), takes the processor count (1 to 64) and every
// processor's times, and fills `list` with one entry per processor, averages 0xFFFFFFFF. 0, 0x84350835
// (null device), 0x84350836 (count) or 0x84350800 (memory).
DWORD SetUpCpuSampler(CpuUsageList& list);

// Takes a sample when 60000 ms have passed since the last one (or set-up) and updates the averages;
// true when it did.
bool SampleCpuUsage(CpuUsageList& list);

// Writes every entry's row as "CPUUsage%03X" of its position. 0, the error of opening the key (events
// 0x84350801, 0x84350803), or the first failed write's.
DWORD WriteCpuUsage(const CpuUsageList& list);

// The averages of a ring pair, window by window (cpu_usage_row::kWindows); for tests and the fuzz target.
std::array<DWORD, 4> CpuAverages(const CpuUsageEntry& entry);

// For tests: the process's sampler starts afresh (first-call flag set, null device closed).
void ResetCpuSamplerForTesting();

}  // namespace dunmore
