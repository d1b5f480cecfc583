// The drive-array group: its nodes and descriptors, and the list of its tables.
#include "agents/drumlin/drive_array.h"

#include <array>
#include <cstring>

#include "agents/drumlin/drive_array_tables.h"
#include "agents/drumlin/drumlin.h"
#include "agents/framework/description.h"
#include "agents/framework/set_sequence.h"

namespace {

// Node OIDs relative to the group.
UINT kN1[] = {1};
UINT kN1_1_0[] = {1, 1, 0};
UINT kN1_2_0[] = {1, 2, 0};
UINT kN1_3_0[] = {1, 3, 0};
UINT kN2[] = {2};
UINT kN2_1[] = {2, 1};
UINT kN2_1_4[] = {2, 1, 4};
UINT kN2_1_4_1_0[] = {2, 1, 4, 1, 0};
UINT kN2_2[] = {2, 2};
UINT kN2_3[] = {2, 3};
UINT kN2_4[] = {2, 4};
UINT kN2_5[] = {2, 5};
UINT kN2_6[] = {2, 6};
UINT kN2_7[] = {2, 7};
UINT kN2_8[] = {2, 8};
UINT kN2_9[] = {2, 9};
UINT kN2_10[] = {2, 10};
UINT kN2_11[] = {2, 11};

// One table of the group: its table node (2.a.b) and entry node (2.a.b.1), and the table.
struct TableDef {
  UINT a;
  UINT b;
  UINT item_id;  // of the table node; the entry node carries item_id + 1
  UINT descriptor;
  bool writable;
  LONGLONG cache_mode;
  const ServedColumnTable* table;
};

constexpr UINT kTableCount = 17;
constexpr TableDef kTables[kTableCount] = {
    {2, 1, 306, kDaControllerTable, true, 1, &kDaControllerTables[0]},
    {2, 2, 308, kDaAcceleratorTable, false, 1, &kDaControllerTables[1]},
    {2, 3, 344, kDaManagedCableTable, false, 1, &kDaControllerTables[2]},
    {3, 1, 310, kDaLogicalTable, true, 1, &kDaLogicalTables[0]},
    {3, 2, 336, kDaLogicalAttachExtTable, true, 1, &kDaLogicalTables[1]},
    {3, 3, 338, kDaLogicalSpareReplaceExtTable, true, 1, &kDaLogicalTables[2]},
    {3, 4, 340, kDaLogicalAvailSpareExtTable, true, 1, &kDaLogicalTables[3]},
    {3, 5, 342, kDaLogicalCacheVolAccelTable, true, 1, &kDaLogicalTables[4]},
    {4, 1, 312, kDaSpareDrvTable, false, 1, &kDaDriveTables[0]},
    {5, 1, 314, kDaPhysicalTable, true, 1, &kDaDriveTables[1]},
    {5, 3, 334, kDaPhysicalPathTable, true, 1, &kDaDriveTables[2]},
    {6, 1, 318, kDaThresholdTable, false, 0, &kDaDriveTables[3]},
    {7, 1, 324, kDaControllerPerfTable, false, 1, &kDaControllerTables[3]},
    {8, 1, 326, kDaLogicalPerfTable, false, 1, &kDaLogicalTables[5]},
    {9, 1, 328, kDaTapeDriveTable, false, 1, &kDaTapeTables[0]},
    {10, 1, 330, kDaTapeCountersTable, false, 1, &kDaTapeTables[1]},
    {11, 1, 332, kDaTapeLibraryTable, false, 1, &kDaTapeTables[2]},
};

// Where each table node stands in the node array (its entry node follows it).
constexpr UINT kTablePosition[kTableCount] = {9,  11, 13, 16, 18, 20, 22, 24, 27,
                                              30, 32, 35, 38, 41, 44, 47, 50};

// The table and entry OIDs, three and four arcs each.
UINT g_table_arcs[kTableCount][3];
UINT g_entry_arcs[kTableCount][4];

constexpr MibNode TableNode(UINT t) {
  // The next accessible node of a table node is its own entry node.
  return Interior(3, g_table_arcs[t], &kDriveArrayNodes[kTablePosition[t] + 1], kTables[t].item_id,
                  kTables[t].descriptor);
}
constexpr MibNode EntryNode(UINT t) {
  return TableEntry(4, g_entry_arcs[t], kTables[t].item_id + 1, kTables[t].descriptor,
                    t + 1 < kTableCount ? &kDriveArrayNodes[kTablePosition[t + 1] + 1] : nullptr,
                    kTables[t].writable ? kMibAccessWritable : 0);
}

bool FillArcs() {
  for (UINT t = 0; t < kTableCount; ++t) {
    g_table_arcs[t][0] = 2;
    g_table_arcs[t][1] = kTables[t].a;
    g_table_arcs[t][2] = kTables[t].b;
    std::memcpy(g_entry_arcs[t], g_table_arcs[t], sizeof(g_table_arcs[t]));
    g_entry_arcs[t][3] = 1;
  }
  InstallDriveArrayDescriptors(g_drumlin_descriptors);
  return true;
}
// The arcs and descriptors are in place before any entry point can run.
const bool kInstalled = FillArcs();

}  // namespace

