// The server agent: its description tables, its state, its group set-up and the handlers and registry
// helpers its groups share.
#pragma once

#include "agents/framework/agent.h"

inline constexpr UINT kBexleyGroupCount = 23;
inline constexpr UINT kBexleyDescriptorCount = 69;
inline constexpr UINT kBexleySetLibraryCount = 4;

// The server groups: arc and MIB-store group key index.
inline constexpr UINT kStdEquipmentArc = 1;
inline constexpr UINT kSystemInfoArc = 2;
inline constexpr UINT kHealthArc = 6;
inline constexpr UINT kRemoteBoardArc = 9;
inline constexpr UINT kRackArc = 22;
inline constexpr DWORD kStdEquipmentKeyIndex = 58;
inline constexpr DWORD kSystemInfoKeyIndex = 59;
inline constexpr DWORD kHealthKeyIndex = 56;
inline constexpr DWORD kRemoteBoardKeyIndex = 31;
inline constexpr DWORD kRackKeyIndex = 24;

// The agent-revision table's descriptors in the four groups that carry it.
inline constexpr UINT kStdEquipmentRevisionDescriptor = 22;
inline constexpr UINT kSystemInfoRevisionDescriptor = 24;
inline constexpr UINT kHealthRevisionDescriptor = 19;
inline constexpr UINT kRemoteBoardRevisionDescriptor = 28;

// The engine's and the settings' places.
inline constexpr WCHAR kBexleyEnginePath[] = u"%ProgramFiles%\\OEM\\TLR\\Service\\corrow.dll";
inline constexpr DWORD kBexleyEnginePathRoom = 255;
inline constexpr WCHAR kBexleySettingsKey[] = u"SYSTEM\\CurrentControlSet\\Services\\KzMgServ\\KPZSNMP";

// The collection sub-services' reports.
inline constexpr DWORD kEventSubServiceRevision = 0x84350703;
inline constexpr DWORD kEventSubServiceNotRunning = 0x84350704;
inline constexpr DWORD kSoftwareRevisionsSize = 3973;
inline constexpr BYTE kRackRevisionCode = 16;
inline constexpr BYTE kSystemInfoRevisionCode = 40;
inline constexpr WCHAR kRackSubService[] = u"Rack and Enclosure Collection Sub-Service";
inline constexpr WCHAR kBaseSubService[] = u"Base Collection Sub-Service";

// The tree that goes whenever the library is unloaded (under HKEY_LOCAL_MACHINE).
inline constexpr WCHAR kServerScratchTree[] = u"System\\TornelServer";

extern MibGroupRecord g_bexley_groups[kBexleyGroupCount];
extern MibTableDescriptor g_bexley_descriptors[kBexleyDescriptorCount];
extern MibSetLibrary g_bexley_set_libraries[kBexleySetLibraryCount];
extern const AgentDescription kBexleyAgent;
extern AgentState g_bexley;

// Group set-up at Init: which groups are served, the sub-services' reports, the table lifetime. 0.
UINT EnableServerMibGroups();
// Enables the groups and hands the served ones to the engine. 0 on success.
UINT InitMibGroups();

// SnmpExtensionQuery's work: a name at or before the root is renamed to the first served group's OID,
// then the framework's dispatch.
BOOL BexleyQuery(BYTE request_type, SnmpVarBindList* varbinds, AsnInteger32* error_status,
                 AsnInteger32* error_index);

// The revision and condition scalars of the server groups (GET only).
MibValueRecord* GetServerMibRevision(UINT request_type, UINT item_id, const AsnAny* value = nullptr);
MibValueRecord* GetServerMibStats(UINT request_type, UINT item_id, const AsnAny* value = nullptr);

// One value of a group key into the caller's buffer (`*length` in: its room, out: the value's size):
// 0, or the error of opening the key or of the read. The key is closed before it returns.
LONG QueryGroupValue(DWORD key_index, const WCHAR* value_name, BYTE* buffer, DWORD* length);

// The agent-revision table of groups 1, 2, 6 and 9: declared, never holding a row.
#pragma pack(push, 4)
struct AgentRevisionRow {
  LONG number;                // column 1
  AsnOctetString strings[4];  // columns 2 to 5
};
#pragma pack(pop)
static_assert(sizeof(AgentRevisionRow) == 68);
UINT LoadAgentRevisionTable();
UINT GetAgentRevisionColumn(MibRowEntry* row, UINT column, SnmpVarBind* varbind);

// Registry helpers.
// Deletes `path` below `root` with everything under it: 0 when the first delete did it, 1 when it took
// deleting the sub-keys first (deepest first, in sorted order), else the registry error (2: absent).
LONG DeleteRegistryTree(HKEY root, const WCHAR* path);
// RegQueryInfoKeyW for the counts and longest lengths; each out-parameter may be null. A "more data"
// answer counts as success (0).
LONG QueryKeyInfo(HKEY key, DWORD* sub_keys, DWORD* longest_sub_key, DWORD* values, DWORD* longest_value_name,
                  DWORD* longest_value, FILETIME* last_write);
// The names of `count` sub-keys, each in a buffer of `name_length` + 1 characters, sorted by
// CompareKeyNames; null on any failure. Memory from SnmpUtilMemAlloc: FreeKeyNameList releases it.
WCHAR** ListSubKeysSorted(HKEY key, DWORD count, DWORD name_length);
void FreeKeyNameList(WCHAR** names, DWORD count);
// Byte order of the names' code units: below 0, 0 or above 0.
int CompareKeyNames(const void* a, const void* b);

// The library's unload work: the scratch tree goes, then the trap poll thread ends.
void DetachServerAgent();
