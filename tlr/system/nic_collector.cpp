/*
 * Drives the adapter collector `fenwick`, which runs on its own thread, through a request event, a
 * done event and a ready flag in a volatile registry tree. Building the object starts the thread;
 * registration zeroes the flag, signals a request and polls until the flag comes back, then
 * registers four subtrees. A collection signals again, waits for the done event and fills the
 * snapshot's tables. Once the host has ended, waiting for it is skipped.
 */
#include "tlr/system/nic_collector.h"

#include <array>

#include "agentx/oid.h"
#include "agentx/session.h"
#include "platform/base/object.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "tlr/collect/collector_table.h"
#include "tlr/collect/scheduler.h"
#include "tlr/service/process_objects.h"
#include "tlr/system/nic_host.h"
#include "tlr/system/nic_tables.h"
#include "tlr/system/nic_tree_readers.h"
#include "tornel_config.h"

std::vector<PhysRowName> PhysRowNameList;
std::vector<LogRowName> LogRowNameList;

namespace {

const COLLECTOR_CONFIG& NicConfig() {
  return *FindCollectorConfig(u"KPZNIC");
}

// The ready flag reads a non-zero REG_DWORD of four bytes.
bool ReadyNow() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kNicInterfaceKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  BYTE data[4] = {};
  // A value longer than four bytes makes the query fail with ERROR_MORE_DATA, and a shorter one
  // leaves size below 4; both count as not ready.
  DWORD size = sizeof data;
  DWORD type = REG_NONE;
  const LSTATUS status = RegQueryValueExW(key, kNicReadyValue, nullptr, &type, data, &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS && type == REG_DWORD && size == 4 &&
         (data[0] | data[1] | data[2] | data[3]) != 0;
}

void SetInitEvent() {
  if (HANDLE init = NicInitEvent()) SetEvent(init);
}

}  // namespace

bool RequestNicPass() {
  if (NicHostEnded()) return false;
  // Open first: the done event lives only while somebody holds it, and `fenwick` sets it once per pass.
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, kNicDoneEventName);
  SetInitEvent();
  if (done == nullptr) return false;
  // Without a stop event the count is 1, so the null handle in the second slot is never waited on.
  // With both, index 0 is the done event: a stop returns WAIT_OBJECT_0 + 1, which gives false just
  // as a timeout does.
  HANDLE stop = DataCollectionStopEvent();
  HANDLE handles[2] = {done, stop};
  const DWORD result = WaitForMultipleObjects(stop != nullptr ? 2 : 1, handles, FALSE, kNicDoneWaitMs);
  CloseHandle(done);
  return result == WAIT_OBJECT_0;
}

KPZNICDataCollector::KPZNICDataCollector()
    : DATACOLLECTOR(NicConfig().name, NicConfig().group, NicConfig().revMajor, NicConfig().revMinor,
                    CollectorEnableFlag(NicConfig())),
      loader_thread_(StartNicHost()) {}

KPZNICDataCollector::~KPZNICDataCollector() = default;

DWORD KPZNICDataCollector::RegisterMib(AXSESSION* session) {
  // The flag goes to 0 in the volatile tree `fenwick` owns, and `fenwick` is asked for the pass that
  // sets it again.
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kNicInterfaceKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) == ERROR_SUCCESS) {
    const DWORD zero = 0;
    RegSetValueExW(key, kNicReadyValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof zero);
    RegCloseKey(key);
  }
  SetInitEvent();
  bool ready = false;
  // 15 tries of 1000 ms, and 10000 ms more below if `fenwick` still runs: about 25 s before
  // registering anyway.
  for (int attempt = 0; attempt < kNicRegisterReadyTries && !NicHostEnded(); ++attempt) {
    if (ReadyNow()) {
      ready = true;
      break;
    }
    Sleep(kNicRegisterRetryMs);
  }
  if (!ready) {
    if (!NicHostEnded()) Sleep(kNicRegisterLateMs);
    SetCollectionInterval(u"KPZNIC", 0);
  }
  const std::array<std::initializer_list<DWORD>, 4> subtrees = {
      {{18, 1}, {18, 2, 2}, {18, 2, 3, 1}, {18, 2, 4, 1}}};
  DWORD result = 0;
  for (const auto& arcs : subtrees) {
    std::vector<DWORD> oid = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE};
    oid.insert(oid.end(), arcs.begin(), arcs.end());
    std::array<BYTE, kAxOidMaxSize> subtree{};
    AxMakeOid(subtree.data(), 0, 0, oid);
    const DWORD status = session->Register(subtree.data(), kNicRegisterPriority);
    // One refusal doesn't stop the rest: statuses 0, 263, 0, 0 return 263, and of several failures
    // the last is returned.
    if (status != 0) result = status;
  }
  return result;
}

void KPZNICDataCollector::Collect(int /*first*/, MIBTREE* snapshot) {
  // The result is not used: after a stop or a timeout the tables are still built, from what the
  // tree holds by then.
  RequestNicPass();
  RunNicCollection(interfaces_, this, snapshot, GetSmbios());
}

void RunNicCollection(std::vector<NicInterfaceEntry>& interfaces, DATACOLLECTOR* collector, MIBTREE* snapshot,
                      const SMBIOS* smbios) {
  // Each pass fills the row-name list that the next one reads.
  RefreshInterfaceList(interfaces);
  ProcessNicTraps(interfaces);
  WritePhysInterfaceTable(interfaces, collector, snapshot, smbios);
  WriteLogInterfaceTable(interfaces, collector, snapshot);
  WriteVlanTable(snapshot);
}
