// KPZWINOSMGMTDataCollector: the collector of the Windows OS management group (tornel.19). Each
// collection samples the page files' usage through the performance counters, keeps a sample record
// and a threshold record per page file in the registry and publishes the worst page-file status and
// whether the page file is managed automatically.
#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include "platform/base/types.h"
#include "platform/perf/perf.h"
#include "tlr/collect/data_collector.h"

// The sample record of one page file: REG_BINARY "PageFile%03X" under the volatile kPagingFileKey.
namespace page_file_record {
constexpr std::size_t kNumber = 0;  // u32, the instance's 1-based position in the counter array
constexpr std::size_t kName = 4;    // char[64], NUL-terminated ANSI
constexpr std::size_t kNameWidth = 64;
constexpr std::size_t kUsage = 68;       // u32, percent (integer part)
constexpr std::size_t kStatus = 72;      // u32, 2 ok, 3 degraded, 4 failed
constexpr std::size_t kThresholds = 76;  // 32 bytes, a copy of the threshold record
constexpr std::size_t kSize = 108;
static_assert(kThresholds + 32 == kSize);
using Record = std::array<BYTE, kSize>;
}  // namespace page_file_record

// The threshold record of one page file: REG_BINARY "PageFileTh%03X" under kPageFileThresholdKey.
namespace page_file_thresholds {
constexpr std::size_t kNumber = 0;
constexpr std::size_t kDegraded = 4;          // percent; 5 or less: no degraded check
constexpr std::size_t kFailed = 8;            // percent; 5 or less: no failed check
constexpr std::size_t kDegradedSeconds = 12;  // seconds spent in the degraded band
constexpr std::size_t kDegradedTick = 16;     // tick (ms) of the last degraded-band sample, 0 none
constexpr std::size_t kFailedSeconds = 20;    // seconds at or above the failed threshold
constexpr std::size_t kFailedTick = 24;       // tick of the last failed-band sample, 0 none
constexpr std::size_t kStatus = 28;           // 1 not set (no evaluation), 2 ok, 3 degraded, 4 failed
constexpr std::size_t kSize = 32;
static_assert(kStatus + 4 == kSize);
using Record = std::array<BYTE, kSize>;
}  // namespace page_file_thresholds

inline constexpr WCHAR kPagingFileKey[] = u"SYSTEM\\QVTLRHost\\PagingFile";
inline constexpr WCHAR kPageFileThresholdKey[] = u"SYSTEM\\QVTLRHost\\OsPerfTh\\PagingFile";
inline constexpr WCHAR kPerfSampleMutex[] = u"KpzPerfLdMutex";
constexpr DWORD kPerfSampleMutexWaitMs = 3000;
constexpr DWORD kPageFileStatusNotSet = 1;

// The degraded and failed checks of one threshold record against a usage, `limit` seconds of time in
// a band making the status; `now` is the tick count.
void EvaluatePageFileThresholds(page_file_thresholds::Record& thresholds, DWORD usage, ULONGLONG limit,
                                DWORD now);

struct KpzPageFilePerf;

// The page-file sampler: PDH query and counter, and the current sample.
template <class Kind>
class CPerfStat;

template <>
class CPerfStat<KpzPageFilePerf> {
 public:
  CPerfStat() = default;
  ~CPerfStat();
  CPerfStat(const CPerfStat&) = delete;
  CPerfStat& operator=(const CPerfStat&) = delete;
  // The first call sets the counters up; later calls sample every instance and store its records.
  virtual DWORD Sample();

 private:
  void Release();
  PDH_HQUERY query_ = nullptr;
  std::array<PDH_HCOUNTER, 11> counters_{};
  bool set_up_ = false;
  page_file_record::Record sample_{};
};

struct PageFileMonitor {
  CPerfStat<KpzPageFilePerf> sampler;
};

// The process-wide monitor, made on first use (null when it cannot be made).
PageFileMonitor* GetPageFileMonitor();
// Under kPerfSampleMutex (an abandoned mutex counts as taken): the sampler's result; 1 when the mutex
// was not taken within 3000 ms.
DWORD SamplePageFiles(PageFileMonitor* monitor);

class KPZWINOSMGMTDataCollector : public DATACOLLECTOR {
 public:
  KPZWINOSMGMTDataCollector();
  void Init(DATACOLLECTOR* const* table) override;
  void Term(DATACOLLECTOR* const* table) override;
  DWORD RegisterMib(AXSESSION* session) override;
  void Collect(int first, MIBTREE* snapshot) override;
};

// Publishes tornel.19.2.6.1 (the worst status of the stored samples, at least 1) and .3 (automatic page
// file); nothing when the sample key cannot be read.
void PublishPageFiles(MIBTREE* snapshot);
