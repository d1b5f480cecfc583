/*
 * Answers memory, processor, page-file and PDH calls from a described host instead of a real one.
 * The state is the machine's "perf" section with the host's changes merged over it, and
 * CurrentState builds it anew for each call that needs it. The API functions that read it look up
 * a set failure code with Failure before they produce a result. PDH handles are the addresses of
 * objects kept in two maps under one mutex. A caller opens a query, adds counters, collects, and
 * only then reads the values, which are a copy made at collection time.
 */
#include "platform/perf/perf.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

#include "platform/base/errors.h"
#include "platform/base/program_start.h"
#include "platform/base/text.h"
#include "platform/machine/host_state.h"
#include "platform/machine/machine.h"

namespace winhost::perf {

namespace {

using nlohmann::json;

// ValidateSection holds these members to unsigned integers, and StateCount later looks them up by
// the same spelling. Each may be absent and then counts as 0.
constexpr const char* kCounts[] = {"page_size",
                                   "physical_total_pages",
                                   "physical_available_pages",
                                   "commit_limit_pages",
                                   "commit_total_pages",
                                   "commit_peak_pages",
                                   "system_cache_pages",
                                   "kernel_total_pages",
                                   "kernel_paged_pages",
                                   "kernel_nonpaged_pages",
                                   "handle_count",
                                   "process_count",
                                   "thread_count"};

// Splits the flat processor list into groups: index 70 is processor 6 of group 1, named "1,6".
constexpr unsigned kProcessorsPerGroup = 64;

// The spelling must match the text a call passes to Failure, so the Pdh names stand without the W
// of their functions.
constexpr const char* kCalls[] = {"K32GetPerformanceInfo",    "PdhOpenQuery",
                                  "PdhLookupPerfNameByIndex", "PdhAddCounter",
                                  "PdhCollectQueryData",      "PdhGetFormattedCounterArray",
                                  "NtQuerySystemInformation", "NtOpenFile"};

}  // namespace

// Leaves out "fail", which ValidateSection also knows but which is written through SetFailure.
std::vector<std::string> SectionMembers() {
  std::vector<std::string> members(std::begin(kCounts), std::end(kCounts));
  members.insert(members.end(), {"processors", "page_files"});
  return members;
}

std::vector<std::string> FailableCalls() {
  return std::vector<std::string>(std::begin(kCalls), std::end(kCalls));
}

// Returns an empty text for a valid section, else the first problem found. A null section is
// valid, and members with unknown names are passed over. CurrentState applies it both to the
// machine's section and to the merged state.
std::string ValidateSection(const json& section) {
  if (section.is_null()) return {};
  if (!section.is_object()) return "perf: must be an object";
  for (const char* name : kCounts) {
    auto it = section.find(name);
    if (it != section.end() && !it->is_number_unsigned())
      return std::string("perf.") + name + ": expected a non-negative integer";
  }
  if (auto it = section.find("processors"); it != section.end()) {
    if (!it->is_array()) return "perf.processors: must be an array";
    for (std::size_t i = 0; i < it->size(); ++i) {
      const json& p = (*it)[i];
      // The order matters: the shape is tested before p[0] and p[1] are read, and their type
      // before get. Each share is limited to 100 by itself, so [80, 40] passes.
      if (!p.is_array() || p.size() != 2 || !p[0].is_number_unsigned() || !p[1].is_number_unsigned() ||
          p[0].get<std::uint64_t>() > 100 || p[1].get<std::uint64_t>() > 100)
        return "perf.processors[" + std::to_string(i) + "]: expected [user %, privileged %]";
    }
  }
  if (auto it = section.find("page_files"); it != section.end()) {
    if (!it->is_array()) return "perf.page_files: must be an array";
    for (std::size_t i = 0; i < it->size(); ++i) {
      const json& f = (*it)[i];
      // `contains` must come before the const operator[], which has no defined result for a
      // missing key.
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("usage") ||
          !f["usage"].is_number())
        return "perf.page_files[" + std::to_string(i) + "]: expected {\"name\": text, \"usage\": number}";
    }
  }
  // The codes inside are not checked here; Failure treats one that is not an unsigned integer as
  // no failure.
  if (auto it = section.find("fail"); it != section.end() && !it->is_object())
    return "perf.fail: must be an object";
  return {};
}

