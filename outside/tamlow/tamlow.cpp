/*
 * Bridges an SNMP extension agent to a host library loaded at run time. SnmpExtensionInit loads
 * and starts the library and hands out the region, SnmpExtensionQuery turns SETs into calls to it,
 * and process detach stops and unloads it. All of them work on one Agent, whose mutex keeps start,
 * SETs and stop apart. The optional ping thread calls the library without that mutex, so its
 * lifetime has to lie inside the library's.
 */
#include "outside/tamlow/tamlow.h"

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "agents/framework/extension_agent.h"
#include "platform/base/host.h"
#include "platform/loader/loader.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "tornel_config.h"

namespace tamlow {
namespace {

using SubServiceControlFn = DWORD (*)(WORD command, void* argument);
using SubServiceSetDataFn = DWORD (*)(DWORD item, ULONGLONG reserved, AsnAny* value);

constexpr UINT kRegion[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, kHostGroupArc};
constexpr std::size_t kRegionLength = std::size(kRegion);
constexpr DWORD kMaxPingSeconds = 86400;

// The ping thread reads control, ping_stop and ping_ms without the mutex. This works because they
// are set before the thread is created and cleared only after it has ended.
struct Agent {
  std::mutex mutex;
  HMODULE library = nullptr;
  SubServiceControlFn control = nullptr;
  SubServiceSetDataFn set_data = nullptr;
  HANDLE ping_thread = nullptr;
  HANDLE ping_stop = nullptr;
  DWORD ping_ms = 0;
};

Agent& TheAgent() {
  static Agent agent;
  return agent;
}

// It has its own mutex because the ping thread logs without holding the agent's. The file is
// opened and closed for each line, so a line is written out by the time the call returns.
void Log(nlohmann::json line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::ofstream(winhost::HostPath(kLogFile), std::ios::app) << line.dump() << '\n';
}

// Takes no lock: StartDunmore and StopDunmore call it with the agent's mutex held, and locking it
// again would deadlock. A missing entry point gives a nonzero result, which StartDunmore treats as
// a failed start, and logs nothing.
DWORD Control(WORD command, void* argument) {
  Agent& agent = TheAgent();
  if (agent.control == nullptr) return ERROR_PROC_NOT_FOUND;
  const DWORD result = agent.control(command, argument);
  Log({{"call", "SubServiceControl"}, {"command", command}, {"result", result}});
  return result;
}

DWORD PingThread(LPVOID /*parameter*/) {
  Agent& agent = TheAgent();
  // The wait is both timer and stop signal: the first ping comes after one full interval, and
  // setting the event ends the loop without waiting the interval out.
  while (WaitForSingleObject(agent.ping_stop, agent.ping_ms) == WAIT_TIMEOUT)
    Control(5, nullptr);
  return 0;
}

// Returns 0, meaning no pings, for a missing key or value, another type or a number above the
// limit. The limit also keeps the conversion to milliseconds within a DWORD: 86400 becomes
// 86,400,000.
DWORD ReadPingSeconds() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD seconds = 0;
  DWORD size = sizeof seconds;
  DWORD type = 0;
  const bool read = RegQueryValueExW(key, u"PingSeconds", nullptr, &type, reinterpret_cast<BYTE*>(&seconds),
                                     &size) == ERROR_SUCCESS &&
                    type == REG_DWORD;
  RegCloseKey(key);
  return read && seconds <= kMaxPingSeconds ? seconds : 0;
}

// The caller holds the agent's mutex. A failed load leaves library null, so a later Init tries
// again; after a failure further on it stays set, and Init does not repeat the start.
void StartDunmore() {
  Agent& agent = TheAgent();
  agent.library = LoadLibraryA("dunmore.dll");
  Log({{"call", "LoadLibrary"}, {"library", "dunmore.dll"}, {"result", agent.library ? 0u : GetLastError()}});
  if (agent.library == nullptr) return;
  agent.control = winhost::ProcAs<SubServiceControlFn>(GetProcAddress(agent.library, "SubServiceControl"));
  agent.set_data = winhost::ProcAs<SubServiceSetDataFn>(GetProcAddress(agent.library, "SubServiceSetData"));
  HKEY service = nullptr;
  const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServiceKey, 0, KEY_READ, &service);
  if (opened != ERROR_SUCCESS) {
    Log({{"call", "RegOpenKeyEx"}, {"result", opened}});
    return;
  }
  const DWORD started = Control(1, &service);
  // The key is open only for the length of the start command.
  RegCloseKey(service);
  if (started != 0) return;
  Control(2, nullptr);
  if (const DWORD seconds = ReadPingSeconds(); seconds != 0) {
    agent.ping_ms = seconds * 1000;
    // Manual reset, so the stop signal stays set even if it comes while a ping is running.
    agent.ping_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    agent.ping_thread = CreateThread(nullptr, 0, PingThread, nullptr, 0, nullptr);
  }
}

