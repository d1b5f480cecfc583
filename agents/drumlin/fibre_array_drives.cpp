// The fibre-array drive tables: logical drives (with the writable column 14), spare drives, physical
// drives (with the writable column 48), and drive thresholds, whose rows pair a threshold record with
// the physical-drive record at the same position of its key. Nothing in the package writes these
// keys; their layouts are the agent's.
#include "agents/drumlin/fibre_array_tables.h"
#include "common/records/fca_records.h"

namespace fibre_array {
namespace {

constexpr DWORD kPhysicalKey = 109;

constexpr ColumnTable LogicalColumns() {
  namespace r = fca_logical_record;
  ColumnTable t = Columns(kFcaLogicalTable, 107, r::kSize, 20, {1, 2});
  t.columns[1] = Half(r::kIndex1);
  t.columns[2] = Half(r::kIndex2);
  t.columns[3] = Byte(3);
  t.columns[4] = Byte(88);
  t.columns[5] = Word(8);
  t.columns[6] = Byte(5, kGauge, k255);
  t.columns[7] = Byte(6);
  t.columns[8] = column::Counted(r::kCounted8, 1, 1, r::kCountedRoom);
  t.columns[9] = Word(12);
  t.columns[10] = column::Counted(r::kCounted10, 1, 1, r::kCountedRoom);
  t.columns[11] = Byte(7);
  t.columns[12] = Word(92);
  t.columns[13] = Text(r::kText13, r::kText13Size);
  t.columns[14] = Word(r::kColumn14, kCounter);
  t.columns[15] = column::Counted(r::kUnits15Count, 2, 2, r::kUnits15Room);
  t.columns[16] = Byte(89, ASN_INTEGER, k255);
  // Two half-words compared with 255: 65535 is answered as it is.
  t.columns[17] = Half(r::kColumn17, ASN_INTEGER, k255);
  t.columns[18] = Half(r::kColumn18, ASN_INTEGER, k255);
  t.columns[19] = Byte(r::kColumn19, ASN_INTEGER, k255);
  t.columns[20] = Byte(r::kColumn20, ASN_INTEGER, k255);
  return t;
}

constexpr ColumnTable SpareColumns() {
  namespace r = fca_spare_record;
  ColumnTable t = Columns(kFcaSpareTable, 108, r::kSize, 9, {1, 2});
  t.columns[1] = Half(r::kIndex1);
  t.columns[2] = Byte(r::kIndex2);
  t.columns[3] = Byte(46);
  t.columns[4] = Byte(4, ASN_INTEGER, k255);
  t.columns[5] = Byte(5, kGauge, k255);
  t.columns[6] = Byte(6);
  t.columns[7] = Byte(7);
  t.columns[8] = Byte(44);
  t.columns[9] = Byte(47, ASN_INTEGER, k255);
  return t;
}

constexpr ColumnTable PhysicalColumns() {
  namespace r = fca_physical_record;
  ColumnTable t = Columns(kFcaPhysicalTable, kPhysicalKey, r::kSize, 58, {1, 2});
  t.columns[1] = Half(r::kIndex1);
  t.columns[2] = Byte(r::kIndex2);
  t.columns[3] = Text(r::kText3, r::kText3Size);
  t.columns[4] = Text(r::kText4, r::kText4Size);
  t.columns[5] = Byte(53);
  t.columns[6] = Byte(234);
  for (UINT c = 7; c <= 20; ++c)
    t.columns[c] = Word(static_cast<UINT>(r::kCounters7To20) + 4 * (c - 7), kCounter);
  t.columns[21] = Half(r::kColumn21);
  t.columns[22] = Byte(55, kGauge, k255);
  t.columns[23] = Byte(56, kGauge, k255);
  t.columns[24] = Byte(57, kGauge, k255);
  for (UINT c = 25; c <= 28; ++c)
    t.columns[c] = Half(static_cast<UINT>(r::kHalves25To28) + 2 * (c - 25), kCounter, k65535);
  t.columns[29] = Word(119, kCounter);
  t.columns[30] = Byte(58);
  t.columns[31] = Byte(59);
  t.columns[32] = Word(123, kCounter);
  for (UINT c = 33; c <= 37; ++c)
    t.columns[c] = Half(static_cast<UINT>(r::kHalves33To37) + 2 * (c - 33), kCounter, k65535);
  t.columns[38] = Word(127);
  t.columns[39] = Word(131, kCounter);
  t.columns[40] = Byte(60);
  t.columns[41] = Byte(61);
  t.columns[42] = Byte(62);
  t.columns[43] = Text(r::kText43, r::kText43Size);
  t.columns[44] = Byte(196);
  t.columns[45] = Byte(235);
  t.columns[46] = Byte(236);
  t.columns[47] = Byte(242);
  t.columns[48] = Word(r::kColumn48, kCounter);
  t.columns[49] = Byte(243);
  t.columns[50] = Byte(249);
  t.columns[51] = Byte(250);
  t.columns[52] = Byte(251);
  t.columns[53] = Text(r::kText53, r::kText53Size);
  t.columns[54] = Byte(320, ASN_INTEGER, k255);
  t.columns[55] = Text(r::kText55, r::kText55Size);
  t.columns[56] = Byte(321);
  t.columns[57] = Byte(322, ASN_INTEGER, k255);
  t.columns[58] = Byte(323);
  return t;
}

// Columns 8 to 12 come from the physical-drive record at the row's position; a threshold without one
// (its key holds fewer records) answers -1 there.
constexpr ColumnTable ThresholdColumns() {
  namespace r = fca_threshold_record;
  ColumnTable t = Columns(kFcaThresholdTable, 110, r::kSize, 12, {1, 2});
  t.paired_key_index = kPhysicalKey;
  t.paired_record_size = fca_physical_record::kSize;
  t.columns[1] = Half(r::kIndex1);
  t.columns[2] = Byte(r::kIndex2);
  t.columns[3] = Word(8);
  t.columns[4] = Half(6, ASN_INTEGER, k65535);
  t.columns[5] = Byte(3, ASN_INTEGER, k255);
  t.columns[6] = Byte(4, ASN_INTEGER, k255);
  t.columns[7] = Byte(5, ASN_INTEGER, k255);
  for (UINT c = 8; c <= 12; ++c)
    t.columns[c] = column::PairedByte(static_cast<UINT>(fca_physical_record::kThresholdBytes) + (c - 8),
                                      ASN_INTEGER, k255);
  return t;
}

constexpr ColumnTable kLogical = LogicalColumns();
constexpr ColumnTable kSpare = SpareColumns();
constexpr ColumnTable kPhysical = PhysicalColumns();
constexpr ColumnTable kThreshold = ThresholdColumns();
static_assert(column::IsSound(kLogical) && column::IsSound(kSpare) && column::IsSound(kPhysical) &&
              column::IsSound(kThreshold));

}  // namespace

const ServedColumnTable kDriveTables[4] = {
    Served<kLogical>("Logical", SetFcaLogical),
    Served<kSpare>("Spare"),
    Served<kPhysical>("Physical", SetFcaPhysical),
    Served<kThreshold>("Threshold"),
};

}  // namespace fibre_array
