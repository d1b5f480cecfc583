// The drive-array records of the MIB store: one fixed-size REG_BINARY value per row under
// "TornelStorage\DriveArray\<table>". Packed, little-endian; bytes not named here are zero.
// The bridge service writes the controller, accelerator, logical-drive, spare-drive and physical-drive
// records ("ControllerInfo%.3X", "AccelInfo%.3X", "LogDrvInfo%.3X", "SpareDrvInfo%.3X",
// "PhyDrvInfo%.3X"); nothing writes the other twelve tables' records yet (their layouts close this
// file). A text field of N bytes holds at most N - 1 characters and a NUL; a reader never reads past
// the field.
#pragma once

#include <cstddef>

#include "common/records/record_bytes.h"
#include "platform/base/types.h"

namespace controller_info {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\DriveArray\\Controller";
inline constexpr char kPrefix[] = "ControllerInfo";

constexpr std::size_t kColumn2 = 1;  // u8, column 2
constexpr std::size_t kColumn4 = 7;  // u8, column 4
constexpr std::size_t kColumn5 = 8;  // u8, column 5
constexpr std::size_t kColumn6 = 9;  // u8, column 6
constexpr std::size_t kText7 = 14;   // text, column 7
constexpr std::size_t kText7Size = 2;
constexpr std::size_t kColumn8 = 16;     // u8, column 8; 255 is answered as -1
constexpr std::size_t kBytes9To14 = 17;  // u8 each, columns 9 to 14 (column c at c + 8)
constexpr std::size_t kText15 = 23;      // text, column 15
constexpr std::size_t kText15Size = 32;
constexpr std::size_t kBytes16To19 = 55;  // u8 each, columns 16 to 19 (column c at c + 39)
constexpr std::size_t kColumn21 = 59;     // u8, column 21; 255 is answered as -1
constexpr std::size_t kColumn22 = 64;     // u32, column 22 (writable); 0 is stored as 4294967295
constexpr std::size_t kColumn23 = 69;     // u8
constexpr std::size_t kColumn24 = 70;     // u8
constexpr std::size_t kColumn25 = 71;     // u8
constexpr std::size_t kText20 = 72;       // text, column 20
constexpr std::size_t kText20Size = 128;
constexpr std::size_t kIndex = 200;     // u32, column 1
constexpr std::size_t kColumn26 = 204;  // u8
constexpr std::size_t kColumn27 = 205;  // u8
constexpr std::size_t kText28 = 206;    // text, column 28
constexpr std::size_t kText28Size = 32;
constexpr std::size_t kText29 = 238;  // text, column 29
constexpr std::size_t kText29Size = 5;
constexpr std::size_t kText30 = 243;  // text, column 30
constexpr std::size_t kText30Size = 17;
constexpr std::size_t kText31 = 260;  // text, column 31
constexpr std::size_t kText31Size = 17;
constexpr std::size_t kColumn32 = 277;  // u32
constexpr std::size_t kColumn33 = 281;  // u32
constexpr std::size_t kText3 = 285;     // text, column 3
constexpr std::size_t kText3Size = 24;
constexpr std::size_t kBytes34To43 = 309;  // u8 each, columns 34 to 43 (column c at c + 275)
constexpr std::size_t kSize = 323;

static_assert(kText7 + kText7Size == kColumn8);
static_assert(kText15 + kText15Size == kBytes16To19);
static_assert(kText20 + kText20Size == kIndex);
static_assert(kText31 + kText31Size == kColumn32);
static_assert(kText3 + kText3Size == kBytes34To43);
static_assert(kBytes34To43 + 10 + 4 == kSize, "four zero bytes close the record");

}  // namespace controller_info