// Merges the changes over the machine's section on each call, so a change takes effect with the
// next call. A broken machine section ends the process, while broken changes only lose their
// effect.
json CurrentState() {
  static std::once_flag checked;
  const json& section = MachineSection("perf");
  // The machine's section is validated once per process, also when several threads arrive
  // together.
  std::call_once(checked, [&] {
    std::string error = ValidateSection(section);
    if (!error.empty()) {
      std::fprintf(stderr, "%s: fatal configuration error: %s/perf.json: %s\n", winhost::ProgramName(),
                   MachineDir().c_str(), error.c_str());
      // _Exit runs no exit handlers and need not flush streams, so the message is flushed first.
      std::fflush(stderr);
      std::_Exit(kMachineErrorExitCode);
    }
  });
  json state = section.is_object() ? section : json::object();
  json changes = ReadHostState(kStateFile);
  if (changes.is_object()) {
    json merged = state;
    // In a merge patch an array replaces the old one whole, so a changed "processors" must list
    // all processors. Objects such as "fail" merge key by key, and a null value removes its
    // member.
    merged.merge_patch(changes);
    // A change that breaks the form is ignored as a whole.
    if (ValidateSection(merged).empty()) return merged;
    std::fprintf(stderr, "%s: the changes in %s are ignored: %s\n", winhost::ProgramName(), kStateFile,
                 ValidateSection(merged).c_str());
  }
  return state;
}

// Lists each group's processors, then that group's "_Total", and at the end the "_Total" of all.
// 128 processors give 128 + 2 + 1 = 131 entries. The totals are averages rounded down: user shares
// of 10, 20 and 25 give 55 / 3 = 18.
std::vector<ProcessorTimes> ProcessorInstances() {
  const json state = CurrentState();
  std::vector<ProcessorTimes> out;
  auto it = state.find("processors");
  if (it == state.end()) return out;
  const std::size_t count = it->size();
  unsigned long long all_user = 0;
  unsigned long long all_privileged = 0;
  for (std::size_t group_start = 0; group_start < count; group_start += kProcessorsPerGroup) {
    const unsigned group = static_cast<unsigned>(group_start / kProcessorsPerGroup);
    unsigned long long user = 0;
    unsigned long long privileged = 0;
    std::size_t n = 0;
    // `n` ends as the number of processors in this group, fewer than 64 in a partly filled last
    // one. It is at least 1, because group_start < count, so the divisions below never divide by
    // 0.
    for (; n < kProcessorsPerGroup && group_start + n < count; ++n) {
      const json& p = (*it)[group_start + n];
      ProcessorTimes times{std::to_string(group) + "," + std::to_string(n), p[0].get<unsigned>(),
                           p[1].get<unsigned>()};
      user += times.user_percent;
      privileged += times.privileged_percent;
      out.push_back(times);
    }
    // The overall average is built from the sums, not from the group averages, so that a small
    // group does not weigh too much: 64 processors at 50 % and one at 0 % give 3200 / 65 = 49, not
    // 25.
    all_user += user;
    all_privileged += privileged;
    out.push_back({std::to_string(group) + ",_Total", static_cast<unsigned>(user / n),
                   static_cast<unsigned>(privileged / n)});
  }
  // Without processors there is no total either, which also avoids dividing by 0.
  if (count != 0)
    out.push_back(
        {"_Total", static_cast<unsigned>(all_user / count), static_cast<unsigned>(all_privileged / count)});
  return out;
}

// The "_Total" entry is the plain mean of the usages, whatever the files' sizes: 10 and 25 give
// 17.5. Without page files the result is empty and has no total.
std::vector<PageFile> PageFileInstances() {
  const json state = CurrentState();
  std::vector<PageFile> out;
  auto it = state.find("page_files");
  if (it == state.end() || it->empty()) return out;
  double sum = 0;
  for (const json& f : *it) {
    out.push_back({f["name"].get<std::string>(), f["usage"].get<double>()});
    sum += out.back().usage;
  }
  out.push_back({"_Total", sum / static_cast<double>(it->size())});
  return out;
}

