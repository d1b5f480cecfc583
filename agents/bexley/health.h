// The health group tornel.6: its 126 nodes, its ten scalar handlers (nine scalars writable through
// fernlea), and its eighteen tables as column tables of the framework, three of them taking a SET of
// column 2 through fernlea.
#pragma once

#include <span>

#include "agents/bexley/server_tables.h"
#include "agents/framework/node_tree.h"

inline constexpr UINT kHealthNodeCount = 126;
extern NodeTree<kHealthNodeCount> g_health_nodes;

// The tables' descriptors.
inline constexpr UINT kCriticalErrTable = 17;     // 2.2.4.1, SET command 6009
inline constexpr UINT kCorrectedMemTable = 18;    // 2.3.4.1, SET command 6014
inline constexpr UINT kFanTable = 20;             // 2.6.6.1
inline constexpr UINT kPostMsgTable = 21;         // 2.7.2.1
inline constexpr UINT kPciUtilTable = 32;         // 2.8.6.1
inline constexpr UINT kEventLogTable = 33;        // 2.11.3.1, SET command 6069
inline constexpr UINT kPowerSupplyTable = 34;     // 2.9.3.1
inline constexpr UINT kPowerConverterTable = 35;  // 2.13.3.1
inline constexpr UINT kRedundantFanTable = 36;    // 2.6.7.1
inline constexpr UINT kTemperatureTable = 37;     // 2.6.8.1
inline constexpr UINT kHealth21410Table = 54;     // 2.14.10.1
inline constexpr UINT kHealth21411Table = 55;     // 2.14.11.1
inline constexpr UINT kMemBoardTable = 57;        // 2.14.12.1
inline constexpr UINT kMemModuleTable = 58;       // 2.14.13.1
inline constexpr UINT kSysBatteryTable = 65;      // 2.17.2.1
inline constexpr UINT kPowerFailTable = 66;       // 2.20.2.1
inline constexpr UINT kInterlockFailTable = 67;   // 2.21.2.1
inline constexpr UINT kNvDimmTable = 68;          // 2.22.2.1

// The scalar handlers. Read on every call: "LastCriticalErr" (its 29 items; SET of 6052, 6067, 6082,
// 6083), "SysUtil", "Ftps", "PwrMeter", "SysBoardFruStatus", "PowerFailureSupported",
// "InterlockFailureSupported". Read on every GET: "Cpr" (SET of 6016, 6019, 6022, 6025) and "Status"
// (SET of 6038). "IRC" is kept after its first good read. A SET hands the item to fernlea as its
// command with no instance; "Status", "SysUtil" and "Ftps" answer nothing when they cannot be read, the
// others their defaults.
MibValueRecord* LastCriticalErrScalars(UINT request_type, UINT item_id, const AsnAny* value = nullptr);
MibValueRecord* CprScalars(UINT request_type, UINT item_id, const AsnAny* value = nullptr);
MibValueRecord* ThermalStatusScalars(UINT request_type, UINT item_id, const AsnAny* value = nullptr);
MibValueRecord* SysUtilScalars(UINT request_type, UINT item_id, const AsnAny* value = nullptr);
MibValueRecord* FtpsScalars(UINT request_type, UINT item_id, const AsnAny* value = nullptr);
MibValueRecord* IrcScalar(UINT request_type, UINT item_id, const AsnAny* value = nullptr);
MibValueRecord* PwrMeterScalars(UINT request_type, UINT item_id, const AsnAny* value = nullptr);
MibValueRecord* SysBoardFruScalar(UINT request_type, UINT item_id, const AsnAny* value = nullptr);
MibValueRecord* PowerFailureSupportedScalar(UINT request_type, UINT item_id, const AsnAny* value = nullptr);
MibValueRecord* InterlockFailureSupportedScalar(UINT request_type, UINT item_id,
                                                const AsnAny* value = nullptr);

// Forgets the kept "IRC" byte (for tests: as a freshly loaded agent).
void ForgetHealthValues();

// The set handlers of the three log tables: column 2 of a row goes to fernlea as the table's command
// with the instance (2, the row's first index arc); any other column answers 2. No table is made
// stale: the rows keep their values until the table is next loaded.
UINT SetCriticalErrColumn(MibRowEntry* row, UINT column, SnmpVarBind* varbind);
UINT SetCorrectedMemColumn(MibRowEntry* row, UINT column, SnmpVarBind* varbind);
UINT SetEventLogColumn(MibRowEntry* row, UINT column, SnmpVarBind* varbind);

// The tables, by the part of the group they describe.
extern const ServedColumnTable kHealthLogTables[4];     // CriticalErr, CorrectedMem, PostMsg, EventLog
extern const ServedColumnTable kHealthPowerTables[9];   // fans, temperatures, PCI, supplies, batteries ...
extern const ServedColumnTable kHealthMemoryTables[5];  // 2.14.10.1 to 2.14.13.1, NVDIMMs

// Every table of the group with its cache mode, in descriptor order.
std::span<const ServerTableDef> HealthTables();
