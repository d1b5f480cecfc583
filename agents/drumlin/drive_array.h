// The drive-array group tornel.3: its node array, the descriptors of its seventeen tables, and the
// tables themselves (controller-level, logical-drive, spare and physical-drive with their paths and
// thresholds, tape), each a column table with its loader, get handler and, for three, a set handler.
#pragma once

#include <span>

#include "agents/framework/agent.h"
#include "agents/framework/column_table.h"

inline constexpr UINT kDriveArrayNodeCount = 52;
extern const MibNode kDriveArrayNodes[kDriveArrayNodeCount];

// Descriptor indexes of the group's tables in the agent's descriptor array.
inline constexpr UINT kDaControllerTable = 0;
inline constexpr UINT kDaAcceleratorTable = 1;
inline constexpr UINT kDaLogicalTable = 2;
inline constexpr UINT kDaSpareDrvTable = 3;
inline constexpr UINT kDaPhysicalTable = 4;
inline constexpr UINT kDaThresholdTable = 9;
inline constexpr UINT kDaControllerPerfTable = 13;
inline constexpr UINT kDaLogicalPerfTable = 14;
inline constexpr UINT kDaTapeDriveTable = 37;
inline constexpr UINT kDaTapeCountersTable = 38;
inline constexpr UINT kDaTapeLibraryTable = 39;
inline constexpr UINT kDaPhysicalPathTable = 54;
inline constexpr UINT kDaLogicalAttachExtTable = 56;
inline constexpr UINT kDaLogicalSpareReplaceExtTable = 57;
inline constexpr UINT kDaLogicalAvailSpareExtTable = 58;
inline constexpr UINT kDaLogicalCacheVolAccelTable = 59;
inline constexpr UINT kDaManagedCableTable = 60;

// The SET commands of the writable tables (their table nodes' item ids) and their one writable column
// each.
inline constexpr UINT kDaControllerSetCommand = 306;
inline constexpr UINT kDaControllerWritableColumn = 22;
inline constexpr UINT kDaLogicalSetCommand = 310;
inline constexpr UINT kDaLogicalWritableColumn = 15;
inline constexpr UINT kDaPhysicalSetCommand = 314;
inline constexpr UINT kDaPhysicalWritableColumn = 56;

// Fills the group's seventeen descriptors (load time 0, no rows); done once at library start.
void InstallDriveArrayDescriptors(MibTableDescriptor* descriptors);

// The seventeen tables in node order, and one of them by its descriptor index (null when none).
std::span<const ServedColumnTable> DriveArrayTables();
const ServedColumnTable* DriveArrayTable(UINT descriptor);

UINT SetDaController(MibRowEntry* row, UINT column, SnmpVarBind* varbind);
UINT SetDaLogical(MibRowEntry* row, UINT column, SnmpVarBind* varbind);
UINT SetDaPhysical(MibRowEntry* row, UINT column, SnmpVarBind* varbind);

// Frees the rows of every table of the group, which are then loaded again at their next use (tests and
// library unload).
void FreeDriveArrayRows();
