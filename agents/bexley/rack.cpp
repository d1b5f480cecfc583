// The rack group tornel.22: its node tree, its descriptors (filled from the entry nodes when the
// library loads), and the tables under 2.2 and 2.3.1 with the SET of 2.3.1.1.1's column 23. The rows
// come from the rack and enclosure collection outside the package. A text runs from its offset to its
// first NUL, or to the record's end; strings are answered through the engine.
#include "agents/bexley/rack.h"
#include "agents/framework/set_sequence.h"

// Describes six rack tables at compile time and registers the group's nodes and all eleven tables
// during static initialization. Each builder turns record offsets into a ColumnTable, and
// kRackTables pairs the result with its load and get handlers. The node declarations name the same
// descriptor numbers as the column tables, which is how a node and its rows meet. A SET takes a
// separate path: the descriptor of 2.3.1.1.1 leads to SetRack2311Column, which checks the row and
// hands the work to RunSetCommand.
NodeTree<kRackNodeCount> g_rack_nodes;

namespace {

using node_decl::Interior;
using node_decl::Scalar;
using node_decl::Table;
namespace rr = rack_records;
using namespace rack_columns;  // NOLINT(google-build-using-namespace): the table vocabulary

// The entry of 2.3.1.1 is marked writable, or the engine would never hand its SET to the table.
constexpr NodeDecl kDecls[] = {
    Interior({1}),
    Scalar({1, 1, 0}, GetServerMibRevision, 2200),
    Scalar({1, 2, 0}, GetServerMibRevision, 2201),
    Scalar({1, 3, 0}, GetServerMibStats, 2202),
    Interior({2}),
    Interior({2, 1}),
    Interior({2, 1, 4}),
    Scalar({2, 1, 4, 1, 0}, GetServerMibStats, 2203),
    Interior({2, 2}),
    Table({2, 2, 1, 1}, 2204, kRack221Table),
    Interior({2, 3}),
    Interior({2, 3, 1}),
    Table({2, 3, 1, 1, 1}, 2206, kRack2311Table, kMibAccessWritable),
    Table({2, 3, 1, 2, 1}, 2208, kRack2312Table),
    Table({2, 3, 1, 3, 1}, 2210, kRack2313Table),
    Table({2, 3, 1, 4, 1}, 2212, kRack2314Table),
    Table({2, 3, 1, 5, 1}, 2224, kRack2315Table),
    Interior({2, 3, 2}),
    Table({2, 3, 2, 1, 1}, 2214, kRack2321Table),
    Interior({2, 3, 3}),
    Table({2, 3, 3, 1, 1}, 2216, kRack2331Table),
    Interior({2, 4, 1}),
    Table({2, 4, 1, 1, 1}, 2218, kRack2411Table),
    Interior({2, 5, 1}),
    Table({2, 5, 1, 1, 1}, 2220, kRack2511Table),
    Interior({2, 6, 1}),
    Table({2, 6, 1, 1, 1}, 2222, kRack2611Table),
};
static_assert(node_decl::InOrder(kDecls));
// The 27 declarations must come to 38 nodes, which fits 12 interiors, 4 scalars and 11 tables
// counted twice. A new declaration therefore needs a new kRackNodeCount as well, or the build
// stops here.
static_assert(node_decl::NodeCount(kDecls) == kRackNodeCount);

// These numbers go to RackTable as the key index. They can't be worked out from the descriptor: 43
// to 47 pair with 25 to 29, but 53 pairs with 131.
constexpr DWORD kRack221Key = 25;
constexpr DWORD kRack2311Key = 26;
constexpr DWORD kRack2312Key = 27;
constexpr DWORD kRack2313Key = 28;
constexpr DWORD kRack2314Key = 29;
constexpr DWORD kRack2315Key = 131;
// The same number as the node declaration of 2.3.1.1.1 carries.
constexpr UINT kRack2311Command = 2206;
constexpr UINT kRack2311WritableColumn = 23;

// Column 8: the u32 at 16, the one number of the record that no other column reads.
constexpr ColumnTable Rack221Columns() {
  namespace r = rr::rack221;
  // The table has to exist before the texts are added, because RackText takes the record size from
  // it. Column 2 gets 117 - 21 = 96 bytes, so without a NUL its text runs on through the places of
  // columns 3 and 4.
  ColumnTable t = RackTable(kRack221Table, kRack221Key, r::kSize, 8, 1);
  t.columns[2] = RackText(t, r::kText2);
  t.columns[3] = RackText(t, r::kText3);
  t.columns[4] = RackText(t, r::kText4);
  // Number 0 is already column 1, the index, so columns 5, 6 and 7 take numbers 1, 2 and 3 at
  // offsets 4, 8 and 12.
  NumberColumns(t, 5, 7, 1);
  t.columns[8] = Word(r::kWord16);
  return t;
}

constexpr ColumnTable Rack2311Columns() {
  namespace r = rr::rack2311;
  ColumnTable t = RackTable(kRack2311Table, kRack2311Key, r::kSize, 32, 2);
  // Column 3 starts at 72 and column 11 at 72 + 32 x 8 = 328; column 24 follows at 360 but has a
  // constant of its own.
  for (UINT c = 3; c <= 11; ++c)
    t.columns[c] = RackText(t, r::kTexts3To11 + r::kTextStride * (c - 3));
  // Columns 12 to 23 are numbers 2 to 13, at offsets 8 to 52. The last of them is the writable
  // one, so moving this run also moves the target of the SET.
  NumberColumns(t, 12, 23, 2);
  t.columns[24] = RackText(t, r::kText24);
  t.columns[25] = RackText(t, r::kText25);
  // Number 14, at 56, continues the run above; it stands alone because the text columns 24 and 25
  // come between.
  t.columns[26] = Word(static_cast<UINT>(rr::Number(14)));
  t.columns[27] = RackText(t, r::kText27);
  t.columns[28] = RackText(t, r::kText28);
  t.columns[29] = RackText(t, r::kText29);
  t.columns[30] = RackText(t, r::kText30);
  t.columns[31] = RackText(t, r::kText31);
  t.columns[32] = RackText(t, r::kText32);
  return t;
}

constexpr ColumnTable Rack2312Columns() {
  namespace r = rr::rack2312;
  ColumnTable t = RackTable(kRack2312Table, kRack2312Key, r::kSize, 10, 3);
  t.columns[4] = RackText(t, r::kText4);
  t.columns[5] = RackText(t, r::kText5);
  // Numbers 3 to 6, at 12 to 24. No column reads bytes 28 to 31, which lie before the first text.
  NumberColumns(t, 6, 9, 3);
  t.columns[10] = RackText(t, r::kText10);
  return t;
}

constexpr ColumnTable Rack2313Columns() {
  namespace r = rr::rack2313;
  ColumnTable t = RackTable(kRack2313Table, kRack2313Key, r::kSize, 12, 3);
  t.columns[4] = RackText(t, r::kText4);
  t.columns[5] = RackText(t, r::kText5);
  t.columns[6] = RackText(t, r::kText6);
  t.columns[7] = RackText(t, r::kText7);
  // The numbers go on from the three index numbers, at 12 to 24, although their columns come after
  // four texts.
  NumberColumns(t, 8, 11, 3);
  t.columns[12] = RackText(t, r::kText12);
  return t;
}

constexpr ColumnTable Rack2314Columns() {
  namespace r = rr::rack2314;
  ColumnTable t = RackTable(kRack2314Table, kRack2314Key, r::kSize, 7, 3);
  t.columns[4] = RackText(t, r::kText4);
  t.columns[5] = RackText(t, r::kText5);
  NumberColumns(t, 6, 7, 3);
  return t;
}

constexpr ColumnTable Rack2315Columns() {
  namespace r = rr::rack2315;
  ColumnTable t = RackTable(kRack2315Table, kRack2315Key, r::kSize, 10, 3);
  // The texts are 16, 32 or 64 bytes apart, so the offsets come from a list and not from a stride.
  // Its entry 0 belongs to column 4.
  for (UINT c = 4; c <= 10; ++c)
    t.columns[c] = RackText(t, r::kTexts[c - 4]);
  return t;
}

// The tables must be constants because ServerTable and the handlers take them as template
// arguments.
constexpr ColumnTable kRack221 = Rack221Columns();
constexpr ColumnTable kRack2311 = Rack2311Columns();
constexpr ColumnTable kRack2312 = Rack2312Columns();
constexpr ColumnTable kRack2313 = Rack2313Columns();
constexpr ColumnTable kRack2314 = Rack2314Columns();
constexpr ColumnTable kRack2315 = Rack2315Columns();
static_assert(column::IsSound(kRack221) && column::IsSound(kRack2311) && column::IsSound(kRack2312) &&
              column::IsSound(kRack2313) && column::IsSound(kRack2314) && column::IsSound(kRack2315));
// Ties the SET to the layout: column 23 is number 2 + (23 - 12) = 13, at 4 x 13 = 52.
static_assert(kRack2311.columns[kRack2311WritableColumn].offset == rr::rack2311::kWritableNumber);

// Every rack table with its cache mode, in descriptor order.
constexpr ServerTableDef kRackDefs[] = {
    {&kRackTables[0], 1},       // 43 Rack221
    {&kRackTables[1], 1},       // 44 Rack2311
    {&kRackTables[2], 1},       // 45 Rack2312
    {&kRackTables[3], 1},       // 46 Rack2313
    {&kRackTables[4], 1},       // 47 Rack2314
    {&kRackOtherTables[0], 1},  // 48 Rack2321
    {&kRackOtherTables[1], 1},  // 49 Rack2331
    {&kRackOtherTables[2], 1},  // 50 Rack2411
    {&kRackOtherTables[3], 1},  // 51 Rack2511
    {&kRackOtherTables[4], 1},  // 52 Rack2611
    {&kRackTables[5], 1},       // 53 Rack2315
};

// The tree is built first because the table installation is given its nodes.
bool Install() {
  BuildNodeTree(kDecls, &g_rack_nodes);
  InstallServerTables(g_rack_nodes.nodes, kRackDefs);
  return true;
}
// The constant exists to run Install during static initialization. It must stay below
// g_rack_nodes, since objects in one file are initialized in order of definition.
const bool kInstalled = Install();

}  // namespace