// Writes to the host's changes, not to the machine's section. The value is not validated here: if
// it breaks the form, CurrentState ignores the changes as a whole.
bool SetState(const std::string& member, const json& value) {
  return UpdateHostState(kStateFile, [&](json& state) {
    if (!state.is_object()) state = json::object();
    state[member] = value;
  });
}

// Code 0 removes the call's entry, and other calls keep theirs.
bool SetFailure(const std::string& call, DWORD code) {
  return UpdateHostState(kStateFile, [&](json& state) {
    if (!state.is_object()) state = json::object();
    if (code == 0) {
      if (state.contains("fail") && state["fail"].is_object()) state["fail"].erase(call);
    } else {
      // operator[] creates "fail" when it is absent.
      state["fail"][call] = code;
    }
  });
}

}  // namespace winhost::perf

namespace winhost::perf {

// Returns 0 for "no failure set", which covers a missing entry and one of the wrong type. The code
// is a plain number that each caller turns into its own error form: a last error or a PDH status.
DWORD Failure(const nlohmann::json& state, const char* call) {
  auto fail = state.find("fail");
  if (fail == state.end() || !fail->is_object()) return 0;
  auto it = fail->find(call);
  return it != fail->end() && it->is_number_unsigned() ? static_cast<DWORD>(it->get<std::uint64_t>()) : 0;
}

}  // namespace winhost::perf