namespace accel_info {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\DriveArray\\Accelerator";
inline constexpr char kPrefix[] = "AccelInfo";

constexpr std::size_t kColumn2 = 1;   // u8, column 2
constexpr std::size_t kColumn4 = 4;   // u8
constexpr std::size_t kColumn5 = 5;   // u8
constexpr std::size_t kColumn7 = 6;   // u16, column 7; 65535 is answered as -1
constexpr std::size_t kColumn8 = 8;   // u16, column 8; 65535 is answered as -1
constexpr std::size_t kColumn6 = 10;  // u8
constexpr std::size_t kColumn9 = 11;  // u8
constexpr std::size_t kText11 = 19;   // text, column 11
constexpr std::size_t kText11Size = 32;
constexpr std::size_t kColumn12 = 51;   // u32
constexpr std::size_t kColumn3 = 55;    // u32
constexpr std::size_t kColumn10 = 59;   // u32
constexpr std::size_t kColumn13 = 64;   // u8; 255 is answered as -1
constexpr std::size_t kColumn14 = 65;   // u8; 255 is answered as -1
constexpr std::size_t kColumn16 = 67;   // u8
constexpr std::size_t kIndex = 68;      // u32, column 1
constexpr std::size_t kColumn17 = 201;  // u32
constexpr std::size_t kColumn18 = 205;  // u32
constexpr std::size_t kColumn19 = 210;  // u32
constexpr std::size_t kColumn20 = 214;  // u32
constexpr std::size_t kText15 = 232;    // text, column 15
constexpr std::size_t kText15Size = 17;
constexpr std::size_t kSize = 249;

static_assert(kText11 + kText11Size == kColumn12);
static_assert(kText15 + kText15Size == kSize);

}  // namespace accel_info

// One row of the logical-drive table tornel.3.2.3.1.1 (index: column 1, then column 2).
namespace log_drv_info {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\DriveArray\\Logical";
inline constexpr char kPrefix[] = "LogDrvInfo";
constexpr std::size_t kIndex2 = 1;    // u8, column 2: the second index part
constexpr std::size_t kColumn3 = 2;   // u8
constexpr std::size_t kColumn4 = 3;   // u8
constexpr std::size_t kColumn5 = 4;   // u32
constexpr std::size_t kColumn6 = 8;   // u32
constexpr std::size_t kColumn7 = 12;  // u8
constexpr std::size_t kColumn9 = 46;  // u32
constexpr std::size_t kText10 = 50;   // text, column 10
constexpr std::size_t kText10Size = 33;
constexpr std::size_t kColumn11 = 83;   // u8
constexpr std::size_t kColumn12 = 93;   // u8; 0 is stored as 255
constexpr std::size_t kColumn13 = 102;  // u32
// 106 to 234: zero (column 10 lives at kText10).
constexpr std::size_t kReserved106 = 106;
constexpr std::size_t kReserved106Size = 129;
constexpr std::size_t kText14 = 235;  // text, column 14: at most 11 characters
constexpr std::size_t kText14Size = 12;
constexpr std::size_t kColumn17 = 247;  // u8
constexpr std::size_t kColumn15 = 248;  // u32 (writable); 0 is stored as 4294967295
constexpr std::size_t kText8 = 252;     // text, column 8
constexpr std::size_t kText8Size = 129;
constexpr std::size_t kColumn18 = 382;  // u8
// Column 16: a u16 count k, then k two-byte units (room for 128). The bridge service leaves the count
// 0, so the column is empty.
constexpr std::size_t kCount16 = 383;
constexpr std::size_t kUnits16 = 385;
constexpr std::size_t kUnits16Room = 128;
constexpr std::size_t kColumn19 = 641;  // u8
constexpr std::size_t kIndex1 = 770;    // u32, column 1: the first index part
constexpr std::size_t kColumn20 = 774;  // u8
constexpr std::size_t kColumn21 = 775;  // u8
constexpr std::size_t kColumn22 = 776;  // u32
constexpr std::size_t kColumn23 = 780;  // u8
constexpr std::size_t kColumn24 = 781;  // u8
constexpr std::size_t kColumn25 = 782;  // u8
constexpr std::size_t kSize = 786;

static_assert(kText10 + kText10Size == kColumn11);
static_assert(kReserved106 + kReserved106Size == kText14 && kText14 + kText14Size == kColumn17);
static_assert(kText8 + kText8Size + 1 == kColumn18 && kColumn18 + 1 == kCount16);
static_assert(kUnits16 + 2 * kUnits16Room == kColumn19);
static_assert(kColumn25 + 1 + 3 == kSize, "three zero bytes close the record");

}  // namespace log_drv_info

