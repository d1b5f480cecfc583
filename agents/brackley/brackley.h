// The iSCSI agent: the iSCSI group tornel.169 answered from the MIB store's TornelStorage\iSCSI
// records through the storage agents' engine pelham and utility library quenby. It refuses every SET
// and has no traps.
#pragma once

#include <span>

#include "agents/framework/agent.h"
#include "agents/framework/column_table.h"

// The engine, expanded into a buffer of kBrackleyEnginePathRoom characters, and the settings key
// whose "TimeOut" (milliseconds) sets the table lifetime.
inline constexpr WCHAR kBrackleyEnginePath[] = u"%ProgramFiles%\\OEM\\TLR\\Service\\pelham.dll";
inline constexpr DWORD kBrackleyEnginePathRoom = 260;
inline constexpr WCHAR kBrackleySettingsKey[] = u"SYSTEM\\CurrentControlSet\\Services\\KzMgStor\\KPZSNMP";

// Group records, all three of tornel.169: 0 and 1 placeholders (one interior node), 2 the iSCSI group.
inline constexpr UINT kBrackleyGroupCount = 3;
inline constexpr UINT kIscsiGroup = 2;
inline constexpr UINT kIscsiGroupArc = 169;
inline constexpr UINT kIscsiNodeCount = 36;
inline constexpr UINT kIscsiTableCount = 12;

// MIB-store key indexes: the group key (its "MibStats") and the keys of the six records.
inline constexpr DWORD kIscsiGroupKeyIndex = 143;
inline constexpr DWORD kIscsiInstanceKeyIndex = 144;
inline constexpr DWORD kIscsiPortalKeyIndex = 145;
inline constexpr DWORD kIscsiNodeKeyIndex = 146;
inline constexpr DWORD kIscsiInitiatorKeyIndex = 147;
inline constexpr DWORD kIscsiSessionKeyIndex = 148;
inline constexpr DWORD kIscsiConnectionKeyIndex = 149;

// Scalar items: the revision 1.3 (whatever the store says) and the group's "MibStats" fields.
inline constexpr UINT kItemIscsiRevMajor = 1;
inline constexpr UINT kItemIscsiRevMinor = 2;
inline constexpr UINT kItemIscsiCondition = 3;
inline constexpr UINT kItemIscsiPollInterval = 4;  // answered, though no node carries it
inline constexpr LONG kIscsiRevMajor = 1;
inline constexpr LONG kIscsiRevMinor = 3;

// The tables' descriptor indexes, in node order.
inline constexpr UINT kIscsiInstanceTable = 0;
inline constexpr UINT kIscsiInstanceCounterTable = 1;
inline constexpr UINT kIscsiPortalTable = 2;
inline constexpr UINT kIscsiPortal2Table = 3;
inline constexpr UINT kIscsiNodeTable = 4;
inline constexpr UINT kIscsiInitiatorTable = 5;
inline constexpr UINT kIscsiInitiatorCounterTable = 6;
inline constexpr UINT kIscsiInitiatorCounter2Table = 7;
inline constexpr UINT kIscsiSessionTable = 8;
inline constexpr UINT kIscsiSessionCounterTable = 9;
inline constexpr UINT kIscsiSessionCounter2Table = 10;
inline constexpr UINT kIscsiConnectionTable = 11;

extern MibGroupRecord g_brackley_groups[kBrackleyGroupCount];
extern MibTableDescriptor g_brackley_descriptors[kIscsiTableCount];
extern const MibNode kIscsiNodes[kIscsiNodeCount];
extern const AgentDescription kBrackleyAgent;
extern AgentState g_brackley;

// Entry points' work.
BOOL BrackleyInit(DWORD uptime_reference, HANDLE* trap_event, AsnObjectIdentifier* first_region);
BOOL BrackleyQuery(BYTE request_type, SnmpVarBindList* varbinds, AsnInteger32* error_status,
                   AsnInteger32* error_index);
// The group record a request's name goes to: the iSCSI group for a name before tornel.169 or inside
// it, none (-1) for any other.
long ChooseIscsiGroup(const AsnObjectIdentifier& name);
// Marks the iSCSI group served; 0.
UINT EnableIscsiGroup();
// The enabling step, then the engine's InitGroup for records 1 and 2; 0.
UINT InitMibGroups();

// Scalar handlers (GET only).
MibValueRecord* GetIscsiRevision(UINT request_type, UINT item_id, const AsnAny* value = nullptr);
MibValueRecord* GetIscsiStatsScalar(UINT request_type, UINT item_id, const AsnAny* value = nullptr);

// The twelve tables in descriptor order: their column descriptions, loaders and get handlers.
extern const ServedColumnTable kIscsiTables[kIscsiTableCount];
// Frees the rows of every table, which load again at their next use (tests and library unload).
void FreeIscsiRows();
