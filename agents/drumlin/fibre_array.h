// The fibre-array group tornel.16: its node tree, the descriptors of its fourteen tables, and the tables
// themselves (array controllers and accelerators, host controllers; logical, spare and physical drives
// with their thresholds; tape controllers, libraries, drives and counters; switches, resource volumes
// and snapshots), each a column table of one MIB-store key. Three take a SET of one column each,
// through the SET-command library brisco.
#pragma once

#include <span>

#include "agents/drumlin/drumlin.h"
#include "agents/drumlin/storage_groups.h"
#include "agents/framework/column_table.h"
#include "agents/framework/node_tree.h"

inline constexpr UINT kFibreArrayNodeCount = 49;
extern NodeTree<kFibreArrayNodeCount> g_fibre_array_nodes;

// Descriptor indexes of the group's tables in the agent's descriptor array.
inline constexpr UINT kFcaArrayControllerTable = 17;
inline constexpr UINT kFcaAcceleratorTable = 18;
inline constexpr UINT kFcaLogicalTable = 19;
inline constexpr UINT kFcaSpareTable = 20;
inline constexpr UINT kFcaPhysicalTable = 21;
inline constexpr UINT kFcaThresholdTable = 22;
inline constexpr UINT kFcaHostControllerTable = 23;
inline constexpr UINT kFcaTapeControllerTable = 32;
inline constexpr UINT kFcaTapeLibraryTable = 33;
inline constexpr UINT kFcaTapeDriveTable = 34;
inline constexpr UINT kFcaTapeCountersTable = 35;
inline constexpr UINT kFcaSwitchTable = 46;
inline constexpr UINT kFcaResourceVolumeTable = 47;
inline constexpr UINT kFcaSnapshotTable = 48;

// The SET commands of the writable tables (their table nodes' item ids) and their one writable column
// each.
inline constexpr UINT kFcaArrayControllerSetCommand = 1606;
inline constexpr UINT kFcaArrayControllerWritableColumn = 13;
inline constexpr UINT kFcaLogicalSetCommand = 1610;
inline constexpr UINT kFcaLogicalWritableColumn = 14;
inline constexpr UINT kFcaPhysicalSetCommand = 1614;
inline constexpr UINT kFcaPhysicalWritableColumn = 48;

// The fourteen tables in node order, and one of them by its descriptor index (null when none).
std::span<const StorageTableDef> FibreArrayTables();
const ServedColumnTable* FibreArrayTable(UINT descriptor);

UINT SetFcaArrayController(MibRowEntry* row, UINT column, SnmpVarBind* varbind);
UINT SetFcaLogical(MibRowEntry* row, UINT column, SnmpVarBind* varbind);
UINT SetFcaPhysical(MibRowEntry* row, UINT column, SnmpVarBind* varbind);

// Frees the rows of every table of the group, which are then loaded again at their next use (tests and
// library unload).
void FreeFibreArrayRows();
