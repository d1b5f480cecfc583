// The NIC agent's start and request dispatch: the engine bound by path, the NIC group enabled, every
// varbind handed to the one NIC group.
#include <cstring>

#include "agents/ashgrove/ashgrove.h"
#include "agents/ashgrove/nic_traps.h"
#include "agents/framework/answers.h"
#include "platform/base/environment.h"
#include "platform/base/errors.h"
#include "platform/loader/loader.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"

// Binds the engine library once, prepares the NIC group and passes each varbind of a request to
// the engine, turning its result into SNMP status and index. AshgroveInit must bind before it
// enables the group, because enabling uses the engine's key opener and the group set-up uses its
// function table. All steps share g_ashgrove and the group record, whose state decides at each
// request whether the group answers. A query may run the group set-up again before it looks at
// that state.
bool BindNicEngine() {
  if (g_ashgrove.engine != nullptr) return true;
  char path[kAshgroveEnginePathRoom] = {};
  // The count returned includes the closing NUL, so a result of exactly 255 still fits.
  const DWORD expanded = ExpandEnvironmentStringsA(kAshgroveEnginePath, path, sizeof(path));
  // A path that did not fit would load a cut name: refused.
  if (expanded == 0 || expanded > sizeof(path)) return false;
  HMODULE module = LoadLibraryA(path);
  if (module == nullptr) return false;
  auto* table =
      reinterpret_cast<const TenburyFunctionTable*>(GetProcAddress(module, kTenburyFunctionTableExport));
  auto get_reginfo = winhost::ProcAs<TenburyGetRegInfo>(GetProcAddress(module, kTenburyGetRegInfoExport));
  auto open_key = winhost::ProcAs<TenburyOpenKey>(GetProcAddress(module, kTenburyOpenKeyExport));
  // Nothing is reported and the library stays loaded.
  if (table == nullptr || get_reginfo == nullptr || open_key == nullptr) return false;
  // Stored only after all three exports resolved, so a non-null engine means the other pointers
  // are set too.
  g_ashgrove.engine_module = module;
  g_ashgrove.engine = table;
  g_ashgrove.get_reginfo = get_reginfo;
  g_ashgrove.open_key = open_key;
  return true;
}

UINT EnableNicGroup() {
  HKEY group_key = nullptr;
  if (g_ashgrove.open_key != nullptr && g_ashgrove.open_key(kNicGroupKeyIndex, &group_key) == ERROR_SUCCESS &&
      group_key != nullptr)
    RegCloseKey(group_key);
  // Served whatever the open gave.
  g_ashgrove_groups[kNicGroup].state = kMibGroupServed;

  UINT timeout = kNicMinimumTimeOutSeconds;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kNicTimeOutKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    BYTE data[sizeof(DWORD)] = {};
    if (ReadExactValue(key, u"TimeOut", REG_DWORD, data, sizeof(data))) {
      DWORD milliseconds = 0;
      std::memcpy(&milliseconds, data, sizeof(milliseconds));
      // Whole seconds, rounded down, then raised to the minimum: 120000 gives 120, while 5000
      // gives 5 and ends as 30.
      timeout = milliseconds / 1000u;
      if (timeout < kNicMinimumTimeOutSeconds) timeout = kNicMinimumTimeOutSeconds;
    }
    RegCloseKey(key);
  }
  g_ashgrove.timeout_seconds = timeout;
  return 0;
}

UINT InitMibGroups() {
  const UINT enabled = EnableNicGroup();
  for (UINT g = 1; g < kAshgroveGroupCount; ++g) {
    MibGroupRecord& group = g_ashgrove_groups[g];
    // Without an engine the group is skipped, yet the result is still 0.
    if (group.state != kMibGroupServed || g_ashgrove.engine == nullptr) continue;
    g_ashgrove.engine->InitGroup(group.work_area3, 1, &group, &group.work_area1, group.work_area2);
  }
  return enabled;
}

