/*
 * Stores what is known of each service in two places: its configuration as values of a registry
 * key, and its run state as a JSON file with a history log beside it. Configuration calls check
 * the name, open the key and read or write the values through small typed helpers. Run-state calls
 * take a per-service file lock first and then use LoadState and StoreState, which take no lock
 * themselves. CurrentRunState chooses the source of a state: drivers and services named in the
 * machine description are answered from a volatile registry key or from boot rules, the others
 * from the JSON file.
 */
#include "platform/service/service_db.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/base/clock.h"
#include "platform/base/host.h"
#include "platform/base/text.h"
#include "platform/machine/machine.h"
#include "platform/registry/registry.h"

namespace winhost::service {
namespace {

// The trailing backslash lets KeyPath append a name directly; ListServiceNames strips it to open
// the parent key.
constexpr char16_t kServicesKey[] = u"SYSTEM\\CurrentControlSet\\Services\\";
// The states that `winhost sc start|stop` gave services without a program, until the next boot.
constexpr char16_t kBootStatesKey[] = u"SYSTEM\\WinhostBootServiceStates";
// Covers the four low type bits. SERVICE_FILE_SYSTEM_DRIVER (0x02) matches the mask, while
// SERVICE_WIN32_OWN_PROCESS (0x10) gives 0.
constexpr DWORD kDriverTypes = 0x0000000Fu;

// Folds ASCII letters only: "MySvc" becomes "mysvc", but an accented capital stays as it is.
std::u16string Folded(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

// Whether the description's services section names the service as running at boot.
bool NamedInServicesSection(std::u16string_view name) {
  const nlohmann::json& section = MachineSection("services");
  // The loop below relies on the shape that ValidateServicesSection demands: "running" is an array
  // of strings, and get<std::string>() throws on any other entry.
  CheckSectionOnce(section, "services.json", ValidateServicesSection);
  if (!section.is_object()) return false;
  const auto running = section.find("running");
  if (running == section.end()) return false;
  const std::u16string folded = Folded(name);
  for (const nlohmann::json& entry : *running)
    if (Folded(Utf8ToWide(entry.get<std::string>())) == folded) return true;
  return false;
}

std::u16string KeyPath(std::u16string_view name) {
  return std::u16string(kServicesKey) + std::u16string(name);
}

// The file-name stem of a service: its name in lower case, every byte outside [a-z0-9._-] as %XX, so
// that no name can reach outside the table's folder.
std::string FileStem(std::u16string_view name) {
  // "My Svc" gives "my%20svc". A dot is kept only after the first character, so ".." starts with
  // "%2E" and cannot name the parent folder. A percent sign becomes "%25", so an escape cannot be
  // confused with the same text in a name.
  std::string utf8 = WideToUtf8(name);
  std::string stem;
  for (unsigned char c : utf8) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
        (c == '.' && !stem.empty())) {
      stem.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      // Writes a percent sign, two hex digits and the terminator, which is exactly the four bytes
      // of the buffer.
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      stem += hex;
    }
  }
  return stem;
}

std::string TablePath(std::u16string_view name, const char* suffix) {
  return HostPath("services/" + FileStem(name) + suffix);
}

// An exclusive lock over one service's run state, across processes.
class StateLock {
 public:
  // The lock is on a file of its own because StoreState replaces the .json file by rename, and a
  // lock on that file would stay with the replaced one. Each StateLock opens its own descriptor,
  // so a second one for the same name blocks even in the same thread: code that holds the lock
  // must not call a function that takes it.
  explicit StateLock(std::u16string_view name) {
    fd_ = ::open(TablePath(name, ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) {
      // A signal can interrupt the wait, in which case the lock has not been taken and the call is
      // repeated.
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~StateLock() {
    // Closing the descriptor releases the flock; the lock file itself stays for the next user.
    if (fd_ >= 0) ::close(fd_);
  }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  int fd_ = -1;
};

// The start time of a process (clock ticks since boot), or 0 when it does not run or is a zombie.
std::uint64_t ProcessStartTime(std::uint32_t pid) {
  if (pid == 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program name in field 2 stands in parentheses and may itself hold spaces and parentheses,
  // as in "12 (a) b) S 1". Only the last ')' reliably ends it, so the counting of fields starts
  // there.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  fields >> state;
  // A zombie keeps its stat entry until its parent reaps it, so an existing file alone does not
  // mean that the process runs.
  if (state == "Z" || state == "X") return 0;
  // Fields 4 to 21 come between the state (field 3) and the start time (field 22).
  std::string skip;
  for (int i = 4; i <= 21; ++i)
    fields >> skip;
  std::uint64_t start = 0;
  fields >> start;
  // 0 is reserved for "not running", so a live process whose start reads as 0 is reported as 1.
  return start == 0 ? 1 : start;
}

// The keys must match those in StatusFromJson. RecordStatusReport adds "pid" and "filetime" to the
// same object, so neither name is free for a status field.
nlohmann::json StatusToJson(const SERVICE_STATUS& s) {
  return {{"type", s.dwServiceType},
          {"state", s.dwCurrentState},
          {"controls", s.dwControlsAccepted},
          {"win32_exit", s.dwWin32ExitCode},
          {"specific_exit", s.dwServiceSpecificExitCode},
          {"checkpoint", s.dwCheckPoint},
          {"wait_hint", s.dwWaitHint}};
}

SERVICE_STATUS StatusFromJson(const nlohmann::json& j) {
  // A missing field or one that is not an unsigned number gets its fallback, so an empty object
  // reads as a stopped own-process service with no controls accepted.
  auto get = [&](const char* key, DWORD fallback) {
    auto it = j.find(key);
    return it != j.end() && it->is_number_unsigned() ? it->get<DWORD>() : fallback;
  };
  return SERVICE_STATUS{get("type", SERVICE_WIN32_OWN_PROCESS),
                        get("state", SERVICE_STOPPED),
                        get("controls", 0),
                        get("win32_exit", 0),
                        get("specific_exit", 0),
                        get("checkpoint", 0),
                        get("wait_hint", 0)};
}

// A run state as read from disk. The start time belongs to the pid and tells the recorded process
// from a later one that got the same number; `present` tells a stored record from the defaults
// used when there is none.
struct StoredState {
  RunState state;
  std::uint64_t pid_start = 0;
  bool present = false;
};

// The caller must hold the service's StateLock if it goes on to write what it read.
StoredState LoadState(std::u16string_view name) {
  StoredState stored;
  std::ifstream in(TablePath(name, ".json"));
  if (!in) return stored;
  // With exceptions turned off, a parse error yields a discarded value, so a damaged file is
  // treated like a missing one.
  nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return stored;
  stored.present = true;
  stored.state.status = StatusFromJson(j.value("status", nlohmann::json::object()));
  stored.state.pid = j.value("pid", 0u);
  stored.pid_start = j.value("pid_start", std::uint64_t{0});
  return stored;
}

// Called with the StateLock held. The start time is looked up afresh at each store, so the pid and
// its start time are written as a pair.
bool StoreState(std::u16string_view name, const RunState& state) {
  const std::string path = TablePath(name, ".json");
  nlohmann::json j = {{"name", WideToUtf8(name)},
                      {"status", StatusToJson(state.status)},
                      {"pid", state.pid},
                      {"pid_start", ProcessStartTime(state.pid)}};
  // The new content is written beside the target and renamed over it, so a reader that opens the
  // path finds either the old record or the new one whole. The process and thread ids keep the
  // temporary names of concurrent writers apart.
  const std::string temp =
      path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(::syscall(SYS_gettid));
  {
    std::ofstream out(temp, std::ios::trunc);
    out << j.dump() << '\n';
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) std::filesystem::remove(temp, ec);
  return !ec;
}

// Asks for the size first, then for the data. On failure *out is untouched, which lets
// ReadServiceConfig keep its defaults.
bool ReadStringValue(HKEY key, const char16_t* value_name, std::u16string* out) {
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, value_name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  // One character more than the stored size, since registry text need not end in a NUL. "abc" with
  // its terminator is 8 bytes and gets room for 5 characters.
  std::u16string buffer(size / sizeof(char16_t) + 1, u'\0');
  DWORD got = static_cast<DWORD>(buffer.size() * sizeof(char16_t));
  if (RegQueryValueExW(key, value_name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &got) !=
      ERROR_SUCCESS) {
    return false;
  }
  buffer.resize(std::min<std::size_t>(got / sizeof(char16_t), buffer.size()));
  // Removes the terminator and any padding; the text is then cut at the first NUL left inside it.
  while (!buffer.empty() && buffer.back() == u'\0')
    buffer.pop_back();
  *out = buffer.substr(0, buffer.find(u'\0'));
  return true;
}

// Accepts only a REG_DWORD of four bytes and leaves *out alone otherwise, so callers can preset a
// default and ignore the result.
bool ReadDwordValue(HKEY key, const char16_t* value_name, DWORD* out) {
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegQueryValueExW(key, value_name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value) {
    return false;
  }
  *out = value;
  return true;
}

LSTATUS WriteString(HKEY key, const char16_t* value_name, const std::u16string& text, DWORD type = REG_SZ) {
  // The size in bytes includes the terminator, as the registry expects for text: "abc" is written
  // as 8 bytes.
  return RegSetValueExW(key, value_name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

LSTATUS WriteDword(HKEY key, const char16_t* value_name, DWORD value) {
  return RegSetValueExW(key, value_name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// A value of any type as its bytes; false when it is missing.
bool ReadRawValue(HKEY key, const char16_t* value_name, DWORD* type, std::string* out) {
  DWORD size = 0;
  if (RegQueryValueExW(key, value_name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return false;
  out->assign(size, '\0');
  if (RegQueryValueExW(key, value_name, nullptr, type, reinterpret_cast<BYTE*>(out->data()), &size) !=
      ERROR_SUCCESS)
    return false;
  // The second query may return fewer bytes than the first announced, so the string is cut to what
  // was really read.
  out->resize(std::min<std::size_t>(size, out->size()));
  return true;
}

// A REG_MULTI_SZ list as names each ended by a NUL (the final extra NUL dropped; empty names end it).
bool ReadMultiString(HKEY key, const char16_t* value_name, std::u16string* out) {
  DWORD type = 0;
  std::string raw;
  if (!ReadRawValue(key, value_name, &type, &raw) || type != REG_MULTI_SZ) return false;
  // The division drops an odd last byte. The bytes are copied because a byte string's buffer need
  // not be aligned for char16_t.
  std::u16string text(raw.size() / sizeof(char16_t), u'\0');
  std::memcpy(text.data(), raw.data(), text.size() * sizeof(char16_t));
  out->clear();
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(u'\0', at), text.size());
    // An empty name marks the end of the list: "a\0b\0\0" gives "a\0b\0" and stops at the third
    // NUL.
    if (end == at) break;
    out->append(text, at, end - at);
    out->push_back(u'\0');
    at = end + 1;
  }
  return true;
}

LSTATUS WriteMultiString(HKEY key, const char16_t* value_name, const std::u16string& list) {
  // The reverse of ReadMultiString: "a\0b\0" is stored with one NUL more. An empty list would be
  // left with a single NUL and gets a second.
  std::u16string stored = list;
  stored.push_back(u'\0');
  if (stored.size() == 1) stored.push_back(u'\0');
  return RegSetValueExW(key, value_name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(stored.data()),
                        static_cast<DWORD>(stored.size() * sizeof(char16_t)));
}

// The values of a configuration beyond the ones CreateServiceConfig always writes.
LSTATUS WriteOptionalValues(HKEY key, const ServiceConfig& config) {
  LSTATUS rc = ERROR_SUCCESS;
  // Keeps the first error but lets the remaining values be written.
  auto step = [&rc](LSTATUS result) {
    if (result != ERROR_SUCCESS && rc == ERROR_SUCCESS) rc = result;
  };
  // An empty member deletes its value, so that clearing an item also removes what an earlier write
  // left. The results of the deletes are ignored because the value is often not there.
  if (config.load_order_group.empty())
    RegDeleteValueW(key, u"Group");
  else
    step(WriteString(key, u"Group", config.load_order_group));
  if (config.dependencies.empty())
    RegDeleteValueW(key, u"DependOnService");
  else
    step(WriteMultiString(key, u"DependOnService", config.dependencies));
  if (config.description.empty())
    RegDeleteValueW(key, u"Description");
  else
    step(WriteString(key, u"Description", config.description));
  // Any nonzero flag is stored as 1.
  if (config.delayed_auto_start == 0)
    RegDeleteValueW(key, u"DelayedAutostart");
  else
    step(WriteDword(key, u"DelayedAutostart", 1));
  if (config.failure_actions.empty())
    RegDeleteValueW(key, u"FailureActions");
  else
    step(RegSetValueExW(key, u"FailureActions", 0, REG_BINARY,
                        reinterpret_cast<const BYTE*>(config.failure_actions.data()),
                        static_cast<DWORD>(config.failure_actions.size())));
  return rc;
}

}  // namespace

bool IsValidServiceName(std::u16string_view name) {
  // The limit of 256 UTF-16 units matches the buffer of 257 in ListServiceNames, which adds the
  // terminator.
  if (name.empty() || name.size() > 256) return false;
  for (char16_t c : name) {
    // A backslash would make KeyPath point to a nested key instead of a direct child of the
    // Services key.
    if (c < 0x20 || c == u'/' || c == u'\\') return false;
  }
  return true;
}

DWORD ReadServiceConfig(std::u16string_view name, ServiceConfig* config) {
  if (!IsValidServiceName(name)) return ERROR_INVALID_NAME;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyPath(name).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return ERROR_SERVICE_DOES_NOT_EXIST;
  }
  // The record is built in a local and moved out at the end, so *config is unchanged when the call
  // fails.
  ServiceConfig result;
  result.name = std::u16string(name);
  // A key without a Type holds only what something else wrote there (a Parameters key, say): it
  // does not make a service.
  if (!ReadDwordValue(key, u"Type", &result.type)) {
    RegCloseKey(key);
    return ERROR_SERVICE_DOES_NOT_EXIST;
  }
  // Results are ignored from here on: only Type is required, and a missing or mistyped value
  // leaves the default of ServiceConfig.
  ReadDwordValue(key, u"Start", &result.start);
  ReadDwordValue(key, u"ErrorControl", &result.error_control);
  ReadStringValue(key, u"ImagePath", &result.image_path);
  ReadStringValue(key, u"DisplayName", &result.display_name);
  ReadStringValue(key, u"ObjectName", &result.object_name);
  ReadStringValue(key, u"Group", &result.load_order_group);
  ReadMultiString(key, u"DependOnService", &result.dependencies);
  ReadStringValue(key, u"Description", &result.description);
  ReadDwordValue(key, u"DelayedAutostart", &result.delayed_auto_start);
  // Set by MarkServiceForDeletion. WriteServiceConfig does not write this value, so changing a
  // marked service keeps the mark.
  ReadDwordValue(key, u"DeleteFlag", &result.delete_flag);
  DWORD raw_type = 0;
  // ReadRawValue accepts every type, so bytes of another type than REG_BINARY are dropped here.
  if (!ReadRawValue(key, u"FailureActions", &raw_type, &result.failure_actions) || raw_type != REG_BINARY)
    result.failure_actions.clear();
  RegCloseKey(key);
  *config = std::move(result);
  return ERROR_SUCCESS;
}

DWORD CreateServiceConfig(const ServiceConfig& config) {
  if (!IsValidServiceName(config.name)) return ERROR_INVALID_NAME;
  HKEY key = nullptr;
  DWORD disposition = 0;
  // This call also opens a key that already exists; the disposition tells the two cases apart.
  LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyPath(config.name).c_str(), 0, nullptr,
                               REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, &disposition);
  if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
  if (disposition == REG_OPENED_EXISTING_KEY) {
    // A key without a Type is a key that something else made (for example Parameters written first):
    // the service does not exist yet.
    DWORD type = 0;
    if (ReadDwordValue(key, u"Type", &type)) {
      RegCloseKey(key);
      return ERROR_SERVICE_EXISTS;
    }
  }
  // An empty display name falls back to the service name and an empty account to LocalSystem, so
  // both values are always written with text.
  const std::u16string display = config.display_name.empty() ? config.name : config.display_name;
  const std::u16string object = config.object_name.empty() ? u"LocalSystem" : config.object_name;
  // The braced list is evaluated in full, from left to right, before the loop body first runs.
  // Every value is therefore attempted even if an earlier one failed, and the loop only picks the
  // first error to return.
  for (LSTATUS step : {WriteDword(key, u"Type", config.type), WriteDword(key, u"Start", config.start),
                       WriteDword(key, u"ErrorControl", config.error_control),
                       WriteString(key, u"ImagePath", config.image_path, REG_EXPAND_SZ),
                       WriteString(key, u"DisplayName", display), WriteString(key, u"ObjectName", object),
                       WriteOptionalValues(key, config)}) {
    if (step != ERROR_SUCCESS && rc == ERROR_SUCCESS) rc = step;
  }
  RegCloseKey(key);
  return static_cast<DWORD>(rc);
}

// Writes the whole record, not a difference: an empty optional member deletes its value. A caller
// that changes one item must start from the result of ReadServiceConfig.
DWORD WriteServiceConfig(const ServiceConfig& config) {
  if (!IsValidServiceName(config.name)) return ERROR_INVALID_NAME;
  HKEY key = nullptr;
  // Opens without creating, so a change to an unknown name cannot bring a service into being.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyPath(config.name).c_str(), 0, KEY_ALL_ACCESS, &key) !=
      ERROR_SUCCESS)
    return ERROR_SERVICE_DOES_NOT_EXIST;
  LSTATUS rc = ERROR_SUCCESS;
  const std::u16string display = config.display_name.empty() ? config.name : config.display_name;
  const std::u16string object = config.object_name.empty() ? u"LocalSystem" : config.object_name;
  for (LSTATUS step : {WriteDword(key, u"Type", config.type), WriteDword(key, u"Start", config.start),
                       WriteDword(key, u"ErrorControl", config.error_control),
                       WriteString(key, u"ImagePath", config.image_path, REG_EXPAND_SZ),
                       WriteString(key, u"DisplayName", display), WriteString(key, u"ObjectName", object),
                       WriteOptionalValues(key, config)}) {
    if (step != ERROR_SUCCESS && rc == ERROR_SUCCESS) rc = step;
  }
  RegCloseKey(key);
  return static_cast<DWORD>(rc);
}

DWORD MarkServiceForDeletion(std::u16string_view name) {
  if (!IsValidServiceName(name)) return ERROR_INVALID_NAME;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyPath(name).c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
    return ERROR_SERVICE_DOES_NOT_EXIST;
  // Only sets the flag; the key and the run state stay until DeleteServiceConfig removes them.
  const LSTATUS rc = WriteDword(key, u"DeleteFlag", 1);
  RegCloseKey(key);
  return static_cast<DWORD>(rc);
}

DWORD DeleteServiceConfig(std::u16string_view name) {
  if (!IsValidServiceName(name)) return ERROR_INVALID_NAME;
  // Takes the subkeys along, such as a Parameters key under the service.
  const LSTATUS rc = RegDeleteTreeW(HKEY_LOCAL_MACHINE, KeyPath(name).c_str());
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
  // RegDeleteTree leaves the key itself on some stores; remove it too.
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, KeyPath(name).c_str());
  // Waits for a reader or writer of the run state to finish before its file goes. The lock file is
  // left in place, since others may hold or wait for a lock on it, and so is the history.
  StateLock lock(name);
  std::error_code ec;
  std::filesystem::remove(TablePath(name, ".json"), ec);
  return ERROR_SUCCESS;
}

std::vector<std::u16string> ListServiceNames() {
  std::vector<std::u16string> names;
  HKEY key = nullptr;
  std::u16string root(kServicesKey);
  // Drops the trailing backslash, as the parent key itself is opened here.
  root.pop_back();
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, root.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  for (DWORD index = 0;; ++index) {
    char16_t name[257];
    DWORD length = 257;
    const LSTATUS rc = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc == ERROR_SUCCESS && length < 257) names.emplace_back(name, length);
  }
  RegCloseKey(key);
  // Filters after the enumeration is closed: a subkey without a Type, or with a name that
  // IsValidServiceName refuses, is not a service.
  std::erase_if(names, [](const std::u16string& name) {
    ServiceConfig config;
    return ReadServiceConfig(name, &config) != ERROR_SUCCESS;
  });
  return names;
}

RunState ReadRunState(std::u16string_view name) {
  // Held over the load, the check and the possible store, so that a status reported in between
  // cannot be overwritten by the correction below.
  StateLock lock(name);
  StoredState stored = LoadState(name);
  if (!stored.present) return RunState{};
  RunState& state = stored.state;
  if (state.status.dwCurrentState != SERVICE_STOPPED && state.pid != 0) {
    const std::uint64_t start = ProcessStartTime(state.pid);
    // A start time of 0 means that the process is gone. A differing one means that the pid was
    // reused: stored 5000 and now 9000 is another process. A stored 0 gives nothing to compare, so
    // then only existence counts.
    if (start == 0 || (stored.pid_start != 0 && start != stored.pid_start)) {
      // The process ended without reporting that it stopped.
      state.status.dwCurrentState = SERVICE_STOPPED;
      state.status.dwControlsAccepted = 0;
      state.status.dwWin32ExitCode = kErrorProcessAborted;
      state.status.dwCheckPoint = 0;
      state.status.dwWaitHint = 0;
      state.pid = 0;
      // Saves the correction, so later readers find the service stopped without checking the
      // process again.
      StoreState(name, state);
    }
  }
  // A final report is stored with the pid of its process; callers get 0 for a stopped service,
  // while the file keeps the number.
  if (state.status.dwCurrentState == SERVICE_STOPPED) state.pid = 0;
  return state;
}

bool DriverRunning(const ServiceConfig& config) {
  // Pending and paused states count as not running.
  return CurrentRunState(config).status.dwCurrentState == SERVICE_RUNNING;
}

bool RunsWithoutProgram(const ServiceConfig& config) {
  if ((config.type & kDriverTypes) != 0) return true;
  return NamedInServicesSection(config.name);
}

// Returns an empty text when the section is valid, otherwise a message for the first problem
// found. A null section is valid.
std::string ValidateServicesSection(const nlohmann::json& section) {
  if (section.is_null()) return {};
  if (!section.is_object()) return "services: must be an object";
  for (const auto& [member, value] : section.items())
    if (member != "running") return "services: unknown member \"" + member + "\"";
  // A missing member counts as an empty list. value() returns a copy, which the const reference
  // keeps alive to the end of the function.
  const nlohmann::json& running = section.value("running", nlohmann::json::array());
  if (!running.is_array()) return "services.running: must be an array of service names";
  std::set<std::u16string> seen;
  for (std::size_t i = 0; i < running.size(); ++i) {
    const std::string where = "services.running[" + std::to_string(i) + "]";
    if (!running[i].is_string() || !IsValidServiceName(Utf8ToWide(running[i].get<std::string>())))
      return where + ": not a service name";
    // Names are compared folded, as in the lookup: ["Foo", "foo"] fails at services.running[1].
    if (!seen.insert(Folded(Utf8ToWide(running[i].get<std::string>()))).second)
      return where + ": \"" + running[i].get<std::string>() + "\" is named twice";
  }
  return {};
}

RunState CurrentRunState(const ServiceConfig& config) {
  // Services with a program of their own have a process to track, so their state comes from the
  // locked file.
  if (!RunsWithoutProgram(config)) return ReadRunState(config.name);
  DWORD state = 0;
  bool flipped = false;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kBootStatesKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    // A recorded start or stop takes precedence over the boot rules below, also when it says that
    // a boot-start driver is stopped.
    flipped = ReadDwordValue(key, config.name.c_str(), &state);
    RegCloseKey(key);
  }
  if (!flipped) {
    // A kernel driver with start type 1 counts as running from boot. With start type 3 it counts
    // as stopped unless the services section names it.
    const bool at_boot = (config.type & kDriverTypes) != 0 &&
                         (config.start == SERVICE_BOOT_START || config.start == SERVICE_SYSTEM_START);
    state = at_boot || NamedInServicesSection(config.name) ? SERVICE_RUNNING : SERVICE_STOPPED;
  }
  RunState run;
  run.status.dwServiceType = config.type;
  // Only the two settled states exist here; any recorded value other than SERVICE_RUNNING reads as
  // stopped.
  run.status.dwCurrentState = state == SERVICE_RUNNING ? SERVICE_RUNNING : SERVICE_STOPPED;
  run.status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  return run;
}

DWORD SetStateWithoutProgram(const ServiceConfig& config, DWORD state) {
  HKEY key = nullptr;
  // The volatile option is what makes these states end with the boot, so the configured start
  // types apply again afterwards.
  LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kBootStatesKey, 0, nullptr, REG_OPTION_VOLATILE,
                               KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
  // The service name is the value's name, the same one that CurrentRunState looks up.
  rc = WriteDword(key, config.name.c_str(), state);
  RegCloseKey(key);
  return static_cast<DWORD>(rc);
}

// Replaces the whole record without reading the old one, and adds nothing to the history.
bool WriteRunState(std::u16string_view name, const RunState& state) {
  StateLock lock(name);
  return StoreState(name, state);
}

bool RecordStartedProcess(std::u16string_view name, std::uint32_t pid) {
  StateLock lock(name);
  StoredState stored = LoadState(name);
  // The new process may have reported its own status before its starter gets here. A record that
  // already holds a pid is therefore kept, and the new pid is stored only where the record has 0.
  if (stored.present && stored.state.pid != 0) return true;
  stored.state.pid = pid;
  // Without a record the service is taken to be starting; an existing record keeps its state and
  // only gains the pid.
  if (!stored.present) stored.state.status.dwCurrentState = SERVICE_START_PENDING;
  return StoreState(name, stored.state);
}

bool RecordStatusReport(std::u16string_view name, std::uint32_t pid, const SERVICE_STATUS& status) {
  // One lock covers both the state and the history line, so the order of the lines matches the
  // order in which the states were stored.
  StateLock lock(name);
  RunState state;
  state.status = status;
  state.pid = pid;
  bool ok = StoreState(name, state);
  nlohmann::json line = StatusToJson(status);
  line["pid"] = pid;
  line["filetime"] = clock::NowFileTime();
  std::string text = line.dump();
  text.push_back('\n');
  const int fd =
      ::open(TablePath(name, ".history.jsonl").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The line goes out in a single appending write, and a short write counts as failure. `ok` comes
  // last so that the write happens even when storing the state failed.
  ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ok;
  ::close(fd);
  return ok;
}

std::vector<StatusReport> ReadStatusHistory(std::u16string_view name) {
  std::vector<StatusReport> reports;
  // Keeps a writer from appending while the file is read, so no half-written last line is seen.
  StateLock lock(name);
  std::ifstream in(TablePath(name, ".history.jsonl"));
  std::string text;
  while (std::getline(in, text)) {
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    // A line that does not parse is skipped and the later ones still count; a missing file gives
    // an empty list.
    if (j.is_discarded() || !j.is_object()) continue;
    reports.push_back(
        StatusReport{StatusFromJson(j), j.value("pid", 0u), j.value("filetime", std::uint64_t{0})});
  }
  return reports;
}

// Gives callers outside this namespace block the same folder and encoded stem that the run-state
// files use, so their files for a service lie beside these.
std::string ServiceFilePath(std::u16string_view name, const char* suffix) {
  return TablePath(name, suffix);
}

// Returns string literals, which the caller must not free. A value outside 1 to 7, such as 0,
// gives "UNKNOWN".
const char* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED:
      return "STOPPED";
    case SERVICE_START_PENDING:
      return "START_PENDING";
    case SERVICE_STOP_PENDING:
      return "STOP_PENDING";
    case SERVICE_RUNNING:
      return "RUNNING";
    case SERVICE_CONTINUE_PENDING:
      return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING:
      return "PAUSE_PENDING";
    case SERVICE_PAUSED:
      return "PAUSED";
    default:
      return "UNKNOWN";
  }
}

}  // namespace winhost::service
