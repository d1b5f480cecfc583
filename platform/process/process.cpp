/*
 * Keeps the host's process list and answers the Win32 process calls from it. Reads share a cached
 * snapshot built from the machine section or, when there is a valid one, from the state file.
 * Starting or stopping a process copies the list, changes the copy and writes it back whole, and
 * later reads pick that up. OpenProcess stores the id, image and rights in a handle object; the
 * image and module queries then use that object alone, so what they allow is settled when the
 * process is opened.
 */
#include "platform/process/process.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include "platform/base/errors.h"
#include "platform/base/program_start.h"
#include "platform/base/text.h"
#include "platform/files/drive_files.h"
#include "platform/machine/host_state.h"
#include "platform/machine/machine.h"

namespace winhost::process {
namespace {

using nlohmann::json;

constexpr char kStateFile[] = "processes.json";

// Rights a protected process grants; the idle process and System grant the limited query too.
constexpr DWORD kLimitedRights = PROCESS_QUERY_LIMITED_INFORMATION;

// Expects an entry that passed ValidateProcesses: "pid" and "image" are read without a check, and
// the cast to DWORD loses nothing because the id is at most 0xFFFFFFFC.
Process FromJson(const json& entry) {
  Process process;
  process.pid = static_cast<DWORD>(entry["pid"].get<std::uint64_t>());
  process.image = entry["image"].get<std::string>();
  process.denied = entry.value("denied", false);
  return process;
}

json ToJson(const Process& process) {
  json entry = {{"pid", process.pid}, {"image", process.image}};
  // Left out when false, which FromJson reads back as false, so a list survives being written and
  // read again.
  if (process.denied) entry["denied"] = true;
  return entry;
}

std::vector<Process> FromList(const json& list) {
  std::vector<Process> processes;
  // A missing section is null, which ValidateProcesses accepts, and gives an empty list here.
  if (list.is_array())
    for (const json& entry : list)
      processes.push_back(FromJson(entry));
  return processes;
}

bool WriteProcesses(const std::vector<Process>& processes) {
  return UpdateHostState(kStateFile, [&](json& state) {
    // The old state is dropped, not merged, so callers must pass the complete list, with the
    // entries that came from the section.
    state = json::array();
    for (const Process& process : processes)
      state.push_back(ToJson(process));
  });
}

// An open process: its id and image, and the rights it was opened with.
class ProcessObject final : public KernelObject {
 public:
  // The rights are kept exactly as asked for; each later query tests the bits it needs in this
  // mask.
  ProcessObject(DWORD pid, std::string image, DWORD rights)
      : pid_(pid), image_(std::move(image)), rights_(rights) {}
  const char* Kind() const override { return "process"; }
  DWORD pid() const { return pid_; }
  const std::string& image() const { return image_; }
  DWORD rights() const { return rights_; }

 private:
  DWORD pid_;
  std::string image_;  // UTF-8; empty for the idle process and System
  DWORD rights_;
};

}  // namespace

// Stops at the first fault, so the index in the message is that of the first bad entry. Serves
// both the section and the state file.
std::string ValidateProcesses(const json& list) {
  if (list.is_null()) return {};
  if (!list.is_array()) return "processes: must be an array";
  std::set<std::uint64_t> seen;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const json& entry = list[i];
    const std::string at = "processes[" + std::to_string(i) + "]";
    if (!entry.is_object()) return at + ": must be an object";
    for (const auto& [name, value] : entry.items())
      if (name != "pid" && name != "image" && name != "denied") return at + "." + name + ": not a member";
    // Negative and fractional numbers fail here, so the read below can't wrap.
    if (!entry.contains("pid") || !entry["pid"].is_number_unsigned())
      return at + ".pid: expected a process id";
    const std::uint64_t pid = entry["pid"].get<std::uint64_t>();
    // 0xFFFFFFFC is the largest multiple of 4 a DWORD holds. 10 fails on the remainder, 4 because
    // it belongs to System.
    if (pid <= kSystemProcessId || pid % 4 != 0 || pid > 0xFFFFFFFCu)
      return at + ".pid: a multiple of 4 above 4 expected";
    if (!seen.insert(pid).second) return at + ".pid: " + std::to_string(pid) + " given twice";
    if (!entry.contains("image") || !entry["image"].is_string() ||
        !files::DrivePath(entry["image"].get<std::string>()))
      return at + ".image: expected a drive path (\"C:\\\\...\")";
    if (entry.contains("denied") && !entry["denied"].is_boolean())
      return at + ".denied: expected true or false";
  }
  return {};
}

