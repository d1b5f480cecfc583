// The SCSI group tornel.5: parallel-SCSI controllers, logical and physical drives and devices; CD
// drives and libraries, tape drives, tape counters and tape libraries; and the SAS host adapters,
// physical and logical drives the service's SAS collector stores, with the SAS tape drives. Every table
// is read-only. Texts are stored and answered through the engine; counted data is cut to its field's
// room, so a count never reaches past the record nor sizes an allocation of its own.
#include "agents/drumlin/storage_groups.h"
#include "common/records/sas_records.h"

// Filled by Install during start-up and sized by kScsiNodeCount, which a static_assert below ties
// to the declarations. It sits outside the unnamed namespace because code elsewhere, the tests
// included, walks its nodes.
NodeTree<kScsiNodeCount> g_scsi_nodes;

namespace {

using column::Byte;
using column::Half;
using column::Text;
using column::Word;
using storage_groups::Served;
// Passed to a byte column to make 255 answer as all ones, which reads as -1; 254 and below are
// answered as they are.
constexpr ULONG k255 = column::kByteAllOnes;
constexpr BYTE kCounter = ASN_COUNTER32;
constexpr BYTE kGauge = ASN_GAUGE32;

// A table of the group: its strings kept by the engine.
constexpr ColumnTable Columns(UINT descriptor, DWORD key_index, UINT record_size, UINT highest_column,
                              std::initializer_list<UINT> index) {
  // The shared builder sets the key, record size, highest column and index; the lines after it add
  // what this group needs for its texts. Build new tables of the group through this wrapper, or
  // their strings will not be set to go through the engine.
  ColumnTable t = storage_groups::Columns(descriptor, key_index, record_size, highest_column, index);
  t.strings = ColumnStrings::kEngineStored;
  // Only the engine's address is taken here, which is a constant expression, so the tables can be
  // built at compile time before the engine is in use.
  t.engine = &g_drumlin.engine;
  return t;
}

// A count byte at `offset` and up to `room` bytes after it.
constexpr ColumnDef CountedBytes(UINT offset, UINT room) {
  // The arguments after the offset are the width of the count, the size of one element and the
  // room. At offset 13 with room 16, the count is byte 13 and the data bytes 14 to 29; a stored
  // count of 200 answers 16 bytes.
  return column::Counted(offset, 1, 1, room);
}

// The layouts of the nine parallel-SCSI, CD and tape tables are the agent's: nothing in the package
// writes them.
constexpr ColumnTable ControllerColumns() {
  // The fields are packed without alignment: the text at 76 runs 81 bytes to 157, where the index
  // word starts, and the last text fills 161 to 288, the end of the 289-byte record. Words may
  // therefore start at odd offsets, and changing one width means moving what follows.
  ColumnTable t = Columns(kScsiControllerTable, 41, 289, 16, {1, 2});
  t.columns[1] = Word(157);
  t.columns[2] = Byte(60);
  t.columns[3] = Byte(2);
  t.columns[4] = Text(6, 10);
  // No field of the record stands behind this column; it answers an empty string whatever the
  // bytes are.
  t.columns[5] = column::EmptyOctets();
  t.columns[6] = Byte(3);
  t.columns[7] = Byte(4);
  t.columns[8] = Word(16, kCounter);
  t.columns[9] = Word(20, kCounter);
  t.columns[10] = Word(24, kCounter);
  t.columns[11] = Word(28);
  t.columns[12] = Byte(5);
  t.columns[13] = Text(32, 24);
  t.columns[14] = Word(56);
  t.columns[15] = Text(76, 81);
  t.columns[16] = Text(161, 128);
  return t;
}

constexpr ColumnTable LogDrvColumns() {
  // The index is columns 1, 2 and 3 in that order, although their fields lie apart at 0, 64 and 5.
  // Index order follows the column numbers given here, not the positions in the record.
  ColumnTable t = Columns(kScsiLogDrvTable, 43, 66, 12, {1, 2, 3});
  t.columns[1] = Word(0);
  t.columns[2] = Byte(64);
  t.columns[3] = Byte(5);
  t.columns[4] = Byte(6);
  t.columns[5] = Byte(7);
  t.columns[6] = Word(9);
  // This field ends at 29 and the count of column 10 is byte 30, whose own data ends at 46, just
  // before the word of column 9. With the fields this close, a room that is too large by one would
  // answer a neighbour's byte.
  t.columns[7] = CountedBytes(13, 16);
  t.columns[8] = Byte(8);
  t.columns[9] = Word(47);
  t.columns[10] = CountedBytes(30, 16);
  t.columns[11] = Byte(51, kGauge, k255);
  t.columns[12] = Text(52, 12);
  return t;
}

constexpr ColumnTable PhyDrvColumns() {
  // The last fields follow one another: twelve text bytes from 175, a 16-bit value at 187, a byte
  // at 189 and the index word at 190 to 193. No column reads the two bytes left in the 196-byte
  // record.
  ColumnTable t = Columns(kScsiPhyDrvTable, 44, 196, 39, {1, 2, 3});
  t.columns[1] = Word(190);
  t.columns[2] = Byte(132);
  t.columns[3] = Byte(2);
  t.columns[4] = Text(3, 17);
  t.columns[5] = Text(20, 5);
  t.columns[6] = Text(25, 9);
  t.columns[7] = Word(34);
  t.columns[8] = Byte(38);
  t.columns[9] = Byte(39);
  // Counters 10 to 24 (21 an INTEGER); 11 to 14 stand at 48, 44, 56 and 52.
  constexpr UINT kWords10To24[] = {40, 48, 44, 56, 52, 60, 64, 68, 72, 76, 80, 84, 88, 92, 96};
  // Subtracting 10 turns the column number into a position in the list: column 11 takes entry 1,
  // offset 48, and column 21 takes entry 11, offset 84. The list must keep its order, since
  // sorting it would swap columns 11 with 12 and 13 with 14.
  for (UINT c = 10; c <= 24; ++c)
    t.columns[c] = Word(kWords10To24[c - 10], c == 21 ? ASN_INTEGER : kCounter);
  t.columns[25] = Word(100);
  t.columns[26] = Byte(104);
  t.columns[27] = Byte(105, kGauge, k255);
  t.columns[28] = Byte(106, kGauge, k255);
  t.columns[29] = Byte(107);
  t.columns[30] = Text(133, 42);
  // Answers all ones, -1 as an INTEGER, without looking at the record.
  t.columns[31] = column::Constant(0xFFFFFFFFu);
  t.columns[32] = Byte(122);
  t.columns[33] = Word(123);
  t.columns[34] = Byte(127);
  t.columns[35] = Byte(121);
  t.columns[36] = Byte(131);
  t.columns[37] = Text(175, 12);
  // A 16-bit field is widened without its sign, so 0xBEEF is answered as 0xBEEF and not as a
  // negative number.
  t.columns[38] = Half(187);
  t.columns[39] = Byte(189);
  return t;
}

constexpr ColumnTable DeviceColumns() {
  // The three index parts are the word at 71 and the bytes at 69 and 2. The three texts run
  // without a gap from 5 to 35, and the counters begin at 36.
  ColumnTable t = Columns(kScsiDeviceTable, 42, 84, 18, {1, 2, 3});
  t.columns[1] = Word(71);
  t.columns[2] = Byte(69);
  t.columns[3] = Byte(2);
  t.columns[4] = Byte(3);
  t.columns[5] = Text(5, 17);
  t.columns[6] = Text(22, 5);
  t.columns[7] = Text(27, 9);
  for (UINT c = 8; c <= 11; ++c)
    t.columns[c] = Word(4 * c + 4, kCounter);  // 36 to 48
  t.columns[12] = Word(52);
  t.columns[13] = Byte(4);
  t.columns[14] = Word(56);
  t.columns[15] = Word(60);
  t.columns[16] = Word(64);
  t.columns[17] = Byte(68);
  t.columns[18] = Byte(70);
  return t;
}

// The CD and tape tables: a four-part index, a word then three bytes.
constexpr ColumnTable RemovableColumns(UINT descriptor, DWORD key_index, UINT record_size,
                                       UINT highest_column, UINT index_word, UINT index_byte) {
  // The index word and its first byte lie at different offsets in the five tables built on this,
  // so callers pass them in; the other two parts are at bytes 2 and 3 in all five. Callers fill in
  // columns from 5 upwards, because assigning 1 to 4 again would break the index.
  ColumnTable t = Columns(descriptor, key_index, record_size, highest_column, {1, 2, 3, 4});
  t.columns[1] = Word(index_word);
  t.columns[2] = Byte(index_byte);
  t.columns[3] = Byte(2);
  t.columns[4] = Byte(3);
  return t;
}

constexpr ColumnTable CdDriveColumns() {
  // The texts are stored in the order 6, 5, 7: bytes 4 to 12, 13 to 29 and 30 to 38. The index
  // word then fills 39 to 42 and ends the 43-byte record.
  ColumnTable t = RemovableColumns(kScsiCdDriveTable, 120, 43, 7, 39, 1);
  t.columns[5] = Text(13, 17);
  t.columns[6] = Text(4, 9);
  t.columns[7] = Text(30, 9);
  return t;
}

constexpr ColumnTable CdLibraryColumns() {
  ColumnTable t = RemovableColumns(kScsiCdLibraryTable, 121, 130, 12, 125, 1);
  t.columns[5] = Byte(4);
  t.columns[6] = Byte(5);
  t.columns[7] = Text(15, 17);
  t.columns[8] = Text(6, 9);
  t.columns[9] = Text(32, 50);
  // Count byte 92 and its 32 data bytes end at 124, right before the index word at 125. A stored
  // count of 33 is cut to 32 and so does not take in that word's low byte.
  t.columns[10] = CountedBytes(92, 32);
  t.columns[11] = Text(82, 9);
  t.columns[12] = Byte(91);
  return t;
}

constexpr ColumnTable PhyTapeColumns() {
  ColumnTable t = RemovableColumns(kScsiPhyTapeTable, 79, 391, 21, 386, 60);
  t.columns[5] = Byte(4);
  t.columns[6] = Byte(5);
  t.columns[7] = Byte(6);
  t.columns[8] = Text(7, 50);
  t.columns[9] = Byte(57);
  t.columns[10] = Byte(58);
  t.columns[11] = Byte(59);
  t.columns[12] = Text(61, 128);
  t.columns[13] = Word(194);
  t.columns[14] = Text(189, 5);
  t.columns[15] = Byte(198);
  // Columns 16 and 17 cross over: 16 reads byte 200 and 17 reads byte 199. Putting the offsets in
  // ascending order would swap the two answers.
  t.columns[16] = Byte(200);
  t.columns[17] = Byte(199);
  t.columns[18] = Byte(201);
  t.columns[19] = Text(203, 128);
  t.columns[20] = Text(331, 5);
  t.columns[21] = Text(336, 50);
  return t;
}

constexpr ColumnTable TapeCountersColumns() {
  // The five counters fill bytes 4 to 23, between the two index bytes at 2 and 3 and the index
  // byte at 24. The index word at 25 closes the 29-byte record.
  ColumnTable t = RemovableColumns(kScsiTapeCountersTable, 80, 29, 9, 25, 24);
  for (UINT c = 5; c <= 9; ++c)
    t.columns[c] = Word(4 * (c - 4), kCounter);  // 4 to 20
  return t;
}

// Column 18's count is a word; its bytes run to the end of the record.
constexpr ColumnTable LibraryColumns() {
  ColumnTable t = RemovableColumns(kScsiLibraryTable, 92, 1200, 18, 631, 226);
  t.columns[5] = Byte(4);
  t.columns[6] = Byte(5);
  t.columns[7] = Byte(6);
  t.columns[8] = Word(7, kCounter);
  t.columns[9] = Word(11, kCounter);
  t.columns[10] = Text(15, 161);
  t.columns[11] = Text(176, 50);
  t.columns[12] = column::EmptyOctets();
  t.columns[13] = Byte(227);
  t.columns[14] = Byte(617);
  t.columns[15] = Byte(618);
  t.columns[16] = Byte(619);
  t.columns[17] = Text(621, 10);
  // The count takes 635 to 638 and the data 639 to 1199, so 4 + 561 bytes exactly reach the record
  // size of 1200. Changing the size, the offset or the room means changing the others to match.
  t.columns[18] = column::Counted(635, 4, 1, 561);
  return t;
}

// The SAS tables: the collector's records, and the tape drives' layout, which nothing writes.
constexpr ColumnTable SasHbaColumns() {
  namespace r = sas_hba_record;
  // Offsets and sizes come from the shared record header instead of literals, so a layout change
  // there reaches this table with the next build. The index is the single word of column 1.
  ColumnTable t = Columns(kSasHbaTable, 151, r::kSize, 10, {1});
  t.columns[1] = Word(r::kNumber);
  t.columns[2] = Text(r::kText2, r::kText2Size);
  t.columns[3] = Byte(r::kColumn3);
  t.columns[4] = Byte(r::kColumn4);
  t.columns[5] = Byte(r::kColumn5);
  t.columns[6] = Byte(r::kColumn6);
  t.columns[7] = Text(r::kText7, r::kText7Size);
  t.columns[8] = Text(r::kText8, r::kText8Size);
  t.columns[9] = Text(r::kText9, r::kText9Size);
  t.columns[10] = Text(r::kText10, r::kText10Size);
  return t;
}

constexpr ColumnTable SasPhyDrvColumns() {
  namespace r = sas_phy_drv_record;
  // A row is identified by adapter and then drive, both words, in the same way as the logical and
  // tape drive tables.
  ColumnTable t = Columns(kSasPhyDrvTable, 153, r::kSize, 31, {1, 2});
  t.columns[1] = Word(r::kAdapter);
  t.columns[2] = Word(r::kDrive);
  t.columns[3] = Text(r::kText3, r::kText3Size);
  t.columns[4] = Text(r::kText4, r::kText4Size);
  t.columns[5] = Byte(r::kColumn5);
  t.columns[6] = Byte(r::kColumn6);
  t.columns[7] = Text(r::kText7, r::kText7Size);
  t.columns[8] = Word(r::kColumn8);
  t.columns[9] = Word(r::kColumn9, kCounter);
  t.columns[10] = Text(r::kText10, r::kText10Size);
  t.columns[11] = Byte(r::kColumn11);
  t.columns[12] = Byte(r::kColumn12);
  t.columns[13] = Text(r::kText13, r::kText13Size);
  t.columns[14] = Byte(r::kColumn14);
  t.columns[15] = Byte(r::kColumn15);
  t.columns[16] = Byte(r::kColumn16);
  t.columns[17] = Text(r::kText17, r::kText17Size);
  t.columns[18] = Byte(r::kColumn18);
  t.columns[19] = Byte(r::kColumn19);
  t.columns[20] = Word(r::kColumn20, kCounter);
  t.columns[21] = Word(r::kColumn21, kGauge);
  t.columns[22] = Word(r::kColumn22, kCounter);
  t.columns[23] = Byte(r::kColumn23);
  t.columns[24] = Byte(r::kColumn24);
  t.columns[25] = Byte(r::kColumn25);
  t.columns[26] = Word(r::kColumn26);
  t.columns[27] = Word(r::kColumn27);
  t.columns[28] = Text(r::kText28, r::kText28Size);
  t.columns[29] = Text(r::kText29, r::kText29Size);
  t.columns[30] = Text(r::kText30, r::kText30Size);
  t.columns[31] = Text(r::kText31, r::kText31Size);
  return t;
}

// The two member lists answer their words as the record holds them, at most 16 each.
constexpr ColumnTable SasLogDrvColumns() {
  namespace r = sas_log_drv_record;
  ColumnTable t = Columns(kSasLogDrvTable, 152, r::kSize, 12, {1, 2});
  t.columns[1] = Word(r::kAdapter);
  t.columns[2] = Word(r::kDrive);
  t.columns[3] = Byte(r::kColumn3);
  t.columns[4] = Byte(r::kColumn4);
  t.columns[5] = Byte(r::kColumn5);
  t.columns[6] = Word(r::kColumn6);
  t.columns[7] = Word(r::kColumn7);
  t.columns[8] = Word(r::kColumn8);
  // The stored count is in elements of four bytes, not in bytes: a count of 2 answers 8 bytes. The
  // cut has to hold even where the multiplication would wrap; 0x40000001 times four is 4 in 32
  // bits, yet the full list of 64 bytes is answered.
  t.columns[9] = column::Counted(r::kList9, 4, 4, r::kListRoom);
  t.columns[10] = column::Counted(r::kList10, 4, 4, r::kListRoom);
  t.columns[11] = Text(r::kText11, r::kText11Size);
  // Unlike the byte gauges of the parallel-SCSI tables, this one is not given k255.
  t.columns[12] = Byte(r::kColumn12, kGauge);
  return t;
}

constexpr ColumnTable SasTapeDrvColumns() {
  // The five texts run without a gap from 140 to 447 and end the 448-byte record. Before them, the
  // columns read only the words at 0 and 4 and the bytes at 8 and 11.
  ColumnTable t = Columns(kSasTapeDrvTable, 154, 448, 9, {1, 2});
  t.columns[1] = Word(0);
  t.columns[2] = Word(4);
  t.columns[3] = Text(140, 81);
  t.columns[4] = Text(221, 129);
  t.columns[5] = Byte(11);
  t.columns[6] = Byte(8);
  t.columns[7] = Text(350, 9);
  t.columns[8] = Text(359, 65);
  t.columns[9] = Text(424, 24);
  return t;
}

// Each table is a named compile-time object, because the check below and the Served template
// arguments both need constants.
constexpr ColumnTable kController = ControllerColumns();
constexpr ColumnTable kLogDrv = LogDrvColumns();
constexpr ColumnTable kPhyDrv = PhyDrvColumns();
constexpr ColumnTable kDevice = DeviceColumns();
constexpr ColumnTable kCdDrive = CdDriveColumns();
constexpr ColumnTable kCdLibrary = CdLibraryColumns();
constexpr ColumnTable kPhyTape = PhyTapeColumns();
constexpr ColumnTable kTapeCounters = TapeCountersColumns();
constexpr ColumnTable kLibrary = LibraryColumns();
constexpr ColumnTable kSasHba = SasHbaColumns();
constexpr ColumnTable kSasPhyDrv = SasPhyDrvColumns();
constexpr ColumnTable kSasLogDrv = SasLogDrvColumns();
constexpr ColumnTable kSasTapeDrv = SasTapeDrvColumns();
// A layout that the check rejects stops the build. The list is written by hand, so a new table
// must be added here as well as to kServed and kTables.
static_assert(column::IsSound(kController) && column::IsSound(kLogDrv) && column::IsSound(kPhyDrv) &&
              column::IsSound(kDevice) && column::IsSound(kCdDrive) && column::IsSound(kCdLibrary) &&
              column::IsSound(kPhyTape) && column::IsSound(kTapeCounters) && column::IsSound(kLibrary) &&
              column::IsSound(kSasHba) && column::IsSound(kSasPhyDrv) && column::IsSound(kSasLogDrv) &&
              column::IsSound(kSasTapeDrv));

// The order matters: kTables refers to these entries by position. An entry inserted in the middle
// would shift the later ones and pair them with the wrong cache mode; entries 4 and 5 must stay
// the two CD tables.
constexpr ServedColumnTable kServed[] = {
    Served<kController>("Controller"), Served<kLogDrv>("LogDrv"),
    Served<kPhyDrv>("PhyDrv"),         Served<kDevice>("Device"),
    Served<kCdDrive>("CdDrive"),       Served<kCdLibrary>("CdLibrary"),
    Served<kPhyTape>("PhyTape"),       Served<kTapeCounters>("TapeCounters"),
    Served<kLibrary>("Library"),       Served<kSasHba>("SasHBA"),
    Served<kSasPhyDrv>("SASPhyDrv"),   Served<kSasLogDrv>("SasLogDrv"),
    Served<kSasTapeDrv>("SASTapeDrv"),
};

// Cache mode 1 but for the two CD tables.
constexpr StorageTableDef kTables[] = {
    {&kServed[0], 1},  {&kServed[1], 1},  {&kServed[2], 1},  {&kServed[3], 1}, {&kServed[4], 0},
    {&kServed[5], 0},  {&kServed[6], 1},  {&kServed[7], 1},  {&kServed[8], 1}, {&kServed[9], 1},
    {&kServed[10], 1}, {&kServed[11], 1}, {&kServed[12], 1},
};

using node_decl::Interior;
using node_decl::Scalar;
using node_decl::Table;
// The SAS entries are marked writable although no SAS table takes a SET: a SET of one is refused.
constexpr UINT kSasAccess = kMibAccessWritable;

// Identifiers are relative to the group, and a parent comes before its children. A table entry
// names its descriptor, which links the node to the columns above. The item numbers follow no such
// order: under branch 5 they run 530, 534, 532, 536, so do not sort by them.
constexpr NodeDecl kDecls[] = {
    Interior({1}),
    Scalar({1, 1, 0}, GetMibRevision, 500),
    Scalar({1, 2, 0}, GetMibRevision, 501),
    Scalar({1, 3, 0}, GetMibStats, 502),
    Interior({2}),
    Interior({2, 1}),
    Interior({2, 1, 4}),
    Scalar({2, 1, 4, 1, 0}, GetMibStats, 503),
    Interior({2, 2}),
    Table({2, 2, 1, 1}, 506, kScsiControllerTable),
    Interior({2, 3}),
    Table({2, 3, 1, 1}, 508, kScsiLogDrvTable),
    Interior({2, 4}),
    Table({2, 4, 1, 1}, 510, kScsiPhyDrvTable),
    Interior({2, 5}),
    Table({2, 5, 1, 1}, 512, kScsiDeviceTable),
    Interior({2, 6}),
    Table({2, 6, 1, 1}, 524, kScsiCdDriveTable),
    Table({2, 6, 2, 1}, 526, kScsiCdLibraryTable),
    Interior({4}),
    Interior({4, 1}),
    Table({4, 1, 1, 1}, 518, kScsiPhyTapeTable),
    Interior({4, 2}),
    Table({4, 2, 1, 1}, 520, kScsiTapeCountersTable),
    Interior({4, 3}),
    Table({4, 3, 1, 1}, 522, kScsiLibraryTable),
    Interior({5}),
    Interior({5, 1}),
    Table({5, 1, 1, 1}, 530, kSasHbaTable, kSasAccess),
    Interior({5, 2}),
    Table({5, 2, 1, 1}, 534, kSasPhyDrvTable, kSasAccess),
    Interior({5, 3}),
    Table({5, 3, 1, 1}, 532, kSasLogDrvTable, kSasAccess),
    Interior({5, 4}),
    Table({5, 4, 1, 1}, 536, kSasTapeDrvTable, kSasAccess),
};
// A declaration out of place stops the build; SNMP get-next requests depend on ascending
// identifiers.
static_assert(node_decl::InOrder(kDecls));
// The constant sizes g_scsi_nodes, so adding or removing a declaration also means updating it.
static_assert(node_decl::NodeCount(kDecls) == kScsiNodeCount);

// The tree is built first because the tables are then installed using its nodes. The return value
// exists only to give the constant below something to be initialised with.
bool Install() {
  BuildNodeTree(kDecls, &g_scsi_nodes);
  storage_groups::InstallTables(g_scsi_nodes.nodes, kTables);
  return true;
}
// Initialising this constant runs Install at start-up without any caller. g_scsi_nodes is defined
// earlier in the same file, so it is initialised before this, and kDecls and kTables are
// compile-time constants.
const bool kInstalled = Install();

}  // namespace

// The span refers to a static array, so it stays valid for the whole run and the caller has
// nothing to free.
std::span<const StorageTableDef> ScsiTables() {
  return kTables;
}