BOOL AshgroveInit(DWORD uptime_reference, HANDLE* trap_event, AsnObjectIdentifier* first_region) {
  if (!BindNicEngine()) return FALSE;
  g_ashgrove.uptime_reference = uptime_reference;
  if (g_ashgrove.trap_event == nullptr) {
    // Auto-reset and unsignalled at first. The handle is kept, so a repeated init hands out the
    // same event.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) return FALSE;
    g_ashgrove.trap_event = event;
  }
  if (trap_event != nullptr) *trap_event = g_ashgrove.trap_event;
  CreateNicTrapPipe();  // the agent answers its group whatever this gives
  if (InitMibGroups() != 0) return FALSE;
  if (first_region != nullptr &&
      SnmpUtilOidCpy(first_region, &g_ashgrove_groups[kNicGroup].oid) != SNMPAPI_NOERROR)
    return FALSE;
  return TRUE;
}

BOOL AshgroveQuery(BYTE request_type, SnmpVarBindList* varbinds, AsnInteger32* error_status,
                   AsnInteger32* error_index) {
  // Comes before the group's state is read, so a restart already counts for this request.
  RestartGroupsWhenAsked(g_ashgrove.open_key, InitMibGroups);
  AsnInteger32 status = SNMP_ERRORSTATUS_NOERROR;
  AsnInteger32 index = 0;
  MibGroupRecord& group = g_ashgrove_groups[kNicGroup];
  // A missing or null list counts as empty and ends with noError and index 0.
  const UINT count = varbinds != nullptr && varbinds->list != nullptr ? varbinds->len : 0;
  for (UINT i = 0; i < count; ++i) {
    SnmpVarBind& varbind = varbinds->list[i];
    // Stands for a varbind that never reaches the engine: one with a length but no arcs, or any
    // while the group is not served.
    status = SNMP_ERRORSTATUS_NOSUCHNAME;
    const bool named = varbind.name.idLength == 0 || varbind.name.ids != nullptr;
    // A group that is not served answers noSuchName, a GETNEXT too.
    const bool served = group.state == kMibGroupServed && g_ashgrove.engine != nullptr;
    if (named && served) {
      status = static_cast<AsnInteger32>(g_ashgrove.engine->ProcessVarBind(
          &varbind, request_type, &group, &group.oid, 1, group.work_area2, &group.work_area1,
          group.work_area3, g_ashgrove.sets_enabled, &g_ashgrove.current_descriptor, g_ashgrove_descriptors,
          g_ashgrove.timeout_seconds, nullptr));
    }
    if (named && served && request_type == SNMP_PDU_GETNEXT && status == SNMP_ERRORSTATUS_NOSUCHNAME) {
      // Past the group: the name moves on to the arc after it, so the SNMP service carries the request
      // on to the next region.
      AsnObjectIdentifier after{};
      // Copied before the old name is freed, so a failed copy leaves the varbind's name intact.
      if (SnmpUtilOidCpy(&after, &group.oid) != SNMPAPI_NOERROR) {
        status = SNMP_ERRORSTATUS_GENERR;
      } else {
        // Raises the last arc: tornel.18 becomes tornel.19. The varbind then owns the copy.
        ++after.ids[after.idLength - 1];
        SnmpUtilOidFree(&varbind.name);
        varbind.name = after;
        status = SNMP_ERRORSTATUS_NOERROR;
      }
    }
    // The first failure ends the request. The index is 1-based, and earlier varbinds keep their
    // answers.
    if (status != SNMP_ERRORSTATUS_NOERROR) {
      index = static_cast<AsnInteger32>(i + 1);
      break;
    }
  }
  // Errors travel only through these two values; the return value is TRUE even for a refused
  // request.
  if (error_status != nullptr) *error_status = status;
  if (error_index != nullptr) *error_index = index;
  return TRUE;
}