namespace {

// The host's processes as parsed from one reading of the section or the state file, with their ids.
struct Snapshot {
  std::vector<Process> list;
  // Maps an id to its index in `list`, so the two must be filled together and left unchanged
  // afterwards.
  std::unordered_map<DWORD, std::size_t> by_pid;
};

// Parsed again only when the description or the host's state file changed.
std::shared_ptr<const Snapshot> CurrentSnapshot() {
  // The section is checked before the state file is looked at, so a malformed section is fatal
  // even when a state file would replace it.
  const json& section = MachineSection("processes");
  CheckSectionOnce(section, "processes.json", ValidateProcesses);
  std::shared_ptr<const json> changed = ReadHostStateShared(kStateFile);
  static std::mutex mutex;
  static const json* cached_section = nullptr;
  // Allocated once and not destroyed at exit, so calls made late in the shutdown still find them.
  // The mutex guards all three cached values.
  static auto* cached_state = new std::shared_ptr<const json>();
  static auto* cached = new std::shared_ptr<const Snapshot>();
  std::lock_guard lock(mutex);
  // Compares addresses, not contents. Holding on to the old state keeps its memory in use, so a
  // newer reading can't turn up at the same address and pass for the old one.
  if (*cached && cached_section == &section && *cached_state == changed) return *cached;
  auto snapshot = std::make_shared<Snapshot>();
  const json* list = &section;
  if (changed) {
    // Unlike a bad section, a bad state file isn't fatal: it is reported and the section is used.
    // That result is cached too, so the message isn't repeated while the same reading is returned.
    const std::string error = ValidateProcesses(*changed);
    if (error.empty())
      list = changed.get();
    else
      std::fprintf(stderr, "%s: %s is ignored: %s\n", winhost::ProgramName(), kStateFile, error.c_str());
  }
  snapshot->list = FromList(*list);
  for (std::size_t i = 0; i < snapshot->list.size(); ++i)
    snapshot->by_pid.emplace(snapshot->list[i].pid, i);
  // Stored only after parsing is done, so an exception on the way leaves the earlier cache whole.
  cached_section = &section;
  *cached_state = std::move(changed);
  *cached = snapshot;
  return snapshot;
}

}  // namespace

// Returns a copy, which callers may change without touching the snapshot others share.
std::vector<Process> CurrentProcesses() {
  return CurrentSnapshot()->list;
}

DWORD StartProcess(const std::string& image, bool denied, DWORD* pid) {
  if (!files::DrivePath(image) || pid == nullptr) return ERROR_INVALID_PARAMETER;
  std::vector<Process> processes = CurrentProcesses();
  // Starts at 8 and goes 4 above the highest id: with 1204, 640 and 2048 the new one is 2052. Gaps
  // between ids aren't filled.
  DWORD next = kSystemProcessId + 4;
  for (const Process& process : processes)
    next = std::max(next, process.pid + 4);
  processes.push_back({next, image, denied});
  // *pid is set only once the list is stored, so it keeps its value on failure.
  if (!WriteProcesses(processes)) return ERROR_CANTWRITE;
  *pid = next;
  return NO_ERROR;
}

DWORD StopProcess(DWORD pid) {
  // Neither id is in the list, so without this test the search below would report an unknown
  // process instead.
  if (pid == kIdleProcessId || pid == kSystemProcessId) return ERROR_ACCESS_DENIED;
  std::vector<Process> processes = CurrentProcesses();
  auto it = std::find_if(processes.begin(), processes.end(), [&](const Process& p) { return p.pid == pid; });
  if (it == processes.end()) return ERROR_INVALID_PARAMETER;
  // Handles already open on the process go on working, since each holds its own copy of the image.
  processes.erase(it);
  return WriteProcesses(processes) ? NO_ERROR : ERROR_CANTWRITE;
}

}  // namespace winhost::process

namespace process = winhost::process;

