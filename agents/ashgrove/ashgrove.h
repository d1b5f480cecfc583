// The NIC agent: the NIC group tornel.18 answered from the MIB store's KPZNIC records through the
// engine tenbury, and the stored NIC traps turned into SNMP traps.
#pragma once

#include "agents/framework/agent.h"
#include "agents/framework/table_rows.h"
#include "outside/engines/tenbury/tenbury.h"
#include "platform/base/types.h"

// The engine, expanded into a buffer of kAshgroveEnginePathRoom bytes.
inline constexpr char kAshgroveEnginePath[] = "%ProgramFiles%\\oem\\tlr\\service\\tenbury.dll";
inline constexpr DWORD kAshgroveEnginePathRoom = 255;
// The NIC group's key, whose "TimeOut" (milliseconds) sets the table lifetime.
inline constexpr WCHAR kNicTimeOutKey[] = u"SYSTEM\\CurrentControlSet\\Services\\KSB\\MibStore\\KPZNIC";
inline constexpr UINT kNicMinimumTimeOutSeconds = 30;

// Group records: 0 the placeholder, 1 the NIC group tornel.18.
inline constexpr UINT kAshgroveGroupCount = 2;
inline constexpr UINT kNicGroup = 1;
inline constexpr UINT kNicGroupArc = 18;
inline constexpr UINT kNicNodeCount = 24;
inline constexpr UINT kAshgroveDescriptorCount = 4;

// Engine key indexes.
inline constexpr DWORD kNicGroupKeyIndex = 1;
inline constexpr DWORD kInterfaceMapKeyIndex = 2;
inline constexpr DWORD kPhysAdapterKeyIndex = 3;
inline constexpr DWORD kVlanMapKeyIndex = 9;

// Scalar item ids.
inline constexpr UINT kItemRevMajor = 1800;
inline constexpr UINT kItemRevMinor = 1801;
inline constexpr UINT kItemCondition = 1802;
inline constexpr UINT kItemPollInterval = 1803;
inline constexpr UINT kItemIfTableInformation = 1808;
inline constexpr UINT kItemVtInstalled = 1813;
inline constexpr UINT kItemVtEnabled = 1814;
inline constexpr UINT kItemVtVirusActive = 1815;

inline constexpr DWORD kNicRevMajorDefault = 1;
inline constexpr DWORD kNicRevMinorDefault = 48;

// The agent's process-wide state.
struct AshgroveState {
  HMODULE engine_module = nullptr;
  const TenburyFunctionTable* engine = nullptr;
  // The engine's reader of a key's records. Its fourth parameter, a spare out value to the engine's
  // first callers, is in/out here: the loader passes the table's record size in, so only values of
  // that size come back, and gets the number of values left out back (told on stderr).
  TenburyGetRegInfo get_reginfo = nullptr;
  TenburyOpenKey open_key = nullptr;
  DWORD uptime_reference = 0;
  UINT timeout_seconds = kNicMinimumTimeOutSeconds;
  UINT sets_enabled = 0;  // never raised: every SET is refused
  HANDLE trap_event = nullptr;
  MibTableDescriptor* current_descriptor = nullptr;  // set by the engine before a loader runs
};

extern AshgroveState g_ashgrove;
extern MibGroupRecord g_ashgrove_groups[kAshgroveGroupCount];
extern MibTableDescriptor g_ashgrove_descriptors[kAshgroveDescriptorCount];
extern const MibNode kNicNodes[kNicNodeCount];

// Entry points' work.
BOOL AshgroveInit(DWORD uptime_reference, HANDLE* trap_event, AsnObjectIdentifier* first_region);
BOOL AshgroveQuery(BYTE request_type, SnmpVarBindList* varbinds, AsnInteger32* error_status,
                   AsnInteger32* error_index);
// Binds the engine: loads it and resolves its three exports; false when any is missing.
bool BindNicEngine();
// Marks the NIC group served and reads "TimeOut"; 0.
UINT EnableNicGroup();
// The enabling step, then the engine's InitGroup for every served group from record 1 on; 0.
UINT InitMibGroups();

// Scalar handlers.
MibValueRecord* GetNicRevision(UINT request_type, UINT item_id, const AsnAny* value = nullptr);
MibValueRecord* GetNicStatsScalar(UINT request_type, UINT item_id, const AsnAny* value = nullptr);
MibValueRecord* GetIfTableInformation(UINT request_type, UINT item_id, const AsnAny* value = nullptr);
MibValueRecord* GetNicVtEventState(UINT request_type, UINT item_id, const AsnAny* value = nullptr);

// Tables: loaders (of the engine's current table) and get handlers.
UINT LoadNicStubTable();
UINT GetNicStubColumn(MibRowEntry* row, UINT column, SnmpVarBind* varbind);
UINT LoadInterfaceMapTable();
UINT GetInterfaceMapColumn(MibRowEntry* row, UINT column, SnmpVarBind* varbind);
UINT LoadPhysAdapterTable();
UINT GetPhysAdapterColumn(MibRowEntry* row, UINT column, SnmpVarBind* varbind);
UINT LoadVlanMapTable();
UINT GetVlanMapColumn(MibRowEntry* row, UINT column, SnmpVarBind* varbind);

// The row builders of the three record tables (record size and builder), for the loader, tests and
// the fuzz target.
extern const RowBuilder kInterfaceMapRows;
extern const RowBuilder kPhysAdapterRows;
extern const RowBuilder kVlanMapRows;

// Frees the rows of the three record tables (at unload).
void ReleaseNicTables();

// True when the six bytes are all zero.
bool IsZeroMac(const BYTE* address);
