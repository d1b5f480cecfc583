// The fibre-array group: its nodes and descriptors, the list of its tables, and the one set sequence
// of its three writable tables.
#include "agents/drumlin/fibre_array.h"

#include "agents/drumlin/fibre_array_tables.h"
#include "agents/framework/set_sequence.h"

NodeTree<kFibreArrayNodeCount> g_fibre_array_nodes;

namespace {

// Every table of the group is cached by the engine (mode 1).
constexpr StorageTableDef kTables[] = {
    {&fibre_array::kControllerTables[0], 1}, {&fibre_array::kControllerTables[1], 1},
    {&fibre_array::kDriveTables[0], 1},      {&fibre_array::kDriveTables[1], 1},
    {&fibre_array::kDriveTables[2], 1},      {&fibre_array::kDriveTables[3], 1},
    {&fibre_array::kControllerTables[2], 1}, {&fibre_array::kVolumeTables[0], 1},
    {&fibre_array::kVolumeTables[1], 1},     {&fibre_array::kTapeTables[0], 1},
    {&fibre_array::kTapeTables[1], 1},       {&fibre_array::kTapeTables[2], 1},
    {&fibre_array::kTapeTables[3], 1},       {&fibre_array::kVolumeTables[2], 1},
};

using node_decl::Interior;
using node_decl::Scalar;
using node_decl::Table;
constexpr UINT kWritable = kMibAccessWritable;

// The table nodes' item ids are not in OID order: the resource-volume and snapshot tables (2.8, 2.9)
// came after the tape (3.x) and switch (4.1) tables.
constexpr NodeDecl kDecls[] = {
    Interior({1}),
    Scalar({1, 1, 0}, GetMibRevision, 1600),
    Scalar({1, 2, 0}, GetMibRevision, 1601),
    Scalar({1, 3, 0}, GetMibStats, 1602),
    Interior({2}),
    Interior({2, 1}),
    Interior({2, 1, 4}),
    Scalar({2, 1, 4, 1, 0}, GetMibStats, 1603),
    Interior({2, 2}),
    Table({2, 2, 1, 1}, kFcaArrayControllerSetCommand, kFcaArrayControllerTable, kWritable),
    Table({2, 2, 2, 1}, 1608, kFcaAcceleratorTable),
    Interior({2, 3}),
    Table({2, 3, 1, 1}, kFcaLogicalSetCommand, kFcaLogicalTable, kWritable),
    Interior({2, 4}),
    Table({2, 4, 1, 1}, 1612, kFcaSpareTable),
    Interior({2, 5}),
    Table({2, 5, 1, 1}, kFcaPhysicalSetCommand, kFcaPhysicalTable, kWritable),
    Interior({2, 6}),
    Table({2, 6, 1, 1}, 1616, kFcaThresholdTable),
    Interior({2, 7}),
    Table({2, 7, 1, 1}, 1618, kFcaHostControllerTable),
    Interior({2, 8}),
    Table({2, 8, 1, 1}, 1630, kFcaResourceVolumeTable),
    Interior({2, 9}),
    Table({2, 9, 1, 1}, 1632, kFcaSnapshotTable),
    Interior({3, 1}),
    Table({3, 1, 1, 1}, 1620, kFcaTapeControllerTable),
    Interior({3, 2}),
    Table({3, 2, 1, 1}, 1622, kFcaTapeLibraryTable),
    Interior({3, 3}),
    Table({3, 3, 1, 1}, 1624, kFcaTapeDriveTable),
    Interior({3, 4}),
    Table({3, 4, 1, 1}, 1626, kFcaTapeCountersTable),
    Interior({4, 1}),
    Table({4, 1, 1, 1}, 1628, kFcaSwitchTable),
};
static_assert(node_decl::InOrder(kDecls));
static_assert(node_decl::NodeCount(kDecls) == kFibreArrayNodeCount);

// The nodes and descriptors are in place before any entry point can run.
bool Install() {
  BuildNodeTree(kDecls, &g_fibre_array_nodes);
  storage_groups::InstallTables(g_fibre_array_nodes.nodes, kTables);
  return true;
}
const bool kInstalled = Install();

}  // namespace

std::span<const StorageTableDef> FibreArrayTables() {
  return kTables;
}

const ServedColumnTable* FibreArrayTable(UINT descriptor) {
  for (const StorageTableDef& def : kTables)
    if (def.table->columns->descriptor == descriptor) return def.table;
  return nullptr;
}

namespace fibre_array {

UINT RunFibreArraySet(UINT command, UINT writable_column, MibRowEntry* row, UINT column,
                      SnmpVarBind* varbind) {
  if (row == nullptr || row->row == nullptr || varbind == nullptr) return SNMP_ERRORSTATUS_GENERR;
  // The command can change the array-controller, logical-drive and physical-drive tables.
  const SetCommand set{&g_drumlin_set_libraries[1],
                       command,
                       writable_column,
                       {&g_drumlin_descriptors[kFcaArrayControllerTable],
                        &g_drumlin_descriptors[kFcaLogicalTable], &g_drumlin_descriptors[kFcaPhysicalTable]}};
  return RunSetCommand(g_drumlin.engine, set, column, {ColumnNumber(*row, 1), ColumnNumber(*row, 2)},
                       varbind);
}

}  // namespace fibre_array

UINT SetFcaArrayController(MibRowEntry* row, UINT column, SnmpVarBind* varbind) {
  return fibre_array::RunFibreArraySet(kFcaArrayControllerSetCommand, kFcaArrayControllerWritableColumn, row,
                                       column, varbind);
}

UINT SetFcaLogical(MibRowEntry* row, UINT column, SnmpVarBind* varbind) {
  return fibre_array::RunFibreArraySet(kFcaLogicalSetCommand, kFcaLogicalWritableColumn, row, column,
                                       varbind);
}

UINT SetFcaPhysical(MibRowEntry* row, UINT column, SnmpVarBind* varbind) {
  return fibre_array::RunFibreArraySet(kFcaPhysicalSetCommand, kFcaPhysicalWritableColumn, row, column,
                                       varbind);
}

void FreeFibreArrayRows() {
  for (const StorageTableDef& def : kTables) {
    MibTableDescriptor& d = g_drumlin_descriptors[def.table->columns->descriptor];
    FreeColumnTableRows(&d);
    d.load_time = 0;  // loaded again at its next use
  }
}

namespace {

// The loaded rows belong to the library: they are freed when it unloads (or the process ends).
struct RowsFreedAtUnload {
  ~RowsFreedAtUnload() { FreeFibreArrayRows(); }
} g_rows_freed_at_unload;

}  // namespace