BOOL K32EnumProcesses(DWORD* process_ids, DWORD cb, DWORD* bytes_returned) {
  // A null buffer is accepted with cb 0; the call then succeeds and reports 0 bytes.
  if (bytes_returned == nullptr || (process_ids == nullptr && cb != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<DWORD> ids = {process::kIdleProcessId, process::kSystemProcessId};
  for (const process::Process& p : process::CurrentProcesses())
    ids.push_back(p.pid);
  // The division drops a partial slot: 14 bytes hold 3 ids.
  const std::size_t fit = std::min<std::size_t>(ids.size(), cb / sizeof(DWORD));
  // The buffer may be null when nothing fits, and memcpy must not get a null pointer even for 0
  // bytes.
  if (fit != 0) std::memcpy(process_ids, ids.data(), fit * sizeof(DWORD));
  *bytes_returned = static_cast<DWORD>(fit * sizeof(DWORD));
  return TRUE;
}

HANDLE OpenProcess(DWORD desired_access, BOOL /*inherit_handle*/, DWORD process_id) {
  if (process_id == process::kIdleProcessId) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string image;
  // System isn't in the list, so it skips the lookup and its image stays empty.
  bool protected_process = process_id == process::kSystemProcessId;
  if (!protected_process) {
    // The local pointer keeps the snapshot alive while the iterator is used, even if another
    // thread replaces the cached one.
    const std::shared_ptr<const process::Snapshot> processes = process::CurrentSnapshot();
    auto it = processes->by_pid.find(process_id);
    if (it == processes->by_pid.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    image = processes->list[it->second].image;
    protected_process = processes->list[it->second].denied;
  }
  // For a protected process 0x1000 passes, while 0x0410 has bits outside it and is refused. A mask
  // of 0 passes too, but the handle then fails the rights tests of the queries.
  if (protected_process && (desired_access & ~process::kLimitedRights) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return winhost::InsertHandle(
      std::make_shared<process::ProcessObject>(process_id, std::move(image), desired_access));
}

BOOL QueryFullProcessImageNameA(HANDLE process, DWORD flags, LPSTR name, PDWORD size) {
  auto object = winhost::LookupHandleAs<process::ProcessObject>(process);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (size == nullptr || (name == nullptr && *size != 0) || (flags & ~PROCESS_NAME_NATIVE) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Either right is enough here, whereas ModuleReadable wants two rights together.
  if ((object->rights() & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION)) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (object->image().empty()) {  // System has no image file
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  // Converted before measuring, as the buffer size counts ANSI characters: an é takes two bytes in
  // the stored UTF-8 but one in code page 1252.
  std::string path = winhost::WideToAnsi(winhost::Utf8ToWide(object->image()));
  if ((flags & PROCESS_NAME_NATIVE) != 0) {
    // "C:\X" is "\Device\HarddiskVolumeN\X", the volume numbered from the drive letter.
    const int volume = std::toupper(static_cast<unsigned char>(path[0])) - 'A' + 1;
    // For "C:\Tools\app.exe" the letter C gives 3 and substr(2) drops "C:", which makes
    // "\Device\HarddiskVolume3\Tools\app.exe". This relies on the image starting with a drive
    // letter.
    path = "\\Device\\HarddiskVolume" + std::to_string(volume) + path.substr(2);
  }
  // A path of 16 characters needs *size to be at least 17. On failure neither the buffer nor *size
  // is changed.
  if (path.size() + 1 > *size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(name, path.c_str(), path.size() + 1);
  *size = static_cast<DWORD>(path.size());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

namespace {

// The one module of every host process: its image, at the usual image base.
const HMODULE kImageModule = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x140000000ull));

// The open process when it grants what reading its modules needs; null with the last error set.
std::shared_ptr<process::ProcessObject> ModuleReadable(HANDLE process) {
  auto object = winhost::LookupHandleAs<process::ProcessObject>(process);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  constexpr DWORD kNeeded = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;
  // Both bits must be there; a handle with only one of them is refused.
  if ((object->rights() & kNeeded) != kNeeded) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (object->image().empty()) {  // System has no image
    SetLastError(ERROR_PARTIAL_COPY);
    return nullptr;
  }
  return object;
}

}  // namespace

BOOL K32EnumProcessModules(HANDLE process, HMODULE* modules, DWORD cb, LPDWORD needed) {
  if (needed == nullptr || (modules == nullptr && cb != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (ModuleReadable(process) == nullptr) return FALSE;
  *needed = sizeof(HMODULE);
  // A short buffer is no error: *needed is already set, so a caller can ask for the size first
  // with a null buffer and cb 0.
  if (cb >= sizeof(HMODULE)) modules[0] = kImageModule;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD K32GetModuleBaseNameA(HANDLE process, HMODULE module, LPSTR base_name, DWORD size) {
  if (base_name == nullptr || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto object = ModuleReadable(process);
  if (object == nullptr) return 0;
  // A null module stands for the process's own image.
  if (module != nullptr && module != kImageModule) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const std::string path = winhost::WideToAnsi(winhost::Utf8ToWide(object->image()));
  // In "C:\Tools\app.exe" the last backslash is at 8, so the name starts at 9.
  const std::size_t slash = path.find_last_of('\\');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // `size` isn't 0 here, so size - 1 can't wrap. With size 4, "app.exe" becomes "app" and the
  // result is 3.
  const std::size_t copied = std::min<std::size_t>(name.size(), size - 1);
  std::memcpy(base_name, name.data(), copied);
  base_name[copied] = '\0';
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(copied);
}
