// Performance information and counters of the simulated host: K32GetPerformanceInfo and the PDH
// query functions, over the machine description's "perf" section with the changes that
// `winhost perf set` made for the whole host (state file "perf.json" under the host root).
//
// Section form (every count a non-negative integer):
//   {"page_size": 4096, "physical_total_pages": n, "physical_available_pages": n,
//    "commit_limit_pages": n, "commit_total_pages": n, "commit_peak_pages": n, "system_cache_pages": n,
//    "kernel_total_pages": n, "kernel_paged_pages": n, "kernel_nonpaged_pages": n,
//    "handle_count": n, "process_count": n, "thread_count": n,
//    "processors": [[user %, privileged %], ...],            (logical processors, 64 to a group)
//    "page_files": [{"name": "C:\\pagefile.sys", "usage": 12.5}, ...]}
// A section that is not of this form ends the process with exit code 78 and a message naming the file
// and the member at fault.
//
// Every call can be made to fail for the whole host: `winhost perf fail CALL CODE` (state member
// "fail": {"K32GetPerformanceInfo": 31, "PdhCollectQueryData": 3221228476, ...}).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/types.h"

struct PERFORMANCE_INFORMATION {
  DWORD cb;
  SIZE_T CommitTotal;
  SIZE_T CommitLimit;
  SIZE_T CommitPeak;
  SIZE_T PhysicalTotal;
  SIZE_T PhysicalAvailable;
  SIZE_T SystemCache;
  SIZE_T KernelTotal;
  SIZE_T KernelPaged;
  SIZE_T KernelNonpaged;
  SIZE_T PageSize;
  DWORD HandleCount;
  DWORD ProcessCount;
  DWORD ThreadCount;
};
using PPERFORMANCE_INFORMATION = PERFORMANCE_INFORMATION*;
static_assert(sizeof(PERFORMANCE_INFORMATION) == 104);

// Fills `info` (cb must be at least 104; else ERROR_BAD_LENGTH). Page counts, as on Windows.
BOOL K32GetPerformanceInfo(PPERFORMANCE_INFORMATION info, DWORD cb);

struct MEMORYSTATUSEX {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  DWORDLONG ullTotalPhys;
  DWORDLONG ullAvailPhys;
  DWORDLONG ullTotalPageFile;
  DWORDLONG ullAvailPageFile;
  DWORDLONG ullTotalVirtual;
  DWORDLONG ullAvailVirtual;
  DWORDLONG ullAvailExtendedVirtual;
};
using LPMEMORYSTATUSEX = MEMORYSTATUSEX*;
static_assert(sizeof(MEMORYSTATUSEX) == 64);

// The same section as K32GetPerformanceInfo, in bytes: physical total and available, the commit limit
// as the paging total and the commit limit less the commit total (0 when above it) as the paging
// available; the memory load is the used share of physical memory in percent. dwLength must be 64
// (else ERROR_INVALID_PARAMETER). Fails as `winhost perf fail GlobalMemoryStatusEx CODE` says.
BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX buffer);

using PDH_STATUS = LONG;
using PDH_HQUERY = void*;
using PDH_HCOUNTER = void*;

constexpr PDH_STATUS PDH_MORE_DATA = static_cast<PDH_STATUS>(0x800007D2u);
constexpr PDH_STATUS PDH_NO_DATA = static_cast<PDH_STATUS>(0x800007D5u);
constexpr PDH_STATUS PDH_CSTATUS_NO_OBJECT = static_cast<PDH_STATUS>(0xC0000BB8u);
constexpr PDH_STATUS PDH_CSTATUS_NO_COUNTER = static_cast<PDH_STATUS>(0xC0000BB9u);
constexpr PDH_STATUS PDH_CSTATUS_INVALID_DATA = static_cast<PDH_STATUS>(0xC0000BBAu);
constexpr PDH_STATUS PDH_INVALID_HANDLE = static_cast<PDH_STATUS>(0xC0000BBCu);
constexpr PDH_STATUS PDH_INVALID_ARGUMENT = static_cast<PDH_STATUS>(0xC0000BBDu);
constexpr PDH_STATUS PDH_CSTATUS_BAD_COUNTERNAME = static_cast<PDH_STATUS>(0xC0000BC0u);
constexpr PDH_STATUS PDH_INSUFFICIENT_BUFFER = static_cast<PDH_STATUS>(0xC0000BC2u);

