// The storage-system group tornel.8: the boxes the bridge service mirrors from the processor, and the
// chassis, I/O slots, power supplies, fans, temperature sensors, backplanes, fibre and SCSI
// attachments, box paths and RAID systems that any writer may store in the record layouts below. Every
// table is read-only; texts are the agent's own copies, each ending at its field.
#include "common/records/storage_system.h"
#include "agents/drumlin/storage_groups.h"

// Describes eleven record layouts at compile time and hooks them into the agent during static
// initialization. Each builder function maps column numbers to byte offsets in a stored record;
// the resulting constants are bound by Served to a loader and a get handler, and kTables pairs
// them with a cache mode. Install then builds the node tree from kDecls and fills the shared
// descriptors from its entry nodes, in that order. The same kTables is handed out for lookups by
// descriptor and for freeing the rows.
NodeTree<kStorageSystemNodeCount> g_storage_system_nodes;

namespace {

using column::Byte;
using column::Half;
using column::Text;
using column::Word;
using storage_groups::Columns;
using storage_groups::Served;
// Given to Byte as its last argument, this makes a stored 255 answer -1; 254 still answers 254.
constexpr ULONG k255 = column::kByteAllOnes;

constexpr ColumnTable BoxColumns() {
  namespace r = box_record;
  // The braces list index columns, not offsets: a row's index is column 1 followed by column 2,
  // wherever their bytes lie in the record.
  ColumnTable t = Columns(kBoxTable, 46, r::kSize, 29, {1, 2});
  t.columns[1] = Word(r::kIndex1);
  t.columns[2] = Byte(r::kIndex2);
  t.columns[3] = Byte(r::kColumn3);
  t.columns[4] = Text(r::kText4, r::kText4Size);
  t.columns[5] = Text(r::kText5, r::kText5Size);
  t.columns[6] = Text(r::kText6, r::kText6Size);
  // Gives all ten columns a plain byte first. The two assignments after the loop replace columns
  // 13 and 16, so they must stay below it, or a stored 255 would be answered as 255 instead of -1.
  for (UINT c = 7; c <= 16; ++c)
    t.columns[c] = Byte(static_cast<UINT>(r::ByteColumnOffset(c)));
  t.columns[13] = Byte(static_cast<UINT>(r::ByteColumnOffset(13)), ASN_INTEGER, k255);
  t.columns[16] = Byte(static_cast<UINT>(r::ByteColumnOffset(16)), ASN_INTEGER, k255);
  t.columns[17] = Text(r::kText17, r::kText17Size);
  t.columns[18] = Text(r::kText18, r::kText18Size);
  t.columns[19] = Byte(r::kColumn19);
  t.columns[20] = Byte(r::kColumn20);
  t.columns[21] = Text(r::kText21, r::kText21Size);
  t.columns[22] = Byte(r::kColumn22, ASN_INTEGER, k255);
  t.columns[23] = Text(r::kText23, r::kText23Size);
  t.columns[24] = Text(r::kText24, r::kText24Size);
  t.columns[25] = Text(r::kText25, r::kText25Size);
  t.columns[26] = Text(r::kText26, r::kText26Size);
  t.columns[27] = Text(r::kText27, r::kText27Size);
  t.columns[28] = Byte(r::kColumn28);
  t.columns[29] = Byte(r::kColumn29);
  return t;
}

// The tables below have no writer in the package: their layouts are what the agent reads. Most are
// keyed by the box (a 16-bit number at 0) and the item's byte at 2.
constexpr ColumnTable ChassisColumns() {
  // Only the box number is in the index, so the byte in column 2 does not tell two rows of one box
  // apart.
  ColumnTable t = Columns(kChassisTable, 112, 232, 26, {1});
  t.columns[1] = Half(0);
  t.columns[2] = Byte(2);
  // Pairs of offset and width for columns 3 to 10. Each field starts where the one before it ends
  // (4 + 32 = 36), and the last ends at 164, where the word of column 18 begins.
  constexpr UINT kTexts[8][2] = {{4, 32},   {36, 32}, {68, 24},  {92, 8},
                                 {100, 24}, {124, 8}, {132, 24}, {156, 8}};
  for (UINT i = 0; i < 8; ++i)
    t.columns[3 + i] = Text(kTexts[i][0], kTexts[i][1]);
  t.columns[11] = Byte(3);
  for (UINT c = 12; c <= 17; ++c)
    t.columns[c] = Byte(156 + c);  // 168 to 173
  t.columns[18] = Word(164);
  // Listed one by one because the offsets have gaps: bytes 176 to 192, 194 and 196 belong to no
  // column.
  constexpr UINT kBytes19To25[] = {174, 175, 193, 195, 197, 198, 199};
  for (UINT i = 0; i < 7; ++i)
    t.columns[19 + i] = Byte(kBytes19To25[i]);
  // Ends the record exactly: 200 + 32 = 232, the size given to Columns.
  t.columns[26] = Text(200, 32);
  return t;
}

constexpr ColumnTable IoSlotColumns() {
  ColumnTable t = Columns(kIoSlotTable, 113, 4, 3, {1, 2});
  t.columns[1] = Half(0);
  t.columns[2] = Byte(2);
  t.columns[3] = Byte(3);
  return t;
}

constexpr ColumnTable PowerSupplyColumns() {
  ColumnTable t = Columns(kPowerSupplyTable, 114, 91, 9, {1, 2});
  t.columns[1] = Half(0);
  t.columns[2] = Byte(2);
  t.columns[3] = Byte(3);
  // Column order is not offset order here: columns 4, 5 and 6 lie at 74, 77 and 72.
  t.columns[4] = Byte(74);
  t.columns[5] = Byte(77);
  t.columns[6] = Byte(72);
  t.columns[7] = Text(4, 24);
  t.columns[8] = Text(28, 44);
  // A width is the whole field, and a text may fill it without a NUL. This one ends at 79 + 12 =
  // 91, the record's size, so a larger width would reach past the record.
  t.columns[9] = Text(79, 12);
  return t;
}

constexpr ColumnTable FanColumns() {
  ColumnTable t = Columns(kFanTable, 115, 77, 7, {1, 2});
  t.columns[1] = Half(0);
  t.columns[2] = Byte(2);
  t.columns[3] = Byte(75);
  t.columns[4] = Byte(72);
  t.columns[5] = Byte(73);
  t.columns[6] = Text(4, 24);
  t.columns[7] = Text(28, 44);
  return t;
}

constexpr ColumnTable TempColumns() {
  ColumnTable t = Columns(kTempTable, 116, 48, 8, {1, 2});
  t.columns[1] = Half(0);
  t.columns[2] = Byte(2);
  t.columns[3] = Byte(46);
  // For these four the column number is also the offset, 4 to 7.
  for (UINT c = 4; c <= 7; ++c)
    t.columns[c] = Byte(c);
  t.columns[8] = Byte(44);
  return t;
}

constexpr ColumnTable BackplaneColumns() {
  ColumnTable t = Columns(kBackplaneTable, 55, 205, 20, {1, 2});
  t.columns[1] = Half(0);
  t.columns[2] = Byte(2);
  t.columns[3] = Text(4, 8);
  t.columns[4] = Byte(3);
  t.columns[5] = Byte(12);
  t.columns[6] = Byte(14);
  t.columns[7] = Byte(15);
  t.columns[8] = Text(16, 9);
  t.columns[9] = Text(25, 18);
  t.columns[10] = Byte(43);
  t.columns[11] = Byte(45);
  t.columns[12] = Byte(47);
  t.columns[13] = Text(48, 76);
  t.columns[14] = Byte(124);
  t.columns[15] = Byte(125);
  t.columns[16] = Byte(132);
  t.columns[17] = Byte(135);
  // Columns 18 to 20 are out of offset order: the text of column 20 runs from 136 to 200, column
  // 18 follows it up to 204, and column 19 is the record's last byte.
  t.columns[18] = Text(200, 4);
  t.columns[19] = Byte(204, ASN_INTEGER, k255);
  t.columns[20] = Text(136, 64);
  return t;
}

constexpr ColumnTable FibreAttachmentColumns() {
  // Keyed by a 32-bit number alone, unlike the tables above, whose first column is 16 bits wide
  // except for the box table's.
  ColumnTable t = Columns(kFibreAttachmentTable, 138, 13, 6, {1});
  t.columns[1] = Word(0);
  t.columns[2] = Word(4);
  t.columns[3] = Byte(8);
  t.columns[4] = Byte(9);
  t.columns[5] = Half(10);
  t.columns[6] = Byte(12);
  return t;
}

constexpr ColumnTable ScsiAttachmentColumns() {
  ColumnTable t = Columns(kScsiAttachmentTable, 139, 13, 9, {1});
  t.columns[1] = Word(0);
  for (UINT c = 2; c <= 5; ++c)
    t.columns[c] = Byte(c + 2);  // 4 to 7
  t.columns[6] = Half(8);
  t.columns[7] = Byte(10);
  t.columns[8] = Byte(11);
  t.columns[9] = Byte(12);
  return t;
}

constexpr ColumnTable BoxPathColumns() {
  // The only three-part index of the group: the word at 0, then the bytes at 4 and 5.
  ColumnTable t = Columns(kBoxPathTable, 3, 80, 8, {1, 2, 3});
  t.columns[1] = Word(0);
  for (UINT c = 2; c <= 5; ++c)
    t.columns[c] = Byte(c + 2);  // 4 to 7
  t.columns[6] = Text(72, 4);
  t.columns[7] = Byte(76);
  t.columns[8] = Text(8, 64);
  return t;
}

constexpr ColumnTable RaidSystemColumns() {
  ColumnTable t = Columns(kRaidSystemTable, 130, 323, 6, {1});
  t.columns[1] = Half(0);
  // Fills everything between the 16-bit key and column 3: 2 + 255 = 257.
  t.columns[2] = Text(2, 255);
  t.columns[3] = Byte(257);
  t.columns[4] = Byte(258);
  t.columns[5] = Text(259, 32);
  t.columns[6] = Text(291, 32);
  return t;
}

// These are namespace-scope constants because Served takes its table as a reference template
// parameter, which needs an object with static storage. Each one thereby gets its own LoadTable
// instance, by whose address the loader recognizes its descriptor.
constexpr ColumnTable kBox = BoxColumns();
constexpr ColumnTable kChassis = ChassisColumns();
constexpr ColumnTable kIoSlot = IoSlotColumns();
constexpr ColumnTable kPowerSupply = PowerSupplyColumns();
constexpr ColumnTable kFan = FanColumns();
constexpr ColumnTable kTemp = TempColumns();
constexpr ColumnTable kBackplane = BackplaneColumns();
constexpr ColumnTable kFibreAttachment = FibreAttachmentColumns();
constexpr ColumnTable kScsiAttachment = ScsiAttachmentColumns();
constexpr ColumnTable kBoxPath = BoxPathColumns();
constexpr ColumnTable kRaidSystem = RaidSystemColumns();
// A layout that IsSound rejects stops the build; a new table belongs in this list too.
static_assert(column::IsSound(kBox) && column::IsSound(kChassis) && column::IsSound(kIoSlot) &&
              column::IsSound(kPowerSupply) && column::IsSound(kFan) && column::IsSound(kTemp) &&
              column::IsSound(kBackplane) && column::IsSound(kFibreAttachment) &&
              column::IsSound(kScsiAttachment) && column::IsSound(kBoxPath) && column::IsSound(kRaidSystem));

// kTables refers to these entries by position, so a table added here needs an entry there as well.
constexpr ServedColumnTable kServed[] = {
    Served<kBox>("Box"),
    Served<kChassis>("Chassis"),
    Served<kIoSlot>("IoSlot"),
    Served<kPowerSupply>("PowerSupply"),
    Served<kFan>("Fan"),
    Served<kTemp>("Temp"),
    Served<kBackplane>("Backplane"),
    Served<kFibreAttachment>("FibreAttachment"),
    Served<kScsiAttachment>("SCSIAttachment"),
    Served<kBoxPath>("BoxPath"),
    Served<kRaidSystem>("RaidSystem"),
};

// Every table of the group has cache mode 1.
constexpr StorageTableDef kTables[] = {
    {&kServed[0], 1}, {&kServed[1], 1}, {&kServed[2], 1},  {&kServed[3], 1},
    {&kServed[4], 1}, {&kServed[5], 1}, {&kServed[6], 1},  {&kServed[7], 1},
    {&kServed[8], 1}, {&kServed[9], 1}, {&kServed[10], 1},
};

using node_decl::Interior;
using node_decl::Scalar;
using node_decl::Table;

// Arcs are relative to the group. Table entries name the entry node, hence their closing 1, and
// end with the descriptor index by which InstallTables finds the matching layout.
constexpr NodeDecl kDecls[] = {
    Interior({1}),
    Scalar({1, 1, 0}, GetMibRevision, 800),
    Scalar({1, 2, 0}, GetMibRevision, 801),
    Scalar({1, 3, 0}, GetMibStats, 808),
    Interior({2}),
    Table({2, 1, 1}, 802, kBoxTable),
    Interior({2, 2}),
    Table({2, 2, 1, 1}, 809, kChassisTable),
    Table({2, 2, 2, 1}, 811, kIoSlotTable),
    Table({2, 2, 3, 1}, 813, kPowerSupplyTable),
    Table({2, 2, 4, 1}, 815, kFanTable),
    Table({2, 2, 5, 1}, 817, kTempTable),
    Table({2, 2, 6, 1}, 819, kBackplaneTable),
    Table({2, 2, 7, 1}, 823, kFibreAttachmentTable),
    Table({2, 2, 8, 1}, 825, kScsiAttachmentTable),
    Table({2, 3, 1}, 827, kBoxPathTable),
    Interior({4}),
    Table({4, 1, 1}, 821, kRaidSystemTable),
};
static_assert(node_decl::InOrder(kDecls));
// The 18 declarations come to 29 nodes with one for each of the 4 interiors and 3 scalars and two
// for each of the 11 tables. Change the header's constant along with the list.
static_assert(node_decl::NodeCount(kDecls) == kStorageSystemNodeCount);

bool Install() {
  // Has to come first: InstallTables reads the descriptor indexes out of the nodes built here.
  BuildNodeTree(kDecls, &g_storage_system_nodes);
  storage_groups::InstallTables(g_storage_system_nodes.nodes, kTables);
  return true;
}
// Exists for its initializer, which runs Install when the library is loaded, before any request.
const bool kInstalled = Install();

}  // namespace

// The span points at a compile-time constant, so it can be used during static initialization and
// by the destructor that frees the rows at unload.
std::span<const StorageTableDef> StorageSystemTables() {
  return kTables;
}
