// The IDE group tornel.14: IDE devices, controllers, ATA disks, ATAPI devices and IDE logical drives.
// The service's IDE collector stores the controllers and ATA disks; nothing in the package writes the
// other three keys, whose layouts are the agent's. Every table is read-only; texts and counted data
// are the agent's own copies, each ending at its field.
#include "agents/drumlin/storage_groups.h"
#include "common/records/ide_records.h"

// This stands above kInstalled because objects in one source file are initialized in order of
// definition, and the initializer of kInstalled fills this tree.
NodeTree<kIdeNodeCount> g_ide_nodes;

namespace {

using column::Byte;
using column::Text;
using column::Word;
using storage_groups::Columns;
using storage_groups::Served;

// The fields lie end to end: the text at 4 takes 41 bytes and the next starts at 45, and so on up
// to the word at 128, which ends at the record size of 132. Changing one width moves every later
// offset.
constexpr ColumnTable DeviceColumns() {
  ColumnTable t = Columns(kIdeDeviceTable, 37, 132, 11, {1});
  t.columns[1] = Word(0);
  t.columns[2] = Text(4, 41);
  t.columns[3] = Text(45, 21);
  t.columns[4] = Text(66, 10);
  t.columns[5] = Word(76);
  t.columns[6] = Text(80, 32);
  for (UINT c = 7; c <= 11; ++c)
    t.columns[c] = Word(84 + 4 * c);  // 112 to 128
  return t;
}

// Offsets and sizes come from the shared record header because the service's collector stores
// these records. A layout change belongs there, so that writer and reader stay in step.
constexpr ColumnTable ControllerColumns() {
  namespace r = ide_controller_record;
  ColumnTable t = Columns(kIdeControllerTable, 134, r::kSize, 10, {1});
  t.columns[1] = Byte(r::kNumber);
  t.columns[2] = Byte(r::kColumn2);
  t.columns[3] = Text(r::kText3, r::kText3Size);
  t.columns[4] = Text(r::kText4, r::kText4Size);
  t.columns[5] = Word(r::kColumn5);
  t.columns[6] = Byte(r::kColumn6);
  t.columns[7] = Byte(r::kColumn7);
  t.columns[8] = Text(r::kText8, r::kText8Size);
  t.columns[9] = Text(r::kText9, r::kText9Size);
  t.columns[10] = Text(r::kText10, r::kText10Size);
  return t;
}

// Columns 20 and 22 are counters, 21 and 23 to 26 gauges.
constexpr ColumnTable AtaDiskColumns() {
  namespace r = ata_disk_record;
  // Rows are indexed by controller and then disk, so a disk number needs to be unique only within
  // its controller.
  ColumnTable t = Columns(kAtaDiskTable, 135, r::kSize, 26, {1, 2});
  t.columns[1] = Byte(r::kController);
  t.columns[2] = Byte(r::kDisk);
  t.columns[3] = Text(r::kText3, r::kText3Size);
  t.columns[4] = Text(r::kText4, r::kText4Size);
  t.columns[5] = Text(r::kText5, r::kText5Size);
  t.columns[6] = Byte(r::kColumn6);
  t.columns[7] = Byte(r::kColumn7);
  t.columns[8] = Word(r::kColumn8);
  t.columns[9] = Byte(r::kColumn9);
  for (UINT c = 10; c <= 14; ++c)
    t.columns[c] = Byte(static_cast<UINT>(r::kBytes10To14 + (c - 10)));
  t.columns[15] = Text(r::kText15, r::kText15Size);
  for (UINT c = 16; c <= 19; ++c)
    t.columns[c] = Byte(static_cast<UINT>(r::kBytes16To19 + (c - 16)));
  for (UINT c = 20; c <= 26; ++c)
    t.columns[c] =
        Word(static_cast<UINT>(r::WordColumnOffset(c)), c == 20 || c == 22 ? ASN_COUNTER32 : ASN_GAUGE32);
  return t;
}

// The texts fill bytes 2 to 42 and 43 to 51. Columns 5 to 8 take the last four bytes, and 47 + 8 =
// 55 is the final byte of the 56-byte record.
constexpr ColumnTable AtapiDeviceColumns() {
  ColumnTable t = Columns(kAtapiDeviceTable, 136, 56, 8, {1, 2});
  t.columns[1] = Byte(0);
  t.columns[2] = Byte(1);
  t.columns[3] = Text(2, 41);
  t.columns[4] = Text(43, 9);
  for (UINT c = 5; c <= 8; ++c)
    t.columns[c] = Byte(47 + c);  // 52 to 55
  return t;
}

// Two counted columns: a count byte, then room for 8 and 89 bytes.
constexpr ColumnTable LogicalDriveColumns() {
  // Column order is not record order here: column 4 is read at offset 8, while column 5 goes back
  // to offset 3. Check a new field against all the offsets, not just the column before it.
  ColumnTable t = Columns(kIdeLogicalDriveTable, 137, 127, 11, {1, 2});
  t.columns[1] = Byte(0);
  t.columns[2] = Byte(1);
  t.columns[3] = Byte(2);
  t.columns[4] = Word(8);
  t.columns[5] = Byte(3);
  t.columns[6] = Byte(4);
  // The count is at 16 and its data at 17 to 24, so the next count falls at 25. That one's 89
  // bytes run from 26 to 114, and the closing text starts at 115.
  t.columns[7] = column::Counted(16, 1, 1, 8);
  t.columns[8] = Word(12);
  t.columns[9] = column::Counted(25, 1, 1, 89);
  t.columns[10] = Byte(5, ASN_INTEGER, column::kByteAllOnes);
  t.columns[11] = Text(115, 12);
  return t;
}

constexpr ColumnTable kDevice = DeviceColumns();
constexpr ColumnTable kController = ControllerColumns();
constexpr ColumnTable kAtaDisk = AtaDiskColumns();
constexpr ColumnTable kAtapiDevice = AtapiDeviceColumns();
constexpr ColumnTable kLogicalDrive = LogicalDriveColumns();
// The layouts are built at compile time, so one that IsSound rejects stops the build before any
// record is read with it.
static_assert(column::IsSound(kDevice) && column::IsSound(kController) && column::IsSound(kAtaDisk) &&
              column::IsSound(kAtapiDevice) && column::IsSound(kLogicalDrive));

// kTables refers to these entries by position, so inserting or reordering one means updating the
// indexes there too.
constexpr ServedColumnTable kServed[] = {
    Served<kDevice>("IdeDevice"),
    Served<kController>("IdeController"),
    Served<kAtaDisk>("AtaDisk"),
    Served<kAtapiDevice>("AtapiDevice"),
    Served<kLogicalDrive>("IdeLogicalDrive"),
};

constexpr StorageTableDef kTables[] = {
    {&kServed[0], 1}, {&kServed[1], 1}, {&kServed[2], 1}, {&kServed[3], 1}, {&kServed[4], 1},
};

using node_decl::Interior;
using node_decl::Scalar;
using node_decl::Table;

// Paths are relative to the group, and each parent is declared before its children. The scalar
// item numbers must match those listed in kRevisionItems and kStatsItems: 1400 and 1401 are the
// revision pair, 1402 the condition and 1403 the number.
constexpr NodeDecl kDecls[] = {
    Interior({1}),
    Scalar({1, 1, 0}, GetMibRevision, 1400),
    Scalar({1, 2, 0}, GetMibRevision, 1401),
    Scalar({1, 3, 0}, GetMibStats, 1402),
    Interior({2}),
    Interior({2, 1}),
    Interior({2, 1, 4}),
    Scalar({2, 1, 4, 1, 0}, GetMibStats, 1403),
    Interior({2, 2}),
    Table({2, 2, 1, 1}, 1406, kIdeDeviceTable),
    Interior({2, 3}),
    Table({2, 3, 1, 1}, 1408, kIdeControllerTable),
    Interior({2, 4}),
    Table({2, 4, 1, 1}, 1410, kAtaDiskTable),
    Interior({2, 5}),
    Table({2, 5, 1, 1}, 1412, kAtapiDeviceTable),
    Interior({2, 6}),
    Table({2, 6, 1, 1}, 1414, kIdeLogicalDriveTable),
};
static_assert(node_decl::InOrder(kDecls));
// Adding or removing a declaration that changes the node total also means changing kIdeNodeCount,
// which sizes g_ide_nodes.
static_assert(node_decl::NodeCount(kDecls) == kIdeNodeCount);

// The tree is built first because InstallTables works on its nodes. The return value carries no
// outcome and only gives kInstalled something to be initialized with.
bool Install() {
  BuildNodeTree(kDecls, &g_ide_nodes);
  storage_groups::InstallTables(g_ide_nodes.nodes, kTables);
  return true;
}
// Initializing this constant is what runs Install, during static initialization, so removing it as
// unused would leave the tree unbuilt.
const bool kInstalled = Install();

}  // namespace

// The span views an array with static storage, so callers may keep it for the life of the program.
std::span<const StorageTableDef> IdeTables() {
  return kTables;
}
