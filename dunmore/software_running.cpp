#include "dunmore/software_running.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/records/record_bytes.h"
#include "dunmore/host_event.h"
#include "dunmore/host_records.h"
#include "dunmore/store_keys.h"
#include "platform/process/process.h"
#include "platform/thread/thread.h"

namespace dunmore {
namespace {

// The library's string table: the notice texts by number.
constexpr const char* kStartedText = "Process %s has started.";  // string 1
constexpr const char* kStoppedText = "Process %s has stopped.";  // string 2

constexpr std::size_t kBaseNameSize = 260;  // the base name read: at most 259 characters
constexpr DWORD kFirstIdCapacity = 1024;

// The notices of the process so far: the first gets a trailing blank, the next none, and so on, so that
// two equal notices in a row still differ.
std::atomic<unsigned> g_notices{0};

bool SortsBefore(const std::string& a, const std::string& b) {
  return std::strncmp(a.c_str(), b.c_str(), kNameCompareLength) < 0;
}

int Compare(const std::string& a, const std::string& b) {
  return std::strncmp(a.c_str(), b.c_str(), kNameCompareLength);
}

std::string Lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The host's process ids, the buffer grown until a call leaves room to spare.
std::vector<DWORD> ProcessIds() {
  std::vector<DWORD> ids(kFirstIdCapacity);
  for (;;) {
    DWORD used = 0;
    const auto bytes = static_cast<DWORD>(ids.size() * sizeof(DWORD));
    if (!K32EnumProcesses(ids.data(), bytes, &used)) return {};
    if (used < bytes) {
      ids.resize(used / sizeof(DWORD));
      return ids;
    }
    ids.resize(ids.size() * 2);
  }
}

}  // namespace

ProgramList ParseProcMon(const BYTE* data, std::size_t size) {
  ProgramList list;
  std::size_t at = 0;
  while (at < size && data[at] != 0) {
    std::size_t end = at;
    while (end < size && data[end] != 0)
      ++end;
    const std::string text(reinterpret_cast<const char*>(data + at), end - at);
    ProgramEntry entry;
    entry.flags = static_cast<BYTE>(text[0]);
    entry.name = text.size() > 1 ? text.substr(1) : "System";
    list.push_back(std::move(entry));
    at = end + 1;
  }
  // The merge walks the list in name order; the setting may list its programs in any order.
  std::stable_sort(list.begin(), list.end(),
                   [](const ProgramEntry& a, const ProgramEntry& b) { return SortsBefore(a.name, b.name); });
  return list;
}

void LoadProcMonList(ProgramList& list) {
  list.clear();
  OpenKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProcMonKey, 0, KEY_READ, key.Out()) != ERROR_SUCCESS) return;
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExA(key.Get(), "ProcMon", nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return;
  // One byte more than the value, zero-filled, so that the last string ends whatever the value holds.
  std::vector<BYTE> data(static_cast<std::size_t>(size) + 1, 0);
  DWORD read = size;
  if (RegQueryValueExA(key.Get(), "ProcMon", nullptr, &type, data.data(), &read) != ERROR_SUCCESS) return;
  list = ParseProcMon(data.data(), std::min<std::size_t>(read, size) + 1);
}

std::vector<RunningProcess> ListProcesses() {
  std::vector<RunningProcess> processes;
  for (DWORD pid : ProcessIds()) {
    if (pid == 0) continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (process == nullptr) continue;
    HMODULE module = nullptr;
    DWORD needed = 0;
    const bool listed = K32EnumProcessModules(process, &module, sizeof module, &needed) && needed != 0;
    std::string name;
    if (listed) {
      char base[kBaseNameSize] = {};
      if (K32GetModuleBaseNameA(process, module, base, sizeof base) != 0) {
        name = base;
        name = name.substr(0, name.find('.'));
      } else {
        name = "unknown";
      }
    }
    CloseHandle(process);
    if (listed) processes.push_back({pid, Lower(std::move(name))});
  }
  std::sort(processes.begin(), processes.end(),
            [](const RunningProcess& a, const RunningProcess& b) { return a.name < b.name; });
  std::vector<RunningProcess> kept;
  for (RunningProcess& process : processes) {
    if (process.name.empty() || (!kept.empty() && kept.back().name == process.name)) continue;
    kept.push_back(std::move(process));
  }
  return kept;
}

