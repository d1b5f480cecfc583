// Inside the drive-array group: the column tables of its four sources (controller-level, logical-drive,
// drive and tape tables), the loader and get handler every one of them uses, and the set sequence of
// its three writable tables.
#pragma once

#include <initializer_list>

#include "agents/drumlin/drive_array.h"
#include "agents/drumlin/drumlin.h"
#include "agents/framework/column_table.h"

// The column descriptions every source of the group writes its tables with.
using column::Byte;
using column::Half;
using column::Text;
using column::Word;
inline constexpr ULONG k255 = column::kByteAllOnes;
inline constexpr ULONG k65535 = column::kHalfAllOnes;

// The loader of one table: the table's descriptor of the storage agent, read through its key opener.
template <const ColumnTable& T>
UINT LoadDaTable() {
  return LoadColumnTable(T, &g_drumlin_descriptors[T.descriptor], kDrumlinAgent.open_key);
}

// A served table of the group.
template <const ColumnTable& T>
constexpr ServedColumnTable DaTable(const char* name, MibSetHandler set = nullptr) {
  return {name, &T, LoadDaTable<T>, ColumnGetHandler<T>, set};
}

// The SET of one writable column through halwick: the instance is {column, index parts} (a one-part
// index followed by 0); the controller, logical-drive and physical-drive tables are read again at
// their next use, whatever the library answers.
UINT RunDriveArraySet(UINT command, UINT writable_column, UINT column,
                      std::initializer_list<UINT> index_parts, SnmpVarBind* varbind);

// The tables, in node order within each source.
extern const ServedColumnTable
    kDaControllerTables[4];                          // Controller, Accelerator, ManagedCable, ControllerPerf
extern const ServedColumnTable kDaLogicalTables[6];  // Logical, its four extensions, LogicalPerf
extern const ServedColumnTable kDaDriveTables[4];    // SpareDrv, Physical, PhysicalPath, Threshold
extern const ServedColumnTable kDaTapeTables[3];     // TapeDrive, TapeCounters, TapeLibrary
