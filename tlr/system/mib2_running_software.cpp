// The host-resources running-software group (1.3.6.1.2.1.25.4): one row per process the service can
// open, and the rows of the idle and system processes.
#include "tlr/system/mib2_running_software.h"

#include <vector>

#include "common/strformat.h"
#include "platform/base/environment.h"
#include "platform/process/process.h"
#include "tlr/mib/mib_writers.h"
#include "tlr/system/mib2_collector.h"

namespace {

constexpr DWORD kIdleProcessId = 0;
constexpr DWORD kSystemProcessId = 4;
constexpr INT kOperatingSystem = 2;
constexpr INT kApplication = 4;
constexpr INT kRunning = 1;
// hrSWRunName and hrSWRunPath hold at most this many bytes (HOST-RESOURCES-MIB).
constexpr std::size_t kNameBytes = 64;
constexpr std::size_t kPathBytes = 128;
// The first enumeration's room: 1024 ids; a full buffer may mean more, so it grows until they fit.
constexpr std::size_t kFirstIdRoom = 1024;

// Every process id, the buffer grown until the list fits; false when the enumeration fails.
bool EnumerateProcesses(std::vector<DWORD>& ids) {
  ids.assign(kFirstIdRoom, 0);
  for (;;) {
    DWORD bytes = 0;
    if (!K32EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes)) return false;
    if (bytes < ids.size() * sizeof(DWORD)) {
      ids.resize(bytes / sizeof(DWORD));
      return true;
    }
    ids.assign(ids.size() * 2, 0);
  }
}

std::string SystemFolder() {
  char folder[MAX_PATH] = {};
  const DWORD length = ExpandEnvironmentStringsA("%WINDIR%", folder, sizeof folder);
  if (length == 0 || length > sizeof folder) return {};
  return std::string(folder) + "\\System32";
}

}  // namespace

bool GetProcessInfo(DWORD& process_id, std::string& name, std::string& path, std::string& parameters,
                    INT& type) {
  parameters.clear();
  type = kOperatingSystem;
  if (process_id == kIdleProcessId) {
    process_id = 1;
    name = "System Idle Process";
    path = "Path hidden by operating system.";
    return true;
  }
  if (process_id == kSystemProcessId) {
    name = "System";
    path = SystemFolder();
    return true;
  }
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, process_id);
  if (process == nullptr) return false;
  name.clear();
  path.clear();
  char image[MAX_PATH + 1] = {};
  DWORD size = MAX_PATH;
  if (QueryFullProcessImageNameA(process, 0, image, &size)) {
    const std::string full(image, size);
    const std::size_t slash = full.find_last_of('\\');
    if (slash == std::string::npos) {
      name = full;
    } else {
      name = full.substr(slash + 1);
      path = full.substr(0, slash);
    }
  }
  type = kApplication;
  CloseHandle(process);
  return true;
}

void MIB2DataCollector::CollectRunningSoftware(int /*first*/, MIBTREE* snapshot) {
  std::vector<DWORD> ids;
  if (!EnumerateProcesses(ids)) return;
  MIBSCALARS group(snapshot);
  if (!group.Open(MIBOID{1, 3, 6, 1, 2, 1, 25, 4}, true)) return;
  group.SetInteger(1, static_cast<INT>(kSystemProcessId));
  MIBTABLE table(snapshot);
  if (!table.Open(MIBOID{1, 3, 6, 1, 2, 1, 25, 4, 2, 1}, 1, true)) return;
  const MIBOID zero_dot_zero{0, 0};
  std::string name, path, parameters;
  INT type = 0;
  for (DWORD id : ids) {
    if (!GetProcessInfo(id, name, path, parameters, type)) continue;
    // Texts in the ANSI code page, one byte a character: cut at the MIB's sizes.
    if (name.size() > kNameBytes) name.resize(kNameBytes);
    if (path.size() > kPathBytes) path.resize(kPathBytes);
    table.SetIndex(id);
    table.SetInteger(1, static_cast<INT>(id));
    table.SetString(2, name.c_str());
    table.SetOid(3, zero_dot_zero);
    table.SetString(4, path.c_str());
    table.SetString(5, parameters.c_str());
    table.SetInteger(6, type);
    table.SetInteger(7, kRunning);
  }
}