// Both sides in name order, from the front:
//  - a running name equal to the entry's: the entry runs; both advance;
//  - a running name after the entry's: the entry's program is not running; an entry the monitor does not
//    name (none of the flag bits 0x8F) leaves the list, any other is marked not running; the entry
//    advances;
//  - a running name before the entry's: a new entry (running, flags 0) is put before it; the name
//    advances.
// Running names left over are appended; entries left over are marked not running (and stay).
bool MergeRunningPrograms(const std::vector<std::string>& running, ProgramList& list) {
  try {
    ProgramList merged;
    merged.reserve(list.size() + running.size());
    std::size_t p = 0;
    std::size_t e = 0;
    while (p < running.size() && e < list.size()) {
      ProgramEntry& entry = list[e];
      const int order = Compare(running[p], entry.name);
      if (order == 0) {
        entry.previous = entry.status;
        entry.status = kRunning;
        merged.push_back(std::move(entry));
        ++p;
        ++e;
      } else if (order > 0) {
        entry.previous = entry.status;
        if ((entry.flags & 0x8F) != 0) {
          entry.status = kNotRunning;
          merged.push_back(std::move(entry));
        }
        ++e;
      } else {
        merged.push_back({0xFFFFFFFFu, kRunning, kNotYetSeen, 0, running[p]});
        ++p;
      }
    }
    for (; p < running.size(); ++p)
      merged.push_back({0xFFFFFFFFu, kRunning, kNotYetSeen, 0, running[p]});
    for (; e < list.size(); ++e) {
      list[e].previous = list[e].status;
      list[e].status = kNotRunning;
      merged.push_back(std::move(list[e]));
    }
    list = std::move(merged);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

DWORD UpdateSoftwareRunning(ProgramList& list) {
  std::vector<RunningProcess> processes = ListProcesses();
  if (processes.empty()) return 0;
  std::vector<std::string> running;
  running.reserve(processes.size());
  for (RunningProcess& process : processes)
    running.push_back(std::move(process.name));
  if (!MergeRunningPrograms(running, list)) {
    ReportHostEvent(kEventOutOfMemory, "The running-software list could not grow", 0);
    return kEventOutOfMemory;
  }
  return WriteSoftwareRunning(list);
}

std::string NoticeText(const ProgramEntry& entry) {
  if (entry.status == entry.previous) return {};
  const BYTE notices = entry.flags & 0x0F;
  const char* format = nullptr;
  if (entry.status == kRunning && (notices == 1 || notices == 3)) format = kStartedText;
  if (entry.status == kNotRunning && (notices == 2 || notices == 3)) format = kStoppedText;
  if (format == nullptr) return {};
  char text[kNoticeSize + 64];
  std::snprintf(text, sizeof text, format, entry.name.substr(0, kNoticeSize).c_str());
  return text;
}

namespace {

void SoftwareRunningNotice(const ProgramEntry& entry) {
  std::string text = NoticeText(entry);
  if (text.empty()) return;
  OpenKey key;
  const LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSoftwareRunningTrapKey, 0, nullptr,
                                         REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, key.Out(), nullptr);
  if (status != ERROR_SUCCESS) {
    ReportHostEvent(kEventKeyCreateFailed, "The process notice key could not be created",
                    static_cast<DWORD>(status));
    return;
  }
  if ((g_notices.fetch_add(1) & 1) == 0) text += ' ';
  std::array<BYTE, kNoticeSize> notice{};
  std::memcpy(notice.data(), text.data(), std::min(text.size(), notice.size()));
  WriteBinary(key.Get(), "TrapData", notice.data(), notice.size());
  key.Close();
  Sleep(kNoticePauseMs);
}

}  // namespace

DWORD WriteSoftwareRunning(ProgramList& list) {
  const LSTATUS deleted = RegDeleteTreeW(HKEY_LOCAL_MACHINE, program_row::kKey);
  if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND)
    ReportHostEvent(kEventKeyDeleteFailed, "The running-software key could not be deleted",
                    static_cast<DWORD>(deleted));
  OpenKey key;
  const LSTATUS created = RegCreateKeyExW(HKEY_LOCAL_MACHINE, program_row::kKey, 0, nullptr,
                                          REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, key.Out(), nullptr);
  if (created != ERROR_SUCCESS) {
    ReportHostEvent(kEventKeyCreateFailed, "The running-software key could not be created",
                    static_cast<DWORD>(created));
    return static_cast<DWORD>(created);
  }
  DWORD result = 0;
  for (std::size_t n = 0; n < list.size(); ++n) {
    ProgramEntry& entry = list[n];
    entry.row = static_cast<DWORD>(n);
    program_row::Record row{};
    records::PutU32(row.data() + program_row::kRowNumber, entry.row);
    row[program_row::kStatus] = entry.status;
    row[program_row::kPreviousStatus] = entry.previous;
    row[program_row::kFlags] = entry.flags;
    records::PutText(row.data() + program_row::kName, program_row::kNameSize, entry.name);
    const DWORD written =
        WriteBinary(key.Get(), NumberedName(program_row::kNamePrefix, entry.row), row.data(), row.size());
    if (result == 0) result = written;
    SoftwareRunningNotice(entry);
  }
  return result;
}

void ResetSoftwareRunningForTesting() {
  g_notices = 0;
}

}  // namespace dunmore
