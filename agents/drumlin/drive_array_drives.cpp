// The drive-array drive tables: spare drives, physical drives (with the writable column 56), physical
// drive paths, and drive thresholds, whose rows pair a threshold record with the physical-drive record
// at the same position of its key.
#include "agents/drumlin/drive_array_tables.h"
#include "common/records/drive_array.h"

namespace {

// Shared by the physical table and the pairing of the threshold table, so both load their drive
// records from the same key.
constexpr DWORD kPhysicalKey = 28;

// Describes the spare drives, indexed by the word of column 1 and then the half-word of column 2.
constexpr ColumnTable SpareDrvColumns() {
  namespace r = spare_drv_info;
  ColumnTable t{kDaSpareDrvTable, 27, r::kSize, 12, {1, 2}, {}};
  t.columns[1] = Word(r::kIndex1);
  // An index part has no -1 substitute: the stored half-word is answered as it stands.
  t.columns[2] = Half(r::kIndex2);
  t.columns[3] = Byte(r::kColumn3);
  t.columns[4] = Half(r::kColumn4, ASN_INTEGER, k255);  // the half-word compared with 255
  t.columns[5] = Word(r::kColumn5, ASN_COUNTER32);
  t.columns[6] = Byte(r::kColumn6);
  // Columns 7 and 8 stand in the record in reverse: column 7 reads the byte at 11 and column 8 the
  // one at 10, so they cannot be folded into a run by column number.
  t.columns[7] = Byte(r::kColumn7, ASN_INTEGER, k255);
  t.columns[8] = Byte(r::kColumn8, ASN_INTEGER, k255);
  t.columns[9] = Byte(r::kColumn9, ASN_INTEGER, k255);
  t.columns[10] = Byte(r::kColumn10, ASN_INTEGER, k255);
  t.columns[11] = Byte(r::kColumn11, ASN_GAUGE32, k255);
  t.columns[12] = Text(r::kText12, r::kText12Size);
  return t;
}

// Describes the 80 physical-drive columns. Their numbers do not follow the record's order, so most
// slots name their offset one by one and loops serve just the groups that share width and type.
constexpr ColumnTable PhysicalColumns() {
  namespace r = phy_drv_info;
  ColumnTable t{kDaPhysicalTable, kPhysicalKey, r::kSize, 80, {1, 2}, {}};
  t.columns[1] = Word(r::kIndex1);
  t.columns[2] = Half(r::kIndex2);
  // A text that fills its field needs no terminating NUL: column 3 starts at 32 and may take 41
  // characters, ending just before column 5's byte at 73.
  t.columns[3] = Text(r::kText3, r::kText3Size);
  t.columns[4] = Text(r::kText4, r::kText4Size);
  t.columns[5] = Byte(r::kColumn5);
  t.columns[6] = Byte(r::kColumn6);
  t.columns[7] = Word(r::kColumn7);
  // Counters 8 to 21, their words out of offset order.
  constexpr std::size_t kCounters8To21[] = {
      r::kColumn8,  r::kColumn9,  r::kColumn10, r::kColumn11, r::kColumn12, r::kColumn13, r::kColumn14,
      r::kColumn15, r::kColumn16, r::kColumn17, r::kColumn18, r::kColumn19, r::kColumn20, r::kColumn21};
  // The list starts at column 8, hence c - 8: column 8 takes element 0 (offset 152) and column 9
  // takes element 1 (offset 78).
  for (UINT c = 8; c <= 21; ++c)
    t.columns[c] = Word(static_cast<UINT>(kCounters8To21[c - 8]), ASN_COUNTER32);
  t.columns[22] = Half(r::kColumn22, ASN_INTEGER, k65535);
  t.columns[23] = Byte(r::kColumn23, ASN_GAUGE32, k255);
  t.columns[24] = Byte(r::kColumn24, ASN_GAUGE32, k255);
  t.columns[25] = Byte(r::kColumn25, ASN_GAUGE32, k255);
  // The offsets are listed rather than computed because the run has a gap: column 27 is at 158 and
  // column 28 at 162, not 160.
  constexpr std::size_t kHalves26To32[] = {r::kColumn26, r::kColumn27, r::kColumn28, r::kColumn29,
                                           r::kColumn30, r::kColumn31, r::kColumn32};
  // These are 16-bit counters: 65534 is answered as itself, 65535 as -1, that is 4294967295 in a
  // COUNTER32.
  for (UINT c = 26; c <= 32; ++c)
    t.columns[c] = Half(static_cast<UINT>(kHalves26To32[c - 26]), ASN_COUNTER32, k65535);
  t.columns[33] = Word(r::kColumn33, ASN_COUNTER32);
  t.columns[34] = Word(r::kColumn34, ASN_COUNTER32);
  t.columns[35] = Byte(r::kColumn35);
  t.columns[36] = Byte(r::kColumn36);
  t.columns[37] = Byte(r::kColumn37);
  t.columns[38] = Word(r::kColumn38, ASN_COUNTER32);
  constexpr std::size_t kHalves39To43[] = {r::kColumn39, r::kColumn40, r::kColumn41, r::kColumn42,
                                           r::kColumn43};
  for (UINT c = 39; c <= 43; ++c)
    t.columns[c] = Half(static_cast<UINT>(kHalves39To43[c - 39]), ASN_COUNTER32, k65535);
  t.columns[44] = Byte(r::kColumn44);
  t.columns[45] = Word(r::kColumn45);
  t.columns[46] = Word(r::kColumn46, ASN_COUNTER32);
  t.columns[47] = Word(r::kColumn47, ASN_COUNTER32);
  t.columns[48] = Byte(r::kColumn48);
  t.columns[49] = Byte(r::kColumn49);
  t.columns[50] = Byte(r::kColumn50, ASN_INTEGER, k255);
  t.columns[51] = Text(r::kText51, r::kText51Size);
  t.columns[52] = Byte(r::kColumn52);
  t.columns[53] = Byte(r::kColumn53);
  t.columns[54] = Byte(r::kColumn54);
  t.columns[55] = Byte(r::kColumn55);
  // The column that SetDaPhysical passes as writable, through kDaPhysicalWritableColumn; the two
  // numbers must agree.
  t.columns[56] = Word(r::kColumn56, ASN_COUNTER32);
  t.columns[57] = Byte(r::kColumn57);
  t.columns[58] = Byte(r::kColumn58);
  t.columns[59] = Byte(r::kColumn59);
  t.columns[60] = Byte(r::kColumn60);
  t.columns[61] = Byte(r::kColumn61);
  // Four characters at 416, directly followed by column 65's byte at 420, so a full text is ended
  // by the field size and not by a NUL.
  t.columns[62] = Text(r::kText62, r::kText62Size);
  t.columns[63] = Byte(r::kColumn63, ASN_INTEGER, k255);
  t.columns[64] = Text(r::kText64, r::kText64Size);
  t.columns[65] = Byte(r::kColumn65);
  t.columns[66] = Byte(r::kColumn66);
  t.columns[67] = Byte(r::kColumn67);
  t.columns[68] = Byte(r::kColumn68);
  t.columns[69] = Byte(r::kColumn69);
  t.columns[70] = Word(r::kColumn70);
  t.columns[71] = Word(r::kColumn71);
  t.columns[72] = Word(r::kColumn72);
  t.columns[73] = Byte(r::kColumn73);
  t.columns[74] = Word(r::kColumn74, ASN_COUNTER32);
  t.columns[75] = Word(r::kColumn75, ASN_GAUGE32);
  t.columns[76] = Word(r::kColumn76, ASN_COUNTER32);
  t.columns[77] = Byte(r::kColumn77);
  t.columns[78] = Byte(r::kColumn78, ASN_INTEGER, k255);
  t.columns[79] = Byte(r::kColumn79, ASN_INTEGER, k255);
  t.columns[80] = Byte(r::kColumn80);
  return t;
}

// Describes the paths with a three-part index: the two index columns of the drive and then the
// byte of column 3, which tells apart several paths of one drive.
constexpr ColumnTable PhysicalPathColumns() {
  namespace r = da_physical_path;
  ColumnTable t{kDaPhysicalPathTable, 2, r::kSize, 8, {1, 2, 3}, {}};
  t.columns[1] = Word(r::kIndex1);
  // This half-word lies at the odd offset 77, after column 7's byte at 76, so the record must be
  // read by byte offset without assuming alignment.
  t.columns[2] = Half(r::kIndex2);
  t.columns[3] = Byte(r::kIndex3);
  t.columns[4] = Byte(r::kColumn4);
  t.columns[5] = Byte(r::kColumn5);
  t.columns[6] = Text(r::kText6, r::kText6Size);
  t.columns[7] = Byte(r::kColumn7);
  t.columns[8] = Text(r::kText8, r::kText8Size);
  return t;
}

// Every column INTEGER. Columns 30 to 34 come from the physical-drive record at the same position of
// its key; a threshold row past the last physical-drive record answers them -1.
constexpr ColumnTable ThresholdColumns() {
  namespace r = da_threshold;
  ColumnTable t{kDaThresholdTable, 60, r::kSize, 36, {1, 2}, {}};
  // Makes the loader need a second key: if either the threshold key (60) or this one is missing,
  // the load returns 1 and the table has no rows.
  t.paired_key_index = kPhysicalKey;
  // The size of a physical-drive record, not of a threshold record, since it belongs to the
  // records of the paired key.
  t.paired_record_size = phy_drv_info::kSize;
  t.columns[1] = Word(r::kIndex1);
  t.columns[2] = Half(r::kIndex2);
  t.columns[3] = Word(r::kColumn3);
  t.columns[4] = Word(r::kColumn4);
  t.columns[5] = Word(r::kColumn5);
  t.columns[6] = Word(r::kColumn6);
  t.columns[7] = Word(r::kColumn7);
  t.columns[8] = Word(r::kColumn8);
  t.columns[9] = Word(r::kColumn9);
  t.columns[10] = Word(r::kColumn10);
  t.columns[11] = Half(r::kColumn11, ASN_INTEGER, k65535);
  // Consecutive bytes from 99: column 14 reads 99 + 2 = 101.
  for (UINT c = 12; c <= 14; ++c)
    t.columns[c] = Byte(static_cast<UINT>(r::kBytes12To14 + (c - 12)), ASN_INTEGER, k255);
  t.columns[15] = Half(r::kColumn15, ASN_INTEGER, k65535);
  t.columns[16] = Half(r::kColumn16, ASN_INTEGER, k65535);
  // Consecutive half-words, so the step is 2 bytes: column 17 reads 54 and column 21 reads 54 + 2
  // * 4 = 62.
  for (UINT c = 17; c <= 21; ++c)
    t.columns[c] = Half(static_cast<UINT>(r::kHalves17To21 + 2 * (c - 17)), ASN_INTEGER, k65535);
  t.columns[22] = Word(r::kColumn22);
  t.columns[23] = Word(r::kColumn23);
  t.columns[24] = Word(r::kColumn24);
  for (UINT c = 25; c <= 29; ++c)
    t.columns[c] = Half(static_cast<UINT>(r::kHalves25To29 + 2 * (c - 25)), ASN_INTEGER, k65535);
  // These offsets count from the start of the physical-drive record. They are 220, 221, 223, 224
  // and 225; the skipped 222 is why a list is used instead of a run. A stored 255 is answered as
  // -1, the same answer as for a row without a drive record.
  for (UINT c = 30; c <= 34; ++c)
    t.columns[c] = column::PairedByte(static_cast<UINT>(r::kPhysicalBytes30To34[c - 30]), ASN_INTEGER, k255);
  t.columns[35] = Word(r::kColumn35);
  t.columns[36] = Word(r::kColumn36);
  return t;
}
// Compares the first of the five listed offsets with the start the physical-drive record declares
// for these bytes, so moving them there without changing the list stops the build.
static_assert(da_threshold::kPhysicalBytes30To34[0] == phy_drv_info::kThresholdBytes);

constexpr ColumnTable kSpareDrv = SpareDrvColumns();
constexpr ColumnTable kPhysical = PhysicalColumns();
constexpr ColumnTable kPhysicalPath = PhysicalPathColumns();
constexpr ColumnTable kThreshold = ThresholdColumns();
// A table that breaks the column rules fails here at compile time, before a handler can use it.
static_assert(column::IsSound(kSpareDrv) && column::IsSound(kPhysical) && column::IsSound(kPhysicalPath) &&
              column::IsSound(kThreshold));

}  // namespace

// The physical-path entry is marked writable but has no set handler: a SET of it is refused.
const ServedColumnTable kDaDriveTables[4] = {
    DaTable<kSpareDrv>("SpareDrv"),
    DaTable<kPhysical>("Physical", SetDaPhysical),
    DaTable<kPhysicalPath>("PhysicalPath"),
    DaTable<kThreshold>("Threshold"),
};

UINT SetDaPhysical(MibRowEntry* row, UINT column, SnmpVarBind* varbind) {
  // Checked first because the index numbers passed below are read out of the row's record.
  if (row == nullptr || row->row == nullptr) return SNMP_ERRORSTATUS_GENERR;
  // The drive is named by both index columns, in index order: column 1, then column 2.
  return RunDriveArraySet(kDaPhysicalSetCommand, kDaPhysicalWritableColumn, column,
                          {ColumnNumber(*row, 1), ColumnNumber(*row, 2)}, varbind);
}
