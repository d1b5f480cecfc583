// The extension-agent framework that every agent library carries: the agent's description (its
// constant tables and per-library points), its process-wide state, and the entry points' work.
#pragma once

#include "agents/framework/engine.h"
#include "agents/framework/mib_tables.h"
#include "platform/base/types.h"
#include "platform/registry/registry.h"
#include "tornel_config.h"

// The enterprise root `tornel`: 1.3.6.1.4.1.N, seven arcs.
inline constexpr UINT kTornelRootLength = 7;
inline constexpr UINT kTornelRoot[kTornelRootLength] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE};

// The agent's table lifetime when its settings give none, in seconds.
inline constexpr UINT kDefaultTimeOutSeconds = 120;

// Framework event ids.
inline constexpr DWORD kEventEngineNotBound = 0xC435070B;
inline constexpr DWORD kEventSettingsMissing = 0x84350708;
inline constexpr DWORD kEventTrapPipelineNotStarted = 0x84350700;

// The MIB-store utility functions an agent imports (from `quenby` or its own library).
using MibOpenKey = LONG (*)(DWORD key_index, HKEY* key);
using MibReportError = void (*)(DWORD event_id, LPCWSTR text, DWORD code);

struct TrapPipelineDescription;

// One agent library's constant description.
struct AgentDescription {
  const WCHAR* engine_path;   // with %VARIABLES%, expanded at Init
  DWORD engine_path_room;     // characters of the expansion buffer, the NUL included
  const WCHAR* settings_key;  // under HKEY_LOCAL_MACHINE
  bool reads_sets_enabled;    // "SetsEnabled" from the settings key
  bool reads_timeout;         // "TimeOut" from the settings key
  MibGroupRecord* groups;     // record g describes tornel.g
  UINT group_count;
  MibTableDescriptor* descriptors;
  UINT descriptor_count;
  UINT first_region;        // group whose OID Init hands out
  UINT next_region_index;   // where InitEx continues
  UINT (*enable_groups)();  // raises the served groups' state; 0 on success
  MibOpenKey open_key;
  MibReportError report_error;
  const TrapPipelineDescription* traps = nullptr;  // the trap pipeline's per-library points; none: no traps
};

// One agent library's process-wide state.
struct AgentState {
  HMODULE engine_module = nullptr;
  const EngineFunctionTable* engine = nullptr;
  DWORD uptime_reference = 0;
  UINT sets_enabled = 0;
  UINT timeout_seconds = kDefaultTimeOutSeconds;
  UINT next_region = 0;
  HANDLE trap_event = nullptr;
  // The table the engine works on: the engine writes it, loaders and handlers read it.
  MibTableDescriptor* current_descriptor = nullptr;
};

// The entry points' work for one agent.
BOOL AgentInit(const AgentDescription& agent, AgentState& state, DWORD uptime_reference, HANDLE* trap_event,
               AsnObjectIdentifier* first_region);
BOOL AgentInitEx(const AgentDescription& agent, AgentState& state, AsnObjectIdentifier* next_region);
BOOL AgentQuery(const AgentDescription& agent, AgentState& state, BYTE request_type,
                SnmpVarBindList* varbinds, AsnInteger32* error_status, AsnInteger32* error_index);
// The group record that a name of a request goes to (an index into the agent's groups), or -1 for none.
using AgentGroupChoice = long (*)(const AsnObjectIdentifier& name);
// AgentQuery with the agent's own group choice in place of the arc below the root.
BOOL AgentQueryChoosing(const AgentDescription& agent, AgentState& state, AgentGroupChoice choose,
                        BYTE request_type, SnmpVarBindList* varbinds, AsnInteger32* error_status,
                        AsnInteger32* error_index);

// Start-up of the served groups: enables them, then hands every served group from record 1 on to the
// engine's InitGroup. 0 on success.
UINT InitServedGroups(const AgentDescription& agent, AgentState& state);

// The agent status word: "Status" in the MIB-store root (key index 0). The bridge service sets it to
// 2 when the agents are to start their groups again.
inline constexpr DWORD kMibStoreRootKeyIndex = 0;
inline constexpr DWORD kAgentStatusRestart = 2;
// A request's first step: runs the agent's group start `start_groups` again when the status word is 2
// (read through `open_key`, the key closed again). True when it ran.
bool RestartGroupsWhenAsked(MibOpenKey open_key, UINT (*start_groups)());

// The SNMP service's trap call (the trap pipeline's queue, see trap_pipeline.h).
BOOL AgentTrap(AsnObjectIdentifier* enterprise, AsnInteger32* generic_trap, AsnInteger32* specific_trap,
               AsnTimeticks* time_stamp, SnmpVarBindList* varbinds);

// Platform time in whole seconds since 1970-01-01 00:00 UTC: the tables' load times.
LONGLONG CurrentTime64();
