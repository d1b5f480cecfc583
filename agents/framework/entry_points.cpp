// The extension agent's entry points: engine binding and settings at Init, the regions, and the
// per-varbind dispatch of a request to the groups' engine.
#include <cstring>
#include <vector>

#include "agents/framework/agent.h"
#include "agents/framework/answers.h"
#include "agents/framework/trap_pipeline.h"
#include "platform/base/environment.h"
#include "platform/base/errors.h"
#include "platform/loader/loader.h"
#include "platform/sync/sync.h"

namespace {

// Binds the engine (Init step 1); false after reporting why not.
bool BindEngine(const AgentDescription& agent, AgentState& state) {
  std::vector<WCHAR> path(agent.engine_path_room);
  // Returns the length needed including the terminator, or 0 on failure. A result equal to the
  // room still fits; only a larger one means the buffer was too small.
  const DWORD expanded = ExpandEnvironmentStringsW(agent.engine_path, path.data(), agent.engine_path_room);
  if (expanded == 0) {
    agent.report_error(kEventEngineNotBound, nullptr, GetLastError());
    return false;
  }
  if (expanded > agent.engine_path_room) {
    // A path that does not fit the buffer would load a cut name: refused as too long.
    agent.report_error(kEventEngineNotBound, nullptr, ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  HMODULE module = LoadLibraryW(path.data());
  if (module == nullptr) {
    agent.report_error(kEventEngineNotBound, nullptr, GetLastError());
    return false;
  }
  FARPROC table = GetProcAddress(module, kEngineFunctionTableExport);
  if (table == nullptr) {
    // Saved before FreeLibrary, which may overwrite the thread's last error.
    const DWORD error = GetLastError();
    FreeLibrary(module);
    agent.report_error(kEventEngineNotBound, nullptr, error);
    return false;
  }
  // Stored only once both the library and its table are found, so a failed bind leaves the state
  // untouched. The library stays loaded because the table and its functions live inside it.
  state.engine_module = module;
  // The export is data, so the address found is the table itself and is not called.
  state.engine = reinterpret_cast<const EngineFunctionTable*>(table);
  return true;
}

// A 4-byte REG_DWORD, or nothing: any other form counts as missing.
bool ReadSetting(HKEY key, const WCHAR* name, DWORD* value) {
  BYTE data[sizeof(DWORD)] = {};
  if (!ReadExactValue(key, name, REG_DWORD, data, sizeof(data))) return false;
  std::memcpy(value, data, sizeof(DWORD));
  return true;
}

// Sets stay disabled unless the key says otherwise, while a missing "TimeOut" leaves
// timeout_seconds as it was. Only a missing key or value for "SetsEnabled" is reported.
void ReadSettings(const AgentDescription& agent, AgentState& state) {
  state.sets_enabled = 0;
  if (!agent.reads_sets_enabled && !agent.reads_timeout) return;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, agent.settings_key, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    if (agent.reads_sets_enabled) agent.report_error(kEventSettingsMissing, nullptr, 0);
    return;
  }
  DWORD value = 0;
  if (agent.reads_sets_enabled) {
    if (ReadSetting(key, u"SetsEnabled", &value)) {
      // Only the lowest bit counts: 1 and 3 enable sets, 2 does not.
      state.sets_enabled = value & 1u;
    } else {
      agent.report_error(kEventSettingsMissing, nullptr, 0);
    }
  }
  // Whole seconds, rounded down: 5000 gives 5, 1500 gives 1 and 999 gives 0.
  if (agent.reads_timeout && ReadSetting(key, u"TimeOut", &value)) state.timeout_seconds = value / 1000u;
  RegCloseKey(key);
}

// The group that a name belongs to, or -1 for a name after the whole root subtree.
long ChooseGroup(const AsnObjectIdentifier& name) {
  AsnObjectIdentifier root{kTornelRootLength, const_cast<UINT*>(kTornelRoot)};
  // Names sorting before the root, its own prefixes included, go to group 3, as does the root
  // itself. Past this test a name that matches the root has at least the root's length.
  if (SnmpUtilOidCmp(&name, &root) < 0) return 3;
  if (SnmpUtilOidNCmp(&name, &root, kTornelRootLength) == 0) {
    if (name.idLength == kTornelRootLength) return 3;
    // The first arc below the root is the group's index: root.5.1 gives 5. It is not limited here;
    // the caller checks it against the group count.
    return static_cast<long>(name.ids[kTornelRootLength]);
  }
  return -1;
}

}  // namespace

// The order matters: the groups are started through the engine bound first, and the trap pipeline
// takes the timeout read from the settings. A pipeline that does not start is reported but does
// not fail Init, so requests are still answered.
BOOL AgentInit(const AgentDescription& agent, AgentState& state, DWORD uptime_reference, HANDLE* trap_event,
               AsnObjectIdentifier* first_region) {
  if (!BindEngine(agent, state)) return FALSE;
  state.uptime_reference = uptime_reference;
  ReadSettings(agent, state);
  // Auto-reset and initially unsignalled; the caller and the trap pipeline share this one handle.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (event == nullptr) return FALSE;
  state.trap_event = event;
  if (trap_event != nullptr) *trap_event = event;
  if (agent.traps != nullptr &&
      !InitTrapPipeline(*agent.traps, event, uptime_reference, state.timeout_seconds))
    agent.report_error(kEventTrapPipelineNotStarted, nullptr, 0);
  if (InitServedGroups(agent, state) != 0) return FALSE;
  if (first_region != nullptr && agent.first_region < agent.group_count &&
      SnmpUtilOidCpy(first_region, &agent.groups[agent.first_region].oid) != SNMPAPI_NOERROR)
    return FALSE;
  state.next_region = agent.next_region_index;
  return TRUE;
}

// Hands out one region per call and remembers the position in the state, until FALSE says there
// are no more. With next_region 2 of 4 groups and group 2 absent, the first call gives group 3 and
// the second returns FALSE.
BOOL AgentInitEx(const AgentDescription& agent, AgentState& state, AsnObjectIdentifier* next_region) {
  while (state.next_region < agent.group_count) {
    const MibGroupRecord& group = agent.groups[state.next_region];
    // Advanced before the copy, so a failed copy does not offer the same group again.
    ++state.next_region;
    if (group.state == kMibGroupAbsent) continue;
    if (next_region == nullptr) return TRUE;
    return SnmpUtilOidCpy(next_region, &group.oid) == SNMPAPI_NOERROR ? TRUE : FALSE;
  }
  return FALSE;
}

UINT InitServedGroups(const AgentDescription& agent, AgentState& state) {
  // Called before the loop, so that a group state it changes is the one tested below.
  if (agent.enable_groups != nullptr) agent.enable_groups();
  // Starts at 1: entry 0 is never initialised here.
  for (UINT g = 1; g < agent.group_count; ++g) {
    MibGroupRecord& group = agent.groups[g];
    if (group.state != kMibGroupServed) continue;
    state.engine->InitGroup(group.work_area3, 1, &group, &group.work_area1, group.work_area2);
  }
  return 0;
}

// The store is read only when both functions are given. A status that cannot be read counts as no
// restart wanted, and the result of start_groups is dropped.
bool RestartGroupsWhenAsked(MibOpenKey open_key, UINT (*start_groups)()) {
  DWORD agent_status = 0;
  if (open_key == nullptr || start_groups == nullptr ||
      !ReadStoreDword(open_key, kMibStoreRootKeyIndex, u"Status", &agent_status) ||
      agent_status != kAgentStatusRestart)
    return false;
  start_groups();
  return true;
}

BOOL AgentQuery(const AgentDescription& agent, AgentState& state, BYTE request_type,
                SnmpVarBindList* varbinds, AsnInteger32* error_status, AsnInteger32* error_index) {
  return AgentQueryChoosing(agent, state, ChooseGroup, request_type, varbinds, error_status, error_index);
}

// Answers the varbinds in order and stops at the first that fails; earlier ones keep their answers
// and later ones are not touched. Failure is told through the error status and a 1-based index,
// while the return value is TRUE in either case. An empty or null list gives no error and index 0.
BOOL AgentQueryChoosing(const AgentDescription& agent, AgentState& state, AgentGroupChoice choose,
                        BYTE request_type, SnmpVarBindList* varbinds, AsnInteger32* error_status,
                        AsnInteger32* error_index) {
  AsnInteger32 status = SNMP_ERRORSTATUS_NOERROR;
  AsnInteger32 index = 0;
  const UINT count = varbinds != nullptr && varbinds->list != nullptr ? varbinds->len : 0;
  for (UINT i = 0; i < count; ++i) {
    SnmpVarBind& varbind = varbinds->list[i];
    // A name with a length but no arcs is refused before `choose` would read through the null
    // pointer.
    if (varbind.name.idLength != 0 && varbind.name.ids == nullptr) {
      status = SNMP_ERRORSTATUS_NOSUCHNAME;
      index = static_cast<AsnInteger32>(i + 1);
      break;
    }
    const long chosen = choose(varbind.name);
    const bool in_array = chosen >= 0 && static_cast<unsigned long>(chosen) < agent.group_count;
    // The answer that stands when the name has no group, the group is not served, or no engine is
    // bound.
    status = SNMP_ERRORSTATUS_NOSUCHNAME;
    if (in_array && agent.groups[chosen].state == kMibGroupServed && state.engine != nullptr) {
      MibGroupRecord& group = agent.groups[chosen];
      status = static_cast<AsnInteger32>(
          state.engine->ProcessVarBind(&varbind, request_type, &group, &group.oid, 1, group.work_area2,
                                       &group.work_area1, group.work_area3, state.sets_enabled,
                                       &state.current_descriptor, agent.descriptors, state.timeout_seconds));
    }
    if (request_type == SNMP_PDU_GETNEXT && status == SNMP_ERRORSTATUS_NOSUCHNAME) {
      // Past the group: the name moves to the next arc after it, outside this agent's region, so that
      // the SNMP service carries the request on to the next region.
      status = SNMP_ERRORSTATUS_NOERROR;
      // For example, any name in group root.5 becomes root.5 and then root.6. A name without a
      // group keeps its arcs and just has its last one raised.
      if (in_array) {
        AsnObjectIdentifier group_oid{};
        // Copied before the old name is freed, so a failed copy leaves the varbind with its name
        // intact. On success the varbind owns the copy.
        if (SnmpUtilOidCpy(&group_oid, &agent.groups[chosen].oid) != SNMPAPI_NOERROR) {
          status = SNMP_ERRORSTATUS_GENERR;
        } else {
          SnmpUtilOidFree(&varbind.name);
          varbind.name = group_oid;
        }
      }
      // An empty name has no last arc to raise.
      if (status == SNMP_ERRORSTATUS_NOERROR && varbind.name.idLength != 0)
        ++varbind.name.ids[varbind.name.idLength - 1];
    }
    if (status != SNMP_ERRORSTATUS_NOERROR) {
      index = static_cast<AsnInteger32>(i + 1);
      break;
    }
  }
  if (error_status != nullptr) *error_status = status;
  if (error_index != nullptr) *error_index = index;
  return TRUE;
}