// One row of the spare-drive table tornel.3.2.4.1.1 (index: column 1, then column 2).
namespace spare_drv_info {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\DriveArray\\SpareDrv";
inline constexpr char kPrefix[] = "SpareDrvInfo";
constexpr std::size_t kColumn3 = 2;    // u8
constexpr std::size_t kColumn5 = 4;    // u32
constexpr std::size_t kColumn6 = 8;    // u8
constexpr std::size_t kColumn8 = 10;   // u8 (column 8 before column 7)
constexpr std::size_t kColumn7 = 11;   // u8
constexpr std::size_t kColumn9 = 12;   // u8
constexpr std::size_t kColumn10 = 13;  // u8
constexpr std::size_t kColumn11 = 14;  // u8
constexpr std::size_t kIndex1 = 144;   // u32, column 1: the first index part
constexpr std::size_t kIndex2 = 148;   // u16, column 2: the second index part
constexpr std::size_t kColumn4 = 150;  // u16
constexpr std::size_t kText12 = 152;   // text, column 12
constexpr std::size_t kText12Size = 64;
constexpr std::size_t kSize = 216;

static_assert(kIndex2 + 2 == kColumn4 && kColumn4 + 2 == kText12 && kText12 + kText12Size == kSize);

}  // namespace spare_drv_info

