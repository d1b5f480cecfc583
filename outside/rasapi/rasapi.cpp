// The remote-access stand-in, loaded as "RASAPI32.DLL". It dials nothing. At every call it reads its
// script under HKLM\SOFTWARE\WinhostStandIns\rasapi32:
//   "DialResults" (REG_MULTI_SZ): the result of each dial of this process in turn, then 0;
//   "LineDown" (REG_DWORD): 1 drops every line (the status reports it disconnected).
// Each call is appended as one JSON line to $WINHOST_ROOT/rasapi/calls.jsonl: {"time_ms" (platform
// time), "call", "handle", "entry", "number", "user", "domain", "password" ("yes" when one was given;
// never the text), "result"}.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "outside/rasapi/rasapi.h"
#include "platform/base/clock.h"
#include "platform/base/host.h"
#include "platform/registry/registry.h"

namespace {

// Each use opens this key afresh under HKEY_LOCAL_MACHINE, so a script edited while the process
// runs counts from the next call on.
constexpr char kScriptKey[] = "SOFTWARE\\WinhostStandIns\\rasapi32";
constexpr DWORD kDisconnected = 0x2001;
constexpr DWORD kErrorBufferTooSmall = 603;
constexpr DWORD kErrorInvalidParameter = 87;

// One instance serves the whole process. The lock guards the other three members, so hold it for
// every access to them. Handles count up from 0x5000 and are not reused after a hang-up, so a
// stale handle can't match a newer line.
struct Lines {
  std::mutex lock;
  std::set<std::uintptr_t> known;  // handles dialled and not hung up
  std::uintptr_t next = 0x5000;
  std::size_t dials = 0;
};
// The static inside the function is built on first use, and the language makes that safe when
// several threads enter at once.
Lines& State() {
  static Lines lines;
  return lines;
}

// The script's result for dial number `attempt` (from 0) of this process.
DWORD ScriptedResult(std::size_t attempt) {
  // A missing key, a missing value or a value of another type leaves the list empty, and every
  // dial then succeeds with 0.
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kScriptKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD type = 0;
  DWORD size = 0;
  std::vector<BYTE> data;
  // The first query asks only for type and size, the second fetches the bytes. The value may
  // change in between, so the buffer is cut afterwards to the size the second query reports.
  if (RegQueryValueExA(key, "DialResults", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      type == REG_MULTI_SZ) {
    data.resize(size);
    if (RegQueryValueExA(key, "DialResults", nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
      data.clear();
    data.resize(std::min<std::size_t>(size, data.size()));
  }
  RegCloseKey(key);
  std::vector<std::string> codes;
  std::string current;
  // Each code ends at a NUL and an empty text ends the list. The bytes "676", NUL, "0", NUL, NUL
  // give the codes 676 and 0: attempt 0 returns 676, attempt 1 returns 0, and attempt 2 lies past
  // the end and returns 0 as well.
  for (const BYTE byte : data) {
    if (byte == 0) {
      if (current.empty()) break;
      codes.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(byte);
    }
  }
  if (attempt >= codes.size()) return 0;
  // Text that doesn't start with a number converts to 0, which the dialler reads as success.
  return static_cast<DWORD>(std::strtoul(codes[attempt].c_str(), nullptr, 10));
}

// Only a REG_DWORD of exactly 1 drops the lines. A missing key or value, another type or another
// number, such as 2, leaves them up.
bool LineDown() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kScriptKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof(value);
  const bool down = RegQueryValueExA(key, "LineDown", nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                     &size) == ERROR_SUCCESS &&
                    type == REG_DWORD && value == 1;
  RegCloseKey(key);
  return down;
}

// The line is taken by value because the time is added here, at the moment of logging.
void Log(nlohmann::json line) {
  line["time_ms"] = winhost::clock::NowMs();
  // The texts come from the caller and may not be UTF-8. The replace handler substitutes bad
  // bytes; with the default handler dump would throw, and the exception would leave through an
  // extern "C" entry.
  const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const std::string path = winhost::HostPath("rasapi/calls.jsonl");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // Logging is best effort: when the file can't be opened the line is dropped and the caller's
  // result stays the same.
  if (fd < 0) return;
  // One write per line, so lines of several processes never interleave.
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

// The search for the NUL stops at the field's width, so a field filled to its last byte is not
// read into its neighbour.
std::string Field(const char* field, std::size_t room) {
  return std::string(field, strnlen(field, room));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) DWORD RasDialA(void* /*extensions*/,
                                                                 const char* /*phone_book*/,
                                                                 RasDialParamsA* params,
                                                                 DWORD /*notifier_type*/, void* /*notifier*/,
                                                                 HRASCONN* connection) {
  // The size must match exactly (1076 bytes). A rejected call returns before the lock, so it uses
  // up no script entry, creates no handle and writes no log line.
  if (params == nullptr || connection == nullptr || params->size != sizeof(RasDialParamsA))
    return kErrorInvalidParameter;
  Lines& lines = State();
  DWORD result = 0;
  std::uintptr_t handle = 0;
  {
    // The dial number and the handle are taken under one lock, so two threads dialling together
    // get different script entries and different handles.
    std::lock_guard lock(lines.lock);
    result = ScriptedResult(lines.dials++);
    handle = lines.next++;
    // The handle is recorded whatever the scripted result is, so a failed dial also hands out a
    // handle that RasHangUpA accepts.
    lines.known.insert(handle);
  }
  *connection = reinterpret_cast<HRASCONN>(handle);
  // Logging runs after the lock is released, so lines from concurrent dials may appear in another
  // order than their handles.
  Log({{"call", "RasDialA"},
       {"handle", handle},
       {"entry", Field(params->entry_name, sizeof(params->entry_name))},
       {"number", Field(params->phone_number, sizeof(params->phone_number))},
       {"user", Field(params->user_name, sizeof(params->user_name))},
       {"domain", Field(params->domain, sizeof(params->domain))},
       {"password", params->password[0] != '\0' ? "yes" : "no"},
       {"result", result}});
  return result;
}

extern "C" __attribute__((visibility("default"))) DWORD RasHangUpA(HRASCONN connection) {
  const auto handle = reinterpret_cast<std::uintptr_t>(connection);
  DWORD result = 0;
  {
    std::lock_guard lock(State().lock);
    // Erasing tells in one step whether the handle was known. The first hang-up returns 0; a
    // second one, or one with null, finds nothing and returns 6.
    result = State().known.erase(handle) == 1 ? 0 : kRasErrorInvalidHandle;
  }
  Log({{"call", "RasHangUpA"}, {"handle", handle}, {"result", result}});
  return result;
}

extern "C" __attribute__((visibility("default"))) DWORD RasGetConnectStatusA(HRASCONN connection,
                                                                             RasConnStatusA* status) {
  if (status == nullptr || status->size != sizeof(RasConnStatusA)) return kErrorInvalidParameter;
  const auto handle = reinterpret_cast<std::uintptr_t>(connection);
  bool known = false;
  {
    std::lock_guard lock(State().lock);
    known = State().known.count(handle) == 1;
  }
  if (!known) return kRasErrorInvalidHandle;
  // The setting applies to all known lines at once. A dropped line shows only in the state field:
  // the call still returns 0, and the handle stays known until it is hung up.
  status->state = LineDown() ? kDisconnected : kRasConnected;
  status->error = 0;
  std::snprintf(status->device_type, sizeof(status->device_type), "modem");
  std::snprintf(status->device_name, sizeof(status->device_name), "Stand-in Modem");
  return 0;
}

extern "C" __attribute__((visibility("default"))) DWORD RasGetErrorStringA(UINT error, char* text,
                                                                           DWORD text_size) {
  if (text == nullptr || text_size == 0) return kErrorInvalidParameter;
  std::string message;
  switch (error) {
    case kRasErrorLineBusy:
      message = "The line is busy.";
      break;
    case kRasErrorDeviceNotReady:
      message = "The device is not ready.";
      break;
    case kRasErrorInvalidHandle:
      message = "The handle is invalid.";
      break;
    default:
      message = "Remote access error " + std::to_string(error) + ".";
  }
  // The terminating NUL counts too. "The line is busy." has 17 characters and needs 18 bytes; with
  // 17 the caller gets 603 and its buffer is left untouched.
  if (message.size() + 1 > text_size) return kErrorBufferTooSmall;
  std::memcpy(text, message.c_str(), message.size() + 1);
  return 0;
}