namespace {

using winhost::perf::CurrentState;
using winhost::perf::Failure;

// A count of the host state; 0 when it is absent or not a whole number.
std::uint64_t StateCount(const nlohmann::json& state, const char* name) {
  auto it = state.find(name);
  return it != state.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

// Declared ahead because queries and counters point at each other.
struct Counter;

// The pointers do not own: Counters() does. A counter must therefore leave this list before it is
// destroyed, unless the query goes with it.
struct Query {
  std::vector<Counter*> counters;
};

struct Counter {
  // Stays valid for the counter's whole life, since PdhCloseQuery destroys a query's counters
  // before the query.
  Query* query = nullptr;
  // Tells "never collected" from a collection that found no page files, as `values` is empty in
  // both cases.
  bool collected = false;
  std::vector<winhost::perf::PageFile> values;  // of the last collection
};

// Guards both maps and the objects in them. The functions read the host state before taking it, so
// it is not held during that work.
std::mutex g_pdh_mutex;
// Owners of the live queries and counters; a handle is valid while it is a key here.
std::map<void*, std::unique_ptr<Query>>& Queries() {
  // Never freed, so calls made late in the process's exit still find the map.
  static auto* queries = new std::map<void*, std::unique_ptr<Query>>();
  return *queries;
}
std::map<void*, std::unique_ptr<Counter>>& Counters() {
  static auto* counters = new std::map<void*, std::unique_ptr<Counter>>();
  return *counters;
}

// Used for the lookup and for matching counter paths, so a path built from looked-up names is
// recognised. Other indexes give null.
const char16_t* NameOfIndex(DWORD index) {
  switch (index) {
    case kPerfIndexPagingFile:
      return u"Paging File";
    case kPerfIndexPagingFileUsage:
      return u"% Usage";
    default:
      return nullptr;
  }
}

// Folds only A to Z, by adding 32 ('A' 65 becomes 'a' 97); any other character must match exactly.
bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i] >= u'A' && a[i] <= u'Z' ? static_cast<char16_t>(a[i] + 32) : a[i];
    char16_t y = b[i] >= u'A' && b[i] <= u'Z' ? static_cast<char16_t>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Accepts a buffer larger than the structure but no smaller one. The sizes are handed out in
// pages, as the state holds them, with PageSize for the conversion.
BOOL K32GetPerformanceInfo(PPERFORMANCE_INFORMATION info, DWORD cb) {
  if (info == nullptr || cb < sizeof(PERFORMANCE_INFORMATION)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  const nlohmann::json state = CurrentState();
  if (DWORD code = Failure(state, "K32GetPerformanceInfo"); code != 0) {
    SetLastError(code);
    return FALSE;
  }
  std::memset(info, 0, sizeof *info);
  info->cb = sizeof *info;
  info->CommitTotal = StateCount(state, "commit_total_pages");
  info->CommitLimit = StateCount(state, "commit_limit_pages");
  info->CommitPeak = StateCount(state, "commit_peak_pages");
  info->PhysicalTotal = StateCount(state, "physical_total_pages");
  info->PhysicalAvailable = StateCount(state, "physical_available_pages");
  info->SystemCache = StateCount(state, "system_cache_pages");
  info->KernelTotal = StateCount(state, "kernel_total_pages");
  info->KernelPaged = StateCount(state, "kernel_paged_pages");
  info->KernelNonpaged = StateCount(state, "kernel_nonpaged_pages");
  info->PageSize = StateCount(state, "page_size");
  // These three fields are 32 bits wide, so a larger count keeps only its low 32 bits.
  info->HandleCount = static_cast<DWORD>(StateCount(state, "handle_count"));
  info->ProcessCount = static_cast<DWORD>(StateCount(state, "process_count"));
  info->ThreadCount = static_cast<DWORD>(StateCount(state, "thread_count"));
  return TRUE;
}

// Unlike K32GetPerformanceInfo it wants the exact size, which the caller must put in dwLength
// beforehand, and it reports bytes instead of pages.
BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX buffer) {
  if (buffer == nullptr || buffer->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const nlohmann::json state = CurrentState();
  if (DWORD code = Failure(state, "GlobalMemoryStatusEx"); code != 0) {
    SetLastError(code);
    return FALSE;
  }
  const std::uint64_t page = StateCount(state, "page_size");
  const std::uint64_t total = StateCount(state, "physical_total_pages");
  // Capped at the total, so the unsigned subtraction for the memory load cannot wrap.
  const std::uint64_t available = std::min(StateCount(state, "physical_available_pages"), total);
  const std::uint64_t limit = StateCount(state, "commit_limit_pages");
  const std::uint64_t committed = StateCount(state, "commit_total_pages");
  std::memset(buffer, 0, sizeof *buffer);
  // The memset has wiped the caller's dwLength, so it is set again.
  buffer->dwLength = sizeof *buffer;
  // The used share, rounded down: 1000 pages with 250 available give 75. A total of 0 gives 0
  // instead of a division by 0.
  buffer->dwMemoryLoad = total == 0 ? 0 : static_cast<DWORD>((total - available) * 100 / total);
  buffer->ullTotalPhys = total * page;
  buffer->ullAvailPhys = available * page;
  buffer->ullTotalPageFile = limit * page;
  // Commitment above the limit leaves 0; the unsigned difference would otherwise wrap to a huge
  // number.
  buffer->ullAvailPageFile = (committed > limit ? 0 : limit - committed) * page;
  // A 64-bit process's user address space.
  buffer->ullTotalVirtual = 0x7FFFFFFE0000ull;
  buffer->ullAvailVirtual = 0x7FFFFFFE0000ull;
  return TRUE;
}

PDH_STATUS PdhOpenQueryW(LPCWSTR /*data_source*/, DWORD_PTR /*user_data*/, PDH_HQUERY* query) {
  if (query == nullptr) return PDH_INVALID_ARGUMENT;
  if (DWORD code = Failure(CurrentState(), "PdhOpenQuery"); code != 0) return static_cast<PDH_STATUS>(code);
  auto owned = std::make_unique<Query>();
  std::lock_guard lock(g_pdh_mutex);
  *query = owned.get();
  // std::move is only a cast here. The ownership passes inside emplace, after owned.get() has
  // given the key, so the argument order does not matter.
  Queries().emplace(owned.get(), std::move(owned));
  return ERROR_SUCCESS;
}

// Sizes are in characters with the NUL: "Paging File" needs 12. A null or too small buffer gets
// the needed size and PDH_MORE_DATA, so a caller can ask first and then call again with room.
PDH_STATUS PdhLookupPerfNameByIndexW(LPCWSTR /*machine_name*/, DWORD index, LPWSTR buffer, LPDWORD size) {
  if (size == nullptr) return PDH_INVALID_ARGUMENT;
  if (DWORD code = Failure(CurrentState(), "PdhLookupPerfNameByIndex"); code != 0)
    return static_cast<PDH_STATUS>(code);
  const char16_t* name = NameOfIndex(index);
  if (name == nullptr) return PDH_INVALID_ARGUMENT;
  const std::u16string_view text(name);
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    return PDH_MORE_DATA;
  }
  std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
  // The view's size leaves out the terminator, so it is added by hand.
  buffer[text.size()] = u'\0';
  *size = needed;
  return ERROR_SUCCESS;
}

// Accepts only the page-file usage path with the "(*)" wildcard. In "\Paging File(*)\% Usage"
// `open` is 12 and `close` 14, so the object is the 11 characters from 1 and the counter name
// starts at 16. The path is judged before the query handle, so a bad path is reported even when
// the handle is bad too.
PDH_STATUS PdhAddCounterW(PDH_HQUERY query, LPCWSTR path, DWORD_PTR /*user_data*/, PDH_HCOUNTER* counter) {
  if (path == nullptr || counter == nullptr) return PDH_INVALID_ARGUMENT;
  if (DWORD code = Failure(CurrentState(), "PdhAddCounter"); code != 0) return static_cast<PDH_STATUS>(code);
  const std::u16string_view text(path);
  // "\Object(*)\Counter"
  const std::size_t open = text.find(u'(');
  const std::size_t close = text.find(u")\\");
  // With a leading backslash `open` is at least 1, so `open - 1` below cannot wrap.
  if (text.empty() || text[0] != u'\\' || open == std::u16string_view::npos ||
      close == std::u16string_view::npos || close < open)
    return PDH_CSTATUS_BAD_COUNTERNAME;
  if (!EqualsIgnoringCase(text.substr(1, open - 1), NameOfIndex(kPerfIndexPagingFile)))
    return PDH_CSTATUS_NO_OBJECT;
  if (text.substr(open, close - open + 1) != u"(*)") return PDH_CSTATUS_BAD_COUNTERNAME;
  if (!EqualsIgnoringCase(text.substr(close + 2), NameOfIndex(kPerfIndexPagingFileUsage)))
    return PDH_CSTATUS_NO_COUNTER;
  std::lock_guard lock(g_pdh_mutex);
  auto it = Queries().find(query);
  if (it == Queries().end()) return PDH_INVALID_HANDLE;
  auto owned = std::make_unique<Counter>();
  owned->query = it->second.get();
  // The query's list lets a collection reach the counter; the map entry owns it and makes its
  // handle valid.
  it->second->counters.push_back(owned.get());
  *counter = owned.get();
  Counters().emplace(owned.get(), std::move(owned));
  return ERROR_SUCCESS;
}

// Reads the page files once and gives each counter of the query the same copy, which stays until
// the next collection. Later changes of the host do not show before that.
PDH_STATUS PdhCollectQueryData(PDH_HQUERY query) {
  if (DWORD code = Failure(CurrentState(), "PdhCollectQueryData"); code != 0)
    return static_cast<PDH_STATUS>(code);
  std::vector<winhost::perf::PageFile> values = winhost::perf::PageFileInstances();
  std::lock_guard lock(g_pdh_mutex);
  auto it = Queries().find(query);
  if (it == Queries().end()) return PDH_INVALID_HANDLE;
  // A query without counters has nowhere to keep values.
  if (it->second->counters.empty()) return PDH_NO_DATA;
  for (Counter* counter : it->second->counters) {
    counter->values = values;
    counter->collected = true;
  }
  return ERROR_SUCCESS;
}

// Fills one caller buffer with the item array, followed by the NUL-terminated names that szName
// points to, so the names live only as long as that buffer. Called with null items it reports the
// byte size and the item count.
PDH_STATUS PdhGetFormattedCounterArrayW(PDH_HCOUNTER counter, DWORD format, LPDWORD buffer_size,
                                        LPDWORD item_count, PPDH_FMT_COUNTERVALUE_ITEM_W items) {
  if (buffer_size == nullptr || item_count == nullptr) return PDH_INVALID_ARGUMENT;
  if ((format & (PDH_FMT_LONG | PDH_FMT_DOUBLE | PDH_FMT_LARGE)) == 0) return PDH_INVALID_ARGUMENT;
  if (DWORD code = Failure(CurrentState(), "PdhGetFormattedCounterArray"); code != 0)
    return static_cast<PDH_STATUS>(code);
  std::lock_guard lock(g_pdh_mutex);
  auto it = Counters().find(counter);
  if (it == Counters().end()) return PDH_INVALID_HANDLE;
  const Counter& c = *it->second;
  if (!c.collected) return PDH_CSTATUS_INVALID_DATA;
  std::vector<std::u16string> names;
  std::size_t name_bytes = 0;
  for (const auto& value : c.values) {
    names.push_back(winhost::Utf8ToWide(value.name));
    name_bytes += (names.back().size() + 1) * sizeof(WCHAR);
  }
  // For a file "a" and "_Total" this is two items plus (2 + 7) * 2 = 18 bytes of names.
  const std::size_t needed = c.values.size() * sizeof(PDH_FMT_COUNTERVALUE_ITEM_W) + name_bytes;
  if (items == nullptr || *buffer_size < needed) {
    *buffer_size = static_cast<DWORD>(needed);
    *item_count = static_cast<DWORD>(c.values.size());
    return PDH_MORE_DATA;
  }
  // The names start right behind the last item, the layout that `needed` was computed for.
  auto* text = reinterpret_cast<WCHAR*>(reinterpret_cast<BYTE*>(items) +
                                        c.values.size() * sizeof(PDH_FMT_COUNTERVALUE_ITEM_W));
  for (std::size_t i = 0; i < c.values.size(); ++i) {
    items[i].szName = text;
    std::memcpy(text, names[i].c_str(), (names[i].size() + 1) * sizeof(WCHAR));
    text += names[i].size() + 1;
    items[i].FmtValue.CStatus = 0;
    // When several format bits are set, double wins over large and large over long. The
    // whole-number forms cut the fraction: 12.7 becomes 12.
    if (format & PDH_FMT_DOUBLE)
      items[i].FmtValue.doubleValue = c.values[i].usage;
    else if (format & PDH_FMT_LARGE)
      items[i].FmtValue.largeValue = static_cast<LONGLONG>(c.values[i].usage);
    else
      items[i].FmtValue.longValue = static_cast<LONG>(c.values[i].usage);
  }
  *buffer_size = static_cast<DWORD>(needed);
  *item_count = static_cast<DWORD>(c.values.size());
  return ERROR_SUCCESS;
}

PDH_STATUS PdhRemoveCounter(PDH_HCOUNTER counter) {
  std::lock_guard lock(g_pdh_mutex);
  auto it = Counters().find(counter);
  if (it == Counters().end()) return PDH_INVALID_HANDLE;
  auto& list = it->second->query->counters;
  // Must come before the erase below, which destroys the counter; a pointer left in the list would
  // be written through at the next collection.
  std::erase(list, it->second.get());
  Counters().erase(it);
  return ERROR_SUCCESS;
}

// Also ends the handles of the query's counters. They go first, since the list being walked
// belongs to the query; erasing from Counters() does not alter that list.
PDH_STATUS PdhCloseQuery(PDH_HQUERY query) {
  std::lock_guard lock(g_pdh_mutex);
  auto it = Queries().find(query);
  if (it == Queries().end()) return PDH_INVALID_HANDLE;
  for (Counter* counter : it->second->counters)
    Counters().erase(counter);
  Queries().erase(it);
  return ERROR_SUCCESS;
}