// One row of the physical-drive table tornel.3.2.5.1.1 (index: column 1, then column 2). Integer
// columns are named by their number: kColumnN (the width in its comment).
namespace phy_drv_info {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\DriveArray\\Physical";
inline constexpr char kPrefix[] = "PhyDrvInfo";
constexpr std::size_t kText4 = 23;  // text, column 4
constexpr std::size_t kText4Size = 9;
constexpr std::size_t kText3 = 32;  // text, column 3
constexpr std::size_t kText3Size = 41;
constexpr std::size_t kColumn5 = 73;    // u8
constexpr std::size_t kColumn6 = 74;    // u8
constexpr std::size_t kColumn35 = 75;   // u8
constexpr std::size_t kColumn36 = 76;   // u8
constexpr std::size_t kColumn37 = 77;   // u8
constexpr std::size_t kColumn9 = 78;    // u32
constexpr std::size_t kColumn11 = 82;   // u32
constexpr std::size_t kColumn10 = 86;   // u32
constexpr std::size_t kColumn16 = 90;   // u32
constexpr std::size_t kColumn17 = 94;   // u32
constexpr std::size_t kColumn13 = 106;  // u32
constexpr std::size_t kColumn12 = 110;  // u32
constexpr std::size_t kColumn18 = 114;  // u32
constexpr std::size_t kColumn19 = 118;  // u32
constexpr std::size_t kColumn15 = 122;  // u32
constexpr std::size_t kColumn14 = 126;  // u32
constexpr std::size_t kColumn21 = 130;  // u32
constexpr std::size_t kColumn20 = 134;  // u32
constexpr std::size_t kColumn22 = 142;  // u16
constexpr std::size_t kColumn23 = 145;  // u8
constexpr std::size_t kColumn24 = 146;  // u8
constexpr std::size_t kColumn25 = 147;  // u8
constexpr std::size_t kColumn7 = 148;   // u32
constexpr std::size_t kColumn8 = 152;   // u32
constexpr std::size_t kColumn26 = 156;  // u16
constexpr std::size_t kColumn27 = 158;  // u16
constexpr std::size_t kColumn28 = 162;  // u16
constexpr std::size_t kColumn29 = 164;  // u16
constexpr std::size_t kColumn30 = 166;  // u16
constexpr std::size_t kColumn31 = 168;  // u16
// 170: column 32's u16, not mirrored (zero).
constexpr std::size_t kColumn32 = 170;
constexpr std::size_t kColumn33 = 172;  // u32
constexpr std::size_t kColumn34 = 176;  // u32
constexpr std::size_t kColumn47 = 180;  // u32
constexpr std::size_t kColumn46 = 184;  // u32
constexpr std::size_t kColumn38 = 188;  // u32
constexpr std::size_t kColumn49 = 205;  // u8
constexpr std::size_t kColumn39 = 206;  // u16
constexpr std::size_t kColumn40 = 208;  // u16
constexpr std::size_t kColumn41 = 210;  // u16
constexpr std::size_t kColumn42 = 212;  // u16
constexpr std::size_t kColumn43 = 214;  // u16
constexpr std::size_t kColumn45 = 216;  // u32
// 220 to 226: threshold bytes the physical table does not serve (zero as mirrored).
constexpr std::size_t kThresholdBytes = 220;
constexpr std::size_t kColumn48 = 227;  // u8
constexpr std::size_t kColumn50 = 228;  // u8
constexpr std::size_t kText51 = 229;    // text, column 51
constexpr std::size_t kText51Size = 41;
constexpr std::size_t kColumn52 = 270;  // u8
constexpr std::size_t kColumn53 = 271;  // u8
constexpr std::size_t kColumn54 = 272;  // u8
constexpr std::size_t kColumn55 = 273;  // u8
constexpr std::size_t kColumn57 = 274;  // u8
constexpr std::size_t kColumn58 = 275;  // u8
constexpr std::size_t kColumn56 = 276;  // u32 (writable); 0 is stored as 4294967295
constexpr std::size_t kIndex1 = 408;    // u32, column 1: the first index part
constexpr std::size_t kColumn59 = 412;  // u8
constexpr std::size_t kColumn60 = 413;  // u8
constexpr std::size_t kColumn61 = 414;  // u8
constexpr std::size_t kColumn63 = 415;  // u8
constexpr std::size_t kText62 = 416;    // text, column 62
constexpr std::size_t kText62Size = 4;
constexpr std::size_t kColumn65 = 420;  // u8
constexpr std::size_t kColumn66 = 421;  // u8
constexpr std::size_t kColumn67 = 422;  // u8
constexpr std::size_t kColumn68 = 423;  // u8
constexpr std::size_t kText64 = 424;    // text, column 64
constexpr std::size_t kText64Size = 64;
constexpr std::size_t kColumn69 = 488;  // u8
constexpr std::size_t kIndex2 = 489;    // u16, column 2: the second index part
constexpr std::size_t kColumn70 = 491;  // u32
constexpr std::size_t kColumn71 = 495;  // u32
constexpr std::size_t kColumn72 = 499;  // u32
constexpr std::size_t kColumn73 = 503;  // u8
constexpr std::size_t kColumn74 = 504;  // u32; 0 is stored as 4294967295
constexpr std::size_t kColumn75 = 508;  // u32; 0 is stored as 4294967295
constexpr std::size_t kColumn76 = 512;  // u32; 0 is stored as 4294967295
constexpr std::size_t kColumn78 = 518;  // u8
constexpr std::size_t kColumn79 = 519;  // u8
constexpr std::size_t kColumn77 = 520;  // u8
constexpr std::size_t kColumn80 = 521;  // u8
constexpr std::size_t kColumn44 = 523;  // u8
constexpr std::size_t kSize = 529;

static_assert(kText4 + kText4Size == kText3 && kText3 + kText3Size == kColumn5);
static_assert(kColumn20 + 4 + 4 == kColumn22 && kColumn25 + 1 == kColumn7);
static_assert(kColumn31 + 2 == kColumn32 && kColumn32 + 2 == kColumn33);
static_assert(kColumn45 + 4 == kThresholdBytes && kThresholdBytes + 7 == kColumn48);
static_assert(kText51 + kText51Size == kColumn52 && kColumn56 + 4 + 128 == kIndex1);
static_assert(kText62 + kText62Size == kColumn65 && kText64 + kText64Size == kColumn69);
static_assert(kColumn76 + 4 + 2 == kColumn78 && kColumn44 + 1 + 5 == kSize);

}  // namespace phy_drv_info

namespace da_managed_cable {

constexpr std::size_t kColumn1 = 0;  // u8, column 1: the second index part
constexpr std::size_t kColumn2 = 1;  // u32, column 2: the first index part
constexpr std::size_t kText3 = 5;    // text, column 3
constexpr std::size_t kText3Size = 3;
constexpr std::size_t kColumn4 = 8;  // u8
constexpr std::size_t kColumn5 = 9;  // u8
constexpr std::size_t kText6 = 10;   // text, column 6
constexpr std::size_t kText6Size = 3;
constexpr std::size_t kText7 = 13;  // text, column 7
constexpr std::size_t kText7Size = 17;
constexpr std::size_t kText8 = 30;  // text, column 8
constexpr std::size_t kText8Size = 17;
constexpr std::size_t kColumn9 = 47;  // u16, column 9; 65535 is answered as -1
constexpr std::size_t kSize = 56;

static_assert(kText8 + kText8Size == kColumn9);
static_assert(kColumn9 + 2 + 7 == kSize, "seven unread bytes close the record");

}  // namespace da_managed_cable