void StopDunmore() {
  Agent& agent = TheAgent();
  std::lock_guard lock(agent.mutex);
  if (agent.ping_thread != nullptr) {
    SetEvent(agent.ping_stop);
    // The thread must be gone before the library is stopped and freed, or a ping could run into
    // unloaded code. Waiting with the mutex held does not block it, since it never takes that
    // mutex.
    WaitForSingleObject(agent.ping_thread, INFINITE);
    CloseHandle(agent.ping_thread);
    CloseHandle(agent.ping_stop);
    agent.ping_thread = agent.ping_stop = nullptr;
  }
  if (agent.library == nullptr) return;
  Control(4, nullptr);
  FreeLibrary(agent.library);
  Log({{"call", "FreeLibrary"}, {"library", "dunmore.dll"}, {"result", 0}});
  agent.library = nullptr;
  // Clearing the pointers makes later calls take the null paths in Control and the SET loop
  // instead of jumping into the freed library.
  agent.control = nullptr;
  agent.set_data = nullptr;
}

// The SET item a name stands for, or 0.
DWORD SetItem(const AsnObjectIdentifier& name) {
  // The name must be exactly the 8 region arcs, then the items arc, the item and a final 0, 11 in
  // all. With item arc 1142 the result is 1142; an item arc of 0 cannot be told from no match.
  if (name.idLength != kRegionLength + 3) return 0;
  for (std::size_t i = 0; i < kRegionLength; ++i)
    if (name.ids[i] != kRegion[i]) return 0;
  if (name.ids[kRegionLength] != kSetItemsArc || name.ids[kRegionLength + 2] != 0) return 0;
  return name.ids[kRegionLength + 1];
}

}  // namespace
}  // namespace tamlow

SNMP_EXTENSION_EXPORT BOOL SnmpExtensionInit(DWORD /*uptime_reference*/, HANDLE* trap_event,
                                             AsnObjectIdentifier* first_region) {
  using namespace tamlow;
  {
    std::lock_guard lock(TheAgent().mutex);
    // A repeated Init finds the library loaded and only hands out the region again.
    if (TheAgent().library == nullptr) StartDunmore();
  }
  // No event is offered for traps, in line with SnmpExtensionTrap, which reports none.
  if (trap_event != nullptr) *trap_event = nullptr;
  // The caller receives this array, so it comes from the SNMP allocator and is a copy of the
  // constant.
  first_region->ids = static_cast<UINT*>(SnmpUtilMemAlloc(static_cast<UINT>(sizeof kRegion)));
  if (first_region->ids == nullptr) return FALSE;
  first_region->idLength = static_cast<UINT>(kRegionLength);
  std::copy(std::begin(kRegion), std::end(kRegion), first_region->ids);
  return TRUE;
}

SNMP_EXTENSION_EXPORT BOOL SnmpExtensionQuery(BYTE request_type, SnmpVarBindList* varbinds,
                                              AsnInteger32* error_status, AsnInteger32* error_index) {
  using namespace tamlow;
  *error_status = SNMP_ERRORSTATUS_NOERROR;
  *error_index = 0;
  if (varbinds->len == 0) return TRUE;
  if (request_type != SNMP_PDU_SET) {
    *error_status = SNMP_ERRORSTATUS_NOSUCHNAME;
    *error_index = 1;
    return TRUE;
  }
  Agent& agent = TheAgent();
  std::lock_guard lock(agent.mutex);
  // Varbinds are passed on one at a time, so those before a failing one have already reached the
  // library and are not undone here.
  for (UINT i = 0; i < varbinds->len; ++i) {
    SnmpVarBind& varbind = varbinds->list[i];
    const DWORD item = SetItem(varbind.name);
    AsnInteger32 status = SNMP_ERRORSTATUS_NOSUCHNAME;
    // Without the entry point, as after a failed load, a valid item also answers noSuchName.
    if (item != 0 && agent.set_data != nullptr) {
      const DWORD result = agent.set_data(item, 0, &varbind.value);
      Log({{"call", "SubServiceSetData"}, {"item", item}, {"result", result}});
      status = result == 0   ? SNMP_ERRORSTATUS_NOERROR
               : result == 2 ? SNMP_ERRORSTATUS_BADVALUE
                             : SNMP_ERRORSTATUS_GENERR;
    }
    if (status != SNMP_ERRORSTATUS_NOERROR) {
      *error_status = status;
      *error_index = static_cast<AsnInteger32>(i + 1);
      return TRUE;
    }
  }
  return TRUE;
}

SNMP_EXTENSION_EXPORT BOOL SnmpExtensionTrap(AsnObjectIdentifier* /*enterprise*/,
                                             AsnInteger32* /*generic_trap*/, AsnInteger32* /*specific_trap*/,
                                             AsnTimeticks* /*time_stamp*/, SnmpVarBindList* /*varbinds*/) {
  return FALSE;
}

SNMP_EXTENSION_EXPORT BOOL DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID /*reserved*/) {
  // Attach does nothing here; loading the library waits for SnmpExtensionInit.
  if (reason == DLL_PROCESS_DETACH) tamlow::StopDunmore();
  return TRUE;
}