constexpr DWORD PDH_FMT_LONG = 0x00000100;
constexpr DWORD PDH_FMT_DOUBLE = 0x00000200;
constexpr DWORD PDH_FMT_LARGE = 0x00000400;

// The indexes of the page-file object and its usage counter in the names table.
constexpr DWORD kPerfIndexPagingFile = 700;
constexpr DWORD kPerfIndexPagingFileUsage = 702;

struct PDH_FMT_COUNTERVALUE {
  DWORD CStatus;
  union {
    LONG longValue;
    double doubleValue;
    LONGLONG largeValue;
  };
};

struct PDH_FMT_COUNTERVALUE_ITEM_W {
  LPWSTR szName;
  PDH_FMT_COUNTERVALUE FmtValue;
};
using PPDH_FMT_COUNTERVALUE_ITEM_W = PDH_FMT_COUNTERVALUE_ITEM_W*;

PDH_STATUS PdhOpenQueryW(LPCWSTR data_source, DWORD_PTR user_data, PDH_HQUERY* query);
// The localised name of a names-table index ("Paging File", "% Usage"); `size` in characters with the
// NUL, PDH_MORE_DATA (and the size needed) when the buffer is null or short.
PDH_STATUS PdhLookupPerfNameByIndexW(LPCWSTR machine_name, DWORD index, LPWSTR buffer, LPDWORD size);
// Counter paths "\Object(*)\Counter" (wildcard instances) of the objects the host has.
PDH_STATUS PdhAddCounterW(PDH_HQUERY query, LPCWSTR path, DWORD_PTR user_data, PDH_HCOUNTER* counter);
PDH_STATUS PdhCollectQueryData(PDH_HQUERY query);
// The values of every instance of the last collection: the items, then their names, in one buffer of
// `buffer_size` bytes; with a null or short buffer PDH_MORE_DATA and the size needed.
PDH_STATUS PdhGetFormattedCounterArrayW(PDH_HCOUNTER counter, DWORD format, LPDWORD buffer_size,
                                        LPDWORD item_count, PPDH_FMT_COUNTERVALUE_ITEM_W items);
PDH_STATUS PdhRemoveCounter(PDH_HCOUNTER counter);
PDH_STATUS PdhCloseQuery(PDH_HQUERY query);

namespace winhost::perf {

inline constexpr char kStateFile[] = "perf.json";

// One logical processor's or total's times, as the formatted processor-information counters give them.
struct ProcessorTimes {
  std::string name;  // "g,n", "g,_Total" or "_Total"
  unsigned user_percent = 0;
  unsigned privileged_percent = 0;
};

struct PageFile {
  std::string name;
  double usage = 0;
};

// The host's performance state now: the section with the host's changes applied. Ends the process
// (exit 78) when it is malformed.
nlohmann::json CurrentState();
// Every processor instance in the order the counters list them: each group's processors, then its
// total, and the system total "_Total" last.
std::vector<ProcessorTimes> ProcessorInstances();
// The page files, then "_Total" (the mean usage) last; empty when the host has none.
std::vector<PageFile> PageFileInstances();

// The check the section must pass; empty when it does, else "member: what is wrong".
std::string ValidateSection(const nlohmann::json& section);

// The members of the section (what `winhost perf set` may change) and the calls that can be made to
// fail, each in the order of the section's form above.
std::vector<std::string> SectionMembers();
std::vector<std::string> FailableCalls();

// The code that `winhost perf fail` set for a call in `state` (CurrentState()); 0 when none.
DWORD Failure(const nlohmann::json& state, const char* call);

// For the tool and tests: sets a member of the host's state (merged over the section), or a failure
// for a call (code 0: the call works again). False when the state could not be written.
bool SetState(const std::string& member, const nlohmann::json& value);
bool SetFailure(const std::string& call, DWORD code);

}  // namespace winhost::perf