// Records of u32 words only: column c (from 1) at 4 x (c - 1).
namespace da_word_record {

using records::word_record::ColumnOffset;

}  // namespace da_word_record

namespace da_controller_perf {

// Seven u32 words: column c (1 to 7) at 4 x (c - 1); columns 1 and 2 are the index.
constexpr std::size_t kColumnCount = 7;
using da_word_record::ColumnOffset;
constexpr std::size_t kSize = 28;

static_assert(ColumnOffset(kColumnCount) + 4 == kSize);

}  // namespace da_controller_perf

// The drive-array records that nothing in the package writes yet: the bridge service creates their keys
// empty. Their layouts are the storage agent's, so that a writer added later lays them out the same.

// Logical-drive extension rows tornel.3.2.3.2.1 (attach) and 3.2.3.4.1 (available spares): four u32
// words, column c (1 to 4) at 4 x (c - 1); column 1 is the index.
namespace da_logical_attach_ext {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\DriveArray\\LogicalAttachExt";
constexpr std::size_t kColumnCount = 4;
using da_word_record::ColumnOffset;
constexpr std::size_t kSize = 16;

static_assert(ColumnOffset(kColumnCount) + 4 == kSize);

}  // namespace da_logical_attach_ext

namespace da_logical_avail_spare_ext {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\DriveArray\\LogicalAvailSpareExt";
constexpr std::size_t kColumnCount = 4;
using da_word_record::ColumnOffset;
constexpr std::size_t kSize = 16;

static_assert(ColumnOffset(kColumnCount) + 4 == kSize);

}  // namespace da_logical_avail_spare_ext

// Spare-replacement rows tornel.3.2.3.3.1: five u32 words, column c (1 to 5) at 4 x (c - 1), then four
// unread bytes; column 1 is the index.
namespace da_logical_spare_replace_ext {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\DriveArray\\LogicalSpareReplaceExt";
constexpr std::size_t kColumnCount = 5;
using da_word_record::ColumnOffset;
constexpr std::size_t kSize = 24;

static_assert(ColumnOffset(kColumnCount) + 4 + 4 == kSize);

}  // namespace da_logical_spare_replace_ext

// Cache-volume accelerator rows tornel.3.2.3.5.1 (index: column 1, then column 2). Three runs of u32
// words start at odd offsets: columns 6 to 13, 15 to 22 and 24 to 33.
namespace da_logical_cache_vol_accel {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\DriveArray\\LogicalCacheVolAccel";
constexpr std::size_t kIndex1 = 0;        // u32, column 1
constexpr std::size_t kIndex2 = 4;        // u32, column 2
constexpr std::size_t kColumn3 = 8;       // u8; columns 4 and 5 follow
constexpr std::size_t kWords6To13 = 11;   // u32 each, column c at 11 + 4 x (c - 6)
constexpr std::size_t kColumn14 = 43;     // u8; 255 is answered as -1
constexpr std::size_t kWords15To22 = 44;  // u32 each, column c at 44 + 4 x (c - 15)
constexpr std::size_t kColumn23 = 76;     // u8; 255 is answered as -1
constexpr std::size_t kWords24To33 = 77;  // u32 each, column c at 77 + 4 x (c - 24)
constexpr std::size_t kSize = 120;

constexpr std::size_t ColumnOffset(unsigned column) {
  return column <= 13   ? kWords6To13 + 4 * (column - 6u)
         : column <= 22 ? kWords15To22 + 4 * (column - 15u)
                        : kWords24To33 + 4 * (column - 24u);
}

static_assert(ColumnOffset(13) + 4 == kColumn14 && kColumn14 + 1 == kWords15To22);
static_assert(ColumnOffset(22) + 4 == kColumn23 && kColumn23 + 1 == kWords24To33);
static_assert(ColumnOffset(33) + 4 + 3 == kSize, "three unread bytes close the record");

}  // namespace da_logical_cache_vol_accel

