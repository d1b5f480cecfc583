/*
 * Describes, as constant data, how five drive-array tables become fixed-size records, and offers
 * one function to run each. A field list pairs a place in the record with a column number, a width
 * and sometimes a conversion; a TableMirror joins that list to the store key, the row name prefix,
 * the table's entry identifier, the number of index parts and the record size. The functions only
 * hand their descriptor to RunTableMirror, so a change in layout is made in the lists and not in
 * code. No state is kept between calls.
 */
#include "ksb/mirror/drive_array_mirrors.h"

#include "common/records/drive_array.h"
#include "ksb/mirror/record_fields.h"

namespace {

// For 32-bit columns in which a reported 0 is stored as 0xFFFFFFFF. A 5 stays 5, and an absent
// cell or one that holds a text is not converted and stays 0, so readers can tell a reported zero
// from a missing one.
constexpr auto kAllOnes = IntegerConversion::kZeroAsAllOnes;

namespace ctl = controller_info;
// Covers columns 1 to 43, each once, though not in column order: 20 comes after 25, and 3 after
// 33. Look for a column by the number in its entry, never by its position. The byte ranges run in
// step with their columns, so column 12 is at kBytes9To14 + 3 and column 43 at kBytes34To43 + 9.
// Only column 22 is converted.
constexpr RecordField kControllerFields[] = {
    U8Column(ctl::kColumn2, 2),
    U8Column(ctl::kColumn4, 4),
    U8Column(ctl::kColumn5, 5),
    U8Column(ctl::kColumn6, 6),
    TextColumn(ctl::kText7, ctl::kText7Size, 7),
    U8Column(ctl::kColumn8, 8),
    U8Column(ctl::kBytes9To14 + 0, 9),
    U8Column(ctl::kBytes9To14 + 1, 10),
    U8Column(ctl::kBytes9To14 + 2, 11),
    U8Column(ctl::kBytes9To14 + 3, 12),
    U8Column(ctl::kBytes9To14 + 4, 13),
    U8Column(ctl::kBytes9To14 + 5, 14),
    TextColumn(ctl::kText15, ctl::kText15Size, 15),
    U8Column(ctl::kBytes16To19 + 0, 16),
    U8Column(ctl::kBytes16To19 + 1, 17),
    U8Column(ctl::kBytes16To19 + 2, 18),
    U8Column(ctl::kBytes16To19 + 3, 19),
    U8Column(ctl::kColumn21, 21),
    U32Column(ctl::kColumn22, 22, kAllOnes),
    U8Column(ctl::kColumn23, 23),
    U8Column(ctl::kColumn24, 24),
    U8Column(ctl::kColumn25, 25),
    TextColumn(ctl::kText20, ctl::kText20Size, 20),
    U32Column(ctl::kIndex, 1),
    U8Column(ctl::kColumn26, 26),
    U8Column(ctl::kColumn27, 27),
    TextColumn(ctl::kText28, ctl::kText28Size, 28),
    TextColumn(ctl::kText29, ctl::kText29Size, 29),
    TextColumn(ctl::kText30, ctl::kText30Size, 30),
    TextColumn(ctl::kText31, ctl::kText31Size, 31),
    U32Column(ctl::kColumn32, 32),
    U32Column(ctl::kColumn33, 33),
    TextColumn(ctl::kText3, ctl::kText3Size, 3),
    U8Column(ctl::kBytes34To43 + 0, 34),
    U8Column(ctl::kBytes34To43 + 1, 35),
    U8Column(ctl::kBytes34To43 + 2, 36),
    U8Column(ctl::kBytes34To43 + 3, 37),
    U8Column(ctl::kBytes34To43 + 4, 38),
    U8Column(ctl::kBytes34To43 + 5, 39),
    U8Column(ctl::kBytes34To43 + 6, 40),
    U8Column(ctl::kBytes34To43 + 7, 41),
    U8Column(ctl::kBytes34To43 + 8, 42),
    U8Column(ctl::kBytes34To43 + 9, 43),
};
// The 1 after the entry identifier is the number of index parts: a controller row is named by one
// number. With a wrong count, the part of a cell's name that identifies its row would be misread.
constexpr TableMirror kController = {ctl::kSubKey, ctl::kPrefix,     kTornel<3, 2, 2, 1, 1>, 1,
                                     ctl::kSize,   kControllerFields};

namespace acc = accel_info;
// Covers columns 1 to 20, each once and without conversions. Columns 7 and 8 have 16-bit fields,
// which keep the low half of a larger number: 70000 would be stored as 4464. The width chosen here
// must match the space that the record gives the field.
constexpr RecordField kAcceleratorFields[] = {
    U8Column(acc::kColumn2, 2),    U8Column(acc::kColumn4, 4),
    U8Column(acc::kColumn5, 5),    U16Column(acc::kColumn7, 7),
    U16Column(acc::kColumn8, 8),   U8Column(acc::kColumn6, 6),
    U8Column(acc::kColumn9, 9),    TextColumn(acc::kText11, acc::kText11Size, 11),
    U32Column(acc::kColumn12, 12), U32Column(acc::kColumn3, 3),
    U32Column(acc::kColumn10, 10), U8Column(acc::kColumn13, 13),
    U8Column(acc::kColumn14, 14),  U8Column(acc::kColumn16, 16),
    U32Column(acc::kIndex, 1),     U32Column(acc::kColumn17, 17),
    U32Column(acc::kColumn18, 18), U32Column(acc::kColumn19, 19),
    U32Column(acc::kColumn20, 20), TextColumn(acc::kText15, acc::kText15Size, 15),
};
// One index part, as for the controllers; the two tables differ in the last but one number of
// their entry identifiers.
constexpr TableMirror kAccelerator = {acc::kSubKey, acc::kPrefix,      kTornel<3, 2, 2, 2, 1>, 1,
                                      acc::kSize,   kAcceleratorFields};

// Column 16 is not mirrored: its count stays 0.
namespace logical = log_drv_info;
// The second index has an 8-bit field here, while the spare and physical drive records give it 16
// bits, so entries cannot be copied between these lists unchanged. Two columns turn a reported 0
// into a marker of their own width: column 12 stores 255 in its byte, and column 15 stores
// 0xFFFFFFFF. A 3 in column 12 stays 3.
constexpr RecordField kLogicalFields[] = {
    U8Column(logical::kIndex2, 2),
    U8Column(logical::kColumn3, 3),
    U8Column(logical::kColumn4, 4),
    U32Column(logical::kColumn5, 5),
    U32Column(logical::kColumn6, 6),
    U8Column(logical::kColumn7, 7),
    U32Column(logical::kColumn9, 9),
    TextColumn(logical::kText10, logical::kText10Size, 10),
    U8Column(logical::kColumn11, 11),
    U8Column(logical::kColumn12, 12, IntegerConversion::kZeroAs255),
    U32Column(logical::kColumn13, 13),
    TextColumn(logical::kText14, logical::kText14Size, 14),
    U8Column(logical::kColumn17, 17),
    U32Column(logical::kColumn15, 15, kAllOnes),
    TextColumn(logical::kText8, logical::kText8Size, 8),
    U8Column(logical::kColumn18, 18),
    U8Column(logical::kColumn19, 19),
    U32Column(logical::kIndex1, 1),
    U8Column(logical::kColumn20, 20),
    U8Column(logical::kColumn21, 21),
    U32Column(logical::kColumn22, 22),
    U8Column(logical::kColumn23, 23),
    U8Column(logical::kColumn24, 24),
    U8Column(logical::kColumn25, 25),
};
// Rows carry two index parts. The stored name does not repeat them: the only row of a table, with
// index 1.4, is stored as LogDrvInfo000.
constexpr TableMirror kLogical = {logical::kSubKey, logical::kPrefix, kTornel<3, 2, 3, 1, 1>, 2,
                                  logical::kSize,   kLogicalFields};

namespace spare = spare_drv_info;
// Covers columns 1 to 12, each once. Column 8 is listed before column 7 because their bytes lie
// that way round in the record, at offsets 10 and 11; putting them in numeric order by swapping
// the offsets would exchange the two values for readers.
constexpr RecordField kSpareFields[] = {
    U8Column(spare::kColumn3, 3),   U32Column(spare::kColumn5, 5),
    U8Column(spare::kColumn6, 6),   U8Column(spare::kColumn8, 8),
    U8Column(spare::kColumn7, 7),   U8Column(spare::kColumn9, 9),
    U8Column(spare::kColumn10, 10), U8Column(spare::kColumn11, 11),
    U32Column(spare::kIndex1, 1),   U16Column(spare::kIndex2, 2),
    U16Column(spare::kColumn4, 4),  TextColumn(spare::kText12, spare::kText12Size, 12),
};
// Two index parts, stored in the record as well through columns 1 and 2.
constexpr TableMirror kSpare = {spare::kSubKey, spare::kPrefix, kTornel<3, 2, 4, 1, 1>, 2,
                                spare::kSize,   kSpareFields};

// Column 32 is not mirrored.
namespace phy = phy_drv_info;
// Columns 1 to 80 except the one named above. Neighbouring numbers are often stored in reverse,
// such as 11 before 10, 13 before 12 and 47 before 46, and column 44 comes last, at offset 523.
// Columns 56, 74, 75 and 76 store a reported 0 as all ones; the other numbers are stored as they
// come, cut to the width of their field.
constexpr RecordField kPhysicalFields[] = {
    TextColumn(phy::kText4, phy::kText4Size, 4),
    TextColumn(phy::kText3, phy::kText3Size, 3),
    U8Column(phy::kColumn5, 5),
    U8Column(phy::kColumn6, 6),
    U8Column(phy::kColumn35, 35),
    U8Column(phy::kColumn36, 36),
    U8Column(phy::kColumn37, 37),
    U32Column(phy::kColumn9, 9),
    U32Column(phy::kColumn11, 11),
    U32Column(phy::kColumn10, 10),
    U32Column(phy::kColumn16, 16),
    U32Column(phy::kColumn17, 17),
    U32Column(phy::kColumn13, 13),
    U32Column(phy::kColumn12, 12),
    U32Column(phy::kColumn18, 18),
    U32Column(phy::kColumn19, 19),
    U32Column(phy::kColumn15, 15),
    U32Column(phy::kColumn14, 14),
    U32Column(phy::kColumn21, 21),
    U32Column(phy::kColumn20, 20),
    U16Column(phy::kColumn22, 22),
    U8Column(phy::kColumn23, 23),
    U8Column(phy::kColumn24, 24),
    U8Column(phy::kColumn25, 25),
    U32Column(phy::kColumn7, 7),
    U32Column(phy::kColumn8, 8),
    U16Column(phy::kColumn26, 26),
    U16Column(phy::kColumn27, 27),
    U16Column(phy::kColumn28, 28),
    U16Column(phy::kColumn29, 29),
    U16Column(phy::kColumn30, 30),
    U16Column(phy::kColumn31, 31),
    U32Column(phy::kColumn33, 33),
    U32Column(phy::kColumn34, 34),
    U32Column(phy::kColumn47, 47),
    U32Column(phy::kColumn46, 46),
    U32Column(phy::kColumn38, 38),
    U8Column(phy::kColumn49, 49),
    U16Column(phy::kColumn39, 39),
    U16Column(phy::kColumn40, 40),
    U16Column(phy::kColumn41, 41),
    U16Column(phy::kColumn42, 42),
    U16Column(phy::kColumn43, 43),
    U32Column(phy::kColumn45, 45),
    U8Column(phy::kColumn48, 48),
    U8Column(phy::kColumn50, 50),
    TextColumn(phy::kText51, phy::kText51Size, 51),
    U8Column(phy::kColumn52, 52),
    U8Column(phy::kColumn53, 53),
    U8Column(phy::kColumn54, 54),
    U8Column(phy::kColumn55, 55),
    U8Column(phy::kColumn57, 57),
    U8Column(phy::kColumn58, 58),
    U32Column(phy::kColumn56, 56, kAllOnes),
    U32Column(phy::kIndex1, 1),
    U8Column(phy::kColumn59, 59),
    U8Column(phy::kColumn60, 60),
    U8Column(phy::kColumn61, 61),
    U8Column(phy::kColumn63, 63),
    TextColumn(phy::kText62, phy::kText62Size, 62),
    U8Column(phy::kColumn65, 65),
    U8Column(phy::kColumn66, 66),
    U8Column(phy::kColumn67, 67),
    U8Column(phy::kColumn68, 68),
    TextColumn(phy::kText64, phy::kText64Size, 64),
    U8Column(phy::kColumn69, 69),
    U16Column(phy::kIndex2, 2),
    U32Column(phy::kColumn70, 70),
    U32Column(phy::kColumn71, 71),
    U32Column(phy::kColumn72, 72),
    U8Column(phy::kColumn73, 73),
    U32Column(phy::kColumn74, 74, kAllOnes),
    U32Column(phy::kColumn75, 75, kAllOnes),
    U32Column(phy::kColumn76, 76, kAllOnes),
    U8Column(phy::kColumn78, 78),
    U8Column(phy::kColumn79, 79),
    U8Column(phy::kColumn77, 77),
    U8Column(phy::kColumn80, 80),
    U8Column(phy::kColumn44, 44),
};
// Two index parts, so a drive is told apart by both numbers and not by the first alone.
constexpr TableMirror kPhysical = {phy::kSubKey, phy::kPrefix,   kTornel<3, 2, 5, 1, 1>, 2,
                                   phy::kSize,   kPhysicalFields};

// The counts stop the build when an entry is lost or added by mistake: 43 and 20 are the full
// column ranges of these tables. They do not notice a swapped offset or a repeated column that
// replaces another.
static_assert(std::size(kControllerFields) == 43 && std::size(kAcceleratorFields) == 20);
// 24 is columns 1 to 25 without column 16; the spare list has all twelve.
static_assert(std::size(kLogicalFields) == 24 && std::size(kSpareFields) == 12);
// 79 is columns 1 to 80 without column 32. Mirroring a further column means raising the count
// together with the list.
static_assert(std::size(kPhysicalFields) == 79);

}  // namespace

// The status is passed on unchanged, so the caller has to check it; nothing is retried here.
DWORD MirrorDaControllerTable(AgentxRequester& requester) {
  return RunTableMirror(requester, kController);
}

DWORD MirrorDaAcceleratorTable(AgentxRequester& requester) {
  return RunTableMirror(requester, kAccelerator);
}

DWORD MirrorDaLogicalDriveTable(AgentxRequester& requester) {
  return RunTableMirror(requester, kLogical);
}

DWORD MirrorDaSpareDriveTable(AgentxRequester& requester) {
  return RunTableMirror(requester, kSpare);
}

DWORD MirrorDaPhysicalDriveTable(AgentxRequester& requester) {
  return RunTableMirror(requester, kPhysical);
}