// Positions: 0 1, 1 1.1.0, 2 1.2.0, 3 1.3.0, 4 2, 5 2.1, 6 2.1.4, 7 2.1.4.1.0, then 2.2 with the
// three tables of 2.2 (8..14), 2.3 with its five (15..25), 2.4 .. 2.11 with one each.
const MibNode kDriveArrayNodes[kDriveArrayNodeCount] = {
    Interior(1, kN1, &kDriveArrayNodes[1]),
    Scalar(3, kN1_1_0, GetMibRevision, 300, &kDriveArrayNodes[2]),
    Scalar(3, kN1_2_0, GetMibRevision, 301, &kDriveArrayNodes[3]),
    Scalar(3, kN1_3_0, GetMibStats, 302, &kDriveArrayNodes[7]),
    Interior(1, kN2, &kDriveArrayNodes[7]),
    Interior(2, kN2_1, &kDriveArrayNodes[7]),
    Interior(3, kN2_1_4, &kDriveArrayNodes[7]),
    Scalar(5, kN2_1_4_1_0, GetMibStats, 303, &kDriveArrayNodes[10]),
    Interior(2, kN2_2, &kDriveArrayNodes[10]),
    TableNode(0),
    EntryNode(0),
    TableNode(1),
    EntryNode(1),
    TableNode(2),
    EntryNode(2),
    Interior(2, kN2_3, &kDriveArrayNodes[17]),
    TableNode(3),
    EntryNode(3),
    TableNode(4),
    EntryNode(4),
    TableNode(5),
    EntryNode(5),
    TableNode(6),
    EntryNode(6),
    TableNode(7),
    EntryNode(7),
    Interior(2, kN2_4, &kDriveArrayNodes[28]),
    TableNode(8),
    EntryNode(8),
    Interior(2, kN2_5, &kDriveArrayNodes[31]),
    TableNode(9),
    EntryNode(9),
    TableNode(10),
    EntryNode(10),
    Interior(2, kN2_6, &kDriveArrayNodes[36]),
    TableNode(11),
    EntryNode(11),
    Interior(2, kN2_7, &kDriveArrayNodes[39]),
    TableNode(12),
    EntryNode(12),
    Interior(2, kN2_8, &kDriveArrayNodes[42]),
    TableNode(13),
    EntryNode(13),
    Interior(2, kN2_9, &kDriveArrayNodes[45]),
    TableNode(14),
    EntryNode(14),
    Interior(2, kN2_10, &kDriveArrayNodes[48]),
    TableNode(15),
    EntryNode(15),
    Interior(2, kN2_11, &kDriveArrayNodes[51]),
    TableNode(16),
    EntryNode(16),
};

void InstallDriveArrayDescriptors(MibTableDescriptor* descriptors) {
  for (UINT t = 0; t < kTableCount; ++t) {
    const ServedColumnTable& table = *kTables[t].table;
    MibTableDescriptor& d = descriptors[kTables[t].descriptor];
    d = MibTableDescriptor{};
    d.cache_mode = kTables[t].cache_mode;
    d.entry_oid = {4, g_entry_arcs[t]};
    d.key_index = table.columns->key_index;
    d.one = 1;
    d.highest_column = table.columns->highest_column;
    d.full_entry_oid_length = kTornelRootLength + 1 + 4;
    d.loader = table.load;
    d.get = table.get;
    d.set = table.set;
  }
}

std::span<const ServedColumnTable> DriveArrayTables() {
  static const std::array<ServedColumnTable, kTableCount> tables = [] {
    std::array<ServedColumnTable, kTableCount> in_node_order{};
    for (UINT t = 0; t < kTableCount; ++t)
      in_node_order[t] = *kTables[t].table;
    return in_node_order;
  }();
  return tables;
}

const ServedColumnTable* DriveArrayTable(UINT descriptor) {
  for (const TableDef& def : kTables)
    if (def.descriptor == descriptor) return def.table;
  return nullptr;
}

UINT RunDriveArraySet(UINT command, UINT writable_column, UINT column,
                      std::initializer_list<UINT> index_parts, SnmpVarBind* varbind) {
  if (varbind == nullptr) return SNMP_ERRORSTATUS_GENERR;
  // The command can change the controller, logical-drive and physical-drive tables.
  const SetCommand set{&g_drumlin_set_libraries[0],
                       command,
                       writable_column,
                       {&g_drumlin_descriptors[kDaControllerTable], &g_drumlin_descriptors[kDaLogicalTable],
                        &g_drumlin_descriptors[kDaPhysicalTable]}};
  return RunSetCommand(g_drumlin.engine, set, column, index_parts, varbind);
}

void FreeDriveArrayRows() {
  for (const TableDef& def : kTables) {
    FreeColumnTableRows(&g_drumlin_descriptors[def.descriptor]);
    g_drumlin_descriptors[def.descriptor].load_time = 0;  // loaded again at its next use
  }
}

namespace {

// The loaded rows belong to the library: they are freed when it unloads (or the process ends), so a
// service that unloads and reloads the agent does not lose them each time.
struct RowsFreedAtUnload {
  ~RowsFreedAtUnload() { FreeDriveArrayRows(); }
} g_rows_freed_at_unload;

}  // namespace