// Logical-drive performance rows tornel.3.2.8.1.1: thirteen u32 words, column c at 4 x (c - 1), then four
// unread bytes; columns 1 to 3 are the index.
namespace da_logical_perf {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\DriveArray\\LogicalPerf";
constexpr std::size_t kColumnCount = 13;
using da_word_record::ColumnOffset;
constexpr std::size_t kSize = 56;

static_assert(ColumnOffset(kColumnCount) + 4 + 4 == kSize);

}  // namespace da_logical_perf

// Physical-drive path rows tornel.3.2.5.3.1 (index: columns 1, 2, 3).
namespace da_physical_path {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\DriveArray\\PhysicalPath";
constexpr std::size_t kIndex1 = 0;   // u32, column 1
constexpr std::size_t kIndex3 = 5;   // u8, column 3
constexpr std::size_t kColumn4 = 6;  // u8
constexpr std::size_t kColumn5 = 7;  // u8
constexpr std::size_t kText8 = 8;    // text, column 8
constexpr std::size_t kText8Size = 64;
constexpr std::size_t kText6 = 72;  // text, column 6
constexpr std::size_t kText6Size = 4;
constexpr std::size_t kColumn7 = 76;  // u8
constexpr std::size_t kIndex2 = 77;   // u16, column 2
constexpr std::size_t kSize = 80;

static_assert(kText8 + kText8Size == kText6 && kText6 + kText6Size == kColumn7);
static_assert(kIndex2 + 2 + 1 == kSize);

}  // namespace da_physical_path

// Drive threshold rows tornel.3.2.6.1.1 (index: column 1, then column 2). Columns 30 to 34 are not in
// this record: they are bytes of the physical-drive record at the same position of its key.
namespace da_threshold {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\DriveArray\\Threshold";
constexpr std::size_t kColumn4 = 2;        // u32
constexpr std::size_t kColumn5 = 6;        // u32
constexpr std::size_t kColumn6 = 10;       // u32
constexpr std::size_t kColumn7 = 22;       // u32
constexpr std::size_t kColumn8 = 26;       // u32
constexpr std::size_t kColumn10 = 30;      // u32
constexpr std::size_t kColumn9 = 34;       // u32
constexpr std::size_t kColumn11 = 42;      // u16; 65535 is answered as -1
constexpr std::size_t kColumn3 = 44;       // u32
constexpr std::size_t kColumn15 = 48;      // u16; 65535 is answered as -1
constexpr std::size_t kColumn16 = 50;      // u16; 65535 is answered as -1
constexpr std::size_t kHalves17To21 = 54;  // u16 each, column c at 54 + 2 x (c - 17); 65535 is -1
constexpr std::size_t kColumn22 = 64;      // u32
constexpr std::size_t kColumn23 = 68;      // u32
constexpr std::size_t kColumn36 = 72;      // u32
constexpr std::size_t kColumn35 = 76;      // u32
constexpr std::size_t kColumn24 = 80;      // u32
constexpr std::size_t kHalves25To29 = 88;  // u16 each, column c at 88 + 2 x (c - 25); 65535 is -1
constexpr std::size_t kBytes12To14 = 99;   // u8 each, column c at 99 + (c - 12); 255 is -1
constexpr std::size_t kIndex2 = 102;       // u16, column 2
constexpr std::size_t kIndex1 = 104;       // u32, column 1
constexpr std::size_t kSize = 108;

// Columns 30 to 34: the bytes at 220, 221, 223, 224 and 225 of the paired physical-drive record
// (255 is answered as -1).
inline constexpr std::size_t kPhysicalBytes30To34[5] = {220, 221, 223, 224, 225};

static_assert(kHalves17To21 + 2 * 5 == kColumn22 && kHalves25To29 + 2 * 5 + 1 == kBytes12To14);
static_assert(kBytes12To14 + 3 == kIndex2 && kIndex1 + 4 == kSize);

}  // namespace da_threshold

// Tape drives, tape counters and tape libraries share one index form: column 1 a u32 near the end of
// the record, columns 2 to 4 the bytes at 1, 2 and 3.
inline constexpr std::size_t kDaTapeIndexBytes = 1;