UINT SetRack2311Column(MibRowEntry* row, UINT column, SnmpVarBind* varbind) {
  // Both index numbers are read below, so a shorter index is refused. This comes before the column
  // is looked at: a missing row answers 5 even for a column that would otherwise answer 2.
  if (row == nullptr || row->index.ids == nullptr || row->index.idLength < 2 || varbind == nullptr)
    return SNMP_ERRORSTATUS_GENERR;
  const SetCommand set{&g_bexley_set_libraries[kOckleyLibrary],
                       kRack2311Command,
                       kRack2311WritableColumn,
                       {&g_bexley_descriptors[kRack2311Table]},
                       3};
  // The requested column is passed beside the writable one in the command, so a mismatch is
  // settled in RunSetCommand and not here.
  return RunSetCommand(g_bexley.engine, set, column, {row->index.ids[0], row->index.ids[1]}, varbind);
}

// kRackDefs refers to these entries by position, so their order matters. Rack2311 is written out
// in full to carry its SET handler.
const ServedColumnTable kRackTables[6] = {
    ServerTable<kRack221>("Rack221"),
    {"Rack2311", &kRack2311, LoadServerTable<kRack2311>, ColumnGetHandler<kRack2311>, SetRack2311Column},
    ServerTable<kRack2312>("Rack2312"),
    ServerTable<kRack2313>("Rack2313"),
    ServerTable<kRack2314>("Rack2314"),
    ServerTable<kRack2315>("Rack2315"),
};

// The span views a static array, so it stays valid for the life of the library.
std::span<const ServerTableDef> RackTables() {
  return kRackDefs;
}