// Tape-drive rows tornel.3.2.9.1.1.
namespace da_tape_drive {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\DriveArray\\TapeDrive";
constexpr std::size_t kColumn14 = 4;  // u32
constexpr std::size_t kColumn16 = 8;  // u32
constexpr std::size_t kText5 = 12;    // text, column 5
constexpr std::size_t kText5Size = 129;
constexpr std::size_t kText6 = 141;  // text, column 6
constexpr std::size_t kText6Size = 65;
constexpr std::size_t kText7 = 206;  // text, column 7
constexpr std::size_t kText7Size = 10;
constexpr std::size_t kColumn8 = 216;     // u8
constexpr std::size_t kBytes9To12 = 218;  // u8 each, column c at 218 + (c - 9)
constexpr std::size_t kColumn13 = 223;    // u8
constexpr std::size_t kColumn15 = 225;    // u8
constexpr std::size_t kColumn18 = 226;    // u8
constexpr std::size_t kColumn17 = 227;    // u8
constexpr std::size_t kColumn19 = 228;    // u8
constexpr std::size_t kColumn20 = 229;    // u8
constexpr std::size_t kColumn21 = 231;    // u8
constexpr std::size_t kIndex1 = 360;      // u32, column 1
constexpr std::size_t kColumn22 = 364;    // u8
constexpr std::size_t kSize = 365;

static_assert(kText5 + kText5Size == kText6 && kText6 + kText6Size == kText7 &&
              kText7 + kText7Size == kColumn8);
static_assert(kColumn22 + 1 == kSize);

}  // namespace da_tape_drive

// Tape-counter rows tornel.3.2.10.1.1: five u32 counters, column c (5 to 9) at 4 x (c - 4).
namespace da_tape_counters {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\DriveArray\\TapeCounters";
constexpr std::size_t CounterOffset(unsigned column) {
  return 4 * (static_cast<std::size_t>(column) - 4);
}
constexpr std::size_t kIndex1 = 24;  // u32, column 1
constexpr std::size_t kSize = 28;

static_assert(CounterOffset(9) + 4 == kIndex1 && kIndex1 + 4 == kSize);

}  // namespace da_tape_counters

// Tape-library rows tornel.3.2.11.1.1. Column 15 is not served.
namespace da_tape_library {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\DriveArray\\TapeLibrary";
constexpr std::size_t kColumn13 = 4;   // u32
constexpr std::size_t kColumn14 = 8;   // u32
constexpr std::size_t kColumn12 = 12;  // u16
constexpr std::size_t kText5 = 14;     // text, column 5
constexpr std::size_t kText5Size = 65;
constexpr std::size_t kText6 = 79;  // text, column 6
constexpr std::size_t kText6Size = 129;
constexpr std::size_t kText7 = 208;  // text, column 7
constexpr std::size_t kText7Size = 10;
constexpr std::size_t kColumn8 = 218;   // u8
constexpr std::size_t kColumn9 = 221;   // u8
constexpr std::size_t kColumn10 = 223;  // u8
constexpr std::size_t kColumn11 = 224;  // u8
// Column 18: a u8 count k, then k entries of 7 bytes (room for 9).
constexpr std::size_t kCount18 = 225;
constexpr std::size_t kEntries18 = 226;
constexpr std::size_t kEntry18Size = 7;
constexpr std::size_t kEntries18Room = 9;
constexpr std::size_t kColumn16 = 290;  // u8, answered as a Counter32
constexpr std::size_t kColumn17 = 291;  // u8, answered as a Counter32
constexpr std::size_t kIndex1 = 424;    // u32, column 1
constexpr std::size_t kColumn19 = 428;  // u8, answered as a Counter32
constexpr std::size_t kColumn20 = 429;  // u8, answered as a Counter32
constexpr std::size_t kSize = 430;

static_assert(kText5 + kText5Size == kText6 && kText6 + kText6Size == kText7 &&
              kText7 + kText7Size == kColumn8);
static_assert(kEntries18 + kEntry18Size * kEntries18Room + 1 == kColumn16);
static_assert(kColumn20 + 1 == kSize);

}  // namespace da_tape_library
