// The health records of the MIB store, below "TornelServer\Health\Component": the processor's health
// group tornel.6.2 as the bridge service writes it and the server agent (and, for a few bytes, the
// host agent library) reads it. Scalar records are one value each; a table is one value per row
// ("<prefix>%.3X"). Packed, little-endian; bytes not named here are zero. A text field of N bytes
// holds at most N - 1 characters and a NUL; where the agent reads further than the writer's field
// ("read size"), the bytes behind the field are zero as written.
//
// Where the two sides lay a record out apart, the writer's layout holds and the reader's view is
// named beside it (k...Reader...): the bridge service never writes those bytes, so they read as zero.
#pragma once

#include <cstddef>

#include "common/records/record_bytes.h"
#include "platform/base/types.h"

namespace health_component {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\Health\\Component";

}  // namespace health_component

// "cpr": tornel.6.2.5, written in place on every refresh.
namespace cpr_record {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\Health\\Component\\CPR";
inline constexpr WCHAR kValueName[] = u"cpr";  // the agent matches "Cpr" without regard to case
constexpr std::size_t kByte5_1 = 0;            // u8, tornel.6.2.5.1.0
constexpr std::size_t kWord5_2 = 1;            // u32, tornel.6.2.5.2.0
constexpr std::size_t kWord5_3 = 5;            // u32, tornel.6.2.5.3.0
constexpr std::size_t kWord5_4 = 9;            // u32, tornel.6.2.5.4.0
// Bytes 13 to 17 and 25 are never written; the agent serves them all the same.
constexpr std::size_t kReaderWord5_5 = 13;   // u32, served as tornel.6.2.5.5.0
constexpr std::size_t kReaderByte5_6 = 17;   // u8, served as tornel.6.2.5.6.0
constexpr std::size_t kByte5_7 = 18;         // u8, tornel.6.2.5.7.0
constexpr std::size_t kByte5_8 = 19;         // u8, tornel.6.2.5.8.0; the agent has no node for it
constexpr std::size_t kByte5_9 = 20;         // u8, tornel.6.2.5.9.0; 255 is served as -1
constexpr std::size_t kWord5_10 = 21;        // u32, tornel.6.2.5.10.0
constexpr std::size_t kReaderByte5_16 = 25;  // u8, served as tornel.6.2.5.16.0
constexpr std::size_t kWord5_17 = 26;        // u32, tornel.6.2.5.17.0; the host agent reads its low byte
constexpr std::size_t kSize = 30;

static_assert(kWord5_4 + 4 == kReaderWord5_5 && kReaderWord5_5 + 4 == kReaderByte5_6);
static_assert(kReaderByte5_6 + 1 == kByte5_7 && kWord5_10 + 4 == kReaderByte5_16);
static_assert(kWord5_17 + 4 == kSize);

}  // namespace cpr_record

// "Status": tornel.6.2.6.1 to .5, one byte each; bytes 5 to 19 stay zero (the agent serves them as an
// empty text). The host agent reads bytes 2 and 3.
namespace thermal_status {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\Health\\Component\\Thermal";
inline constexpr WCHAR kValueName[] = u"Status";
constexpr std::size_t kBytes6_1To6_5 = 0;  // u8 each, tornel.6.2.6.n.0 at n - 1
constexpr std::size_t ByteOffset(unsigned n) {
  return kBytes6_1To6_5 + (static_cast<std::size_t>(n) - 1);
}
constexpr std::size_t kSize = 20;

static_assert(ByteOffset(5) == 4);

}  // namespace thermal_status

// "SysUtil": tornel.6.2.8.1 to .5, one u32 each at 4 x (n - 1).
namespace sys_util {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\Health\\Component\\SysUtil";
inline constexpr WCHAR kValueName[] = u"SysUtil";
using records::word_record::ColumnOffset;  // tornel.6.2.8.n.0 at ColumnOffset(n)
constexpr std::size_t kSize = 20;

static_assert(ColumnOffset(5) + 4 == kSize);

}  // namespace sys_util

// "Ftps": tornel.6.2.9.1 and .2; byte 2 stays zero. The host agent reads byte 0.
namespace ftps_record {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\Health\\Component\\Ftps";
inline constexpr WCHAR kValueName[] = u"Ftps";
constexpr std::size_t kByte9_1 = 0;  // u8, tornel.6.2.9.1.0
constexpr std::size_t kByte9_2 = 1;  // u8, tornel.6.2.9.2.0
constexpr std::size_t kSize = 3;

}  // namespace ftps_record

// "PwrMeter": tornel.6.2.15.1 to .4.
namespace pwr_meter {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\Health\\Component\\Power\\Meter";
inline constexpr WCHAR kValueName[] = u"PwrMeter";
constexpr std::size_t kByte15_1 = 0;  // u8, tornel.6.2.15.1.0
constexpr std::size_t kByte15_2 = 1;  // u8, tornel.6.2.15.2.0
constexpr std::size_t kWord15_3 = 2;  // u32, tornel.6.2.15.3.0
constexpr std::size_t kWord15_4 = 6;  // u32, tornel.6.2.15.4.0
constexpr std::size_t kSize = 10;

static_assert(kWord15_4 + 4 == kSize);

}  // namespace pwr_meter

// "LastCriticalErr": one record that three mirrors of the bridge service each read, change in their
// own u32 fields and write back (the owner is named by each field). The ranges reserved to the writer
// are never set by it: they carry over from the stored record byte for byte, and zero when the record
// is first made. The server agent reads fields of its own inside them (k...Reader...: nothing in the
// package writes those, so they read as zero). The host agent library reads the low bytes of kWord14_4
// (568) and kWord11_2 (288).
namespace last_critical_err {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\Health\\Component";
inline constexpr WCHAR kValueName[] = u"LastCriticalErr";
constexpr std::size_t kSize = 628;

// Reserved to the writer: 0-283, 292-555, 572-587, 608-611.
constexpr std::size_t kReserved0 = 0;
constexpr std::size_t kReserved0Size = 284;
constexpr std::size_t kReserved292 = 292;
constexpr std::size_t kReserved292Size = 264;
constexpr std::size_t kReserved572 = 572;
constexpr std::size_t kReserved572Size = 16;
constexpr std::size_t kReserved608 = 608;
constexpr std::size_t kReserved608Size = 4;

// The health-failures mirror's fields.
constexpr std::size_t kWord11_1 = 284;  // u32, tornel.6.2.11.1.0
constexpr std::size_t kWord11_2 = 288;  // u32, tornel.6.2.11.2.0
constexpr std::size_t kWord16_1 = 612;  // u32, tornel.6.2.16.1.0
constexpr std::size_t kWord17_1 = 616;  // u32, tornel.6.2.17.1.0
constexpr std::size_t kWord18_1 = 620;  // u32, tornel.6.2.18.1.0
// The memory critical-error mirror's fields: tornel.6.2.14.1 to .4, then .5 to .9.
constexpr std::size_t kWords14_1To14_4 = 556;  // u32 each, tornel.6.2.14.n.0 at 556 + 4 x (n - 1)
constexpr std::size_t kWords14_5To14_9 = 588;  // u32 each, tornel.6.2.14.n.0 at 588 + 4 x (n - 5)
constexpr std::size_t MemoryWordOffset(unsigned n) {
  return n <= 4 ? kWords14_1To14_4 + 4 * (static_cast<std::size_t>(n) - 1)
                : kWords14_5To14_9 + 4 * (static_cast<std::size_t>(n) - 5);
}
constexpr std::size_t kWord14_4 = MemoryWordOffset(4);
// The NVDIMM critical-error mirror's field.
constexpr std::size_t kWord22_1 = 624;  // u32, tornel.6.2.22.1.0

// The agent's fields inside the reserved ranges (its scalars tornel.6.2.x.y.0).
constexpr std::size_t kReaderWord2_1 = 0;  // u32, 6.2.2.1
constexpr std::size_t kReaderWord2_2 = 4;  // u32, 6.2.2.2
constexpr std::size_t kReaderText2_3 = 8;  // text, 6.2.2.3
constexpr std::size_t kReaderText2_3Size = 256;
constexpr std::size_t kReaderByte3_1 = 264;   // u8, 6.2.3.1
constexpr std::size_t kReaderByte3_2 = 265;   // u8, 6.2.3.2
constexpr std::size_t kReaderWord3_3 = 266;   // u32, 6.2.3.3
constexpr std::size_t kReaderByte7_1 = 270;   // u8, 6.2.7.1
constexpr std::size_t kReaderBytes7_3 = 271;  // 8 bytes, 6.2.7.3
constexpr std::size_t kReaderBytes7_3Size = 8;
constexpr std::size_t kReaderWord3_5 = 279;   // u32, 6.2.3.5; byte 283 is read by no one
constexpr std::size_t kReaderByte13_2 = 292;  // u8, 6.2.13.2
constexpr std::size_t kReaderByte13_1 = 293;  // u8, 6.2.13.1
constexpr std::size_t kReaderByte12_1 = 294;  // u8, 6.2.12.1
constexpr std::size_t kReaderText12_2 = 295;  // text, 6.2.12.2
constexpr std::size_t kReaderText12_2Size = 257;
constexpr std::size_t kReaderWord12_3 = 552;  // u32, 6.2.12.3

static_assert(kReserved0 + kReserved0Size == kWord11_1 && kWord11_2 + 4 == kReserved292);
static_assert(kReserved292 + kReserved292Size == kWords14_1To14_4);
static_assert(MemoryWordOffset(4) + 4 == kReserved572 && kReserved572 + kReserved572Size == kWords14_5To14_9);
static_assert(MemoryWordOffset(9) + 4 == kReserved608 && kReserved608 + kReserved608Size == kWord16_1);
static_assert(kWord18_1 + 4 == kWord22_1 && kWord22_1 + 4 == kSize);
static_assert(kReaderText2_3 + kReaderText2_3Size == kReaderByte3_1 && kReaderWord3_3 + 4 == kReaderByte7_1);
static_assert(kReaderBytes7_3 + kReaderBytes7_3Size == kReaderWord3_5 && kReaderWord3_5 + 4 < kWord11_1);
static_assert(kReaderText12_2 + kReaderText12_2Size == kReaderWord12_3 &&
              kReaderWord12_3 + 4 == kWords14_1To14_4);

}  // namespace last_critical_err

// "SysBoardFruStatus": the first octets of tornel.6.2.19.1.0, at most 32; zero behind them. Written
// only when the processor answered.
namespace sys_board_fru_status {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\Health\\Component\\SysBoardFru";
inline constexpr WCHAR kValueName[] = u"SysBoardFruStatus";
constexpr std::size_t kSize = 32;

}  // namespace sys_board_fru_status

// "PowerFailureSupported" and "InterlockFailureSupported": one u32 each (tornel.6.2.20.1.0 and
// tornel.6.2.21.1.0), written only when the processor answered.
namespace power_failure_supported {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\Health\\Component\\PowerFailure";
inline constexpr WCHAR kValueName[] = u"PowerFailureSupported";
constexpr std::size_t kSize = 4;

}  // namespace power_failure_supported

namespace interlock_failure_supported {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\Health\\Component\\InterlockFailure";
inline constexpr WCHAR kValueName[] = u"InterlockFailureSupported";
constexpr std::size_t kSize = 4;

}  // namespace interlock_failure_supported

// "IRC": one byte the server agent serves as tornel.6.2.10.1.0 and the host agent library tests for
// kDegraded. Nothing in the package writes it; its key is created with the tree.
namespace irc_record {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\Health\\Component\\IRC";
inline constexpr WCHAR kValueName[] = u"IRC";
constexpr std::size_t kValue = 0;  // u8
constexpr BYTE kDegraded = 4;
constexpr std::size_t kSize = 1;

}  // namespace irc_record

// One row of the power-supply table tornel.6.2.9.3.1 (index: column 1, then column 2). Columns 15
// and 17 are not stored.
namespace ps_info {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\Health\\Component\\Power\\Supply";
inline constexpr char kPrefix[] = "PSInfo";
constexpr std::size_t kIndex1 = 0;    // u8, column 1
constexpr std::size_t kIndex2 = 1;    // u8, column 2
constexpr std::size_t kColumn3 = 2;   // u8
constexpr std::size_t kColumn9 = 3;   // u8
constexpr std::size_t kColumn4 = 4;   // u32
constexpr std::size_t kColumn5 = 8;   // u32
constexpr std::size_t kColumn6 = 12;  // u32
constexpr std::size_t kColumn7 = 16;  // u32
constexpr std::size_t kColumn8 = 20;  // u32
constexpr std::size_t kText10 = 24;   // text, column 10
constexpr std::size_t kText10Size = 33;
constexpr std::size_t kText11 = 57;  // text, column 11
constexpr std::size_t kText11Size = 33;
constexpr std::size_t kBytes12 = 90;  // 4 octets of column 12, only when it has at least 4
constexpr std::size_t kBytes12Size = 4;
constexpr std::size_t kColumn13 = 95;  // u8
constexpr std::size_t kText14 = 96;    // text, column 14
constexpr std::size_t kText14Size = 12;
constexpr std::size_t kText16 = 108;  // text, column 16
constexpr std::size_t kText16Size = 33;
constexpr std::size_t kText16ReadSize = 41;  // the reader's view: 8 zero bytes more (the agent keeps to 33)
constexpr std::size_t kColumn18 = 149;       // u32
constexpr std::size_t kSize = 157;

static_assert(kColumn8 + 4 == kText10 && kText10 + kText10Size == kText11);
static_assert(kText11 + kText11Size == kBytes12 && kBytes12 + kBytes12Size + 1 == kColumn13);
static_assert(kColumn13 + 1 == kText14 && kText14 + kText14Size == kText16);
static_assert(kText16 + kText16ReadSize == kColumn18 && kColumn18 + 4 + 4 == kSize);

}  // namespace ps_info

// One row of the redundant-fan table tornel.6.2.6.7.1 (index: column 1, then column 2).
namespace fan_info {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\Health\\Component\\Thermal\\RedundantFanTable";
inline constexpr char kPrefix[] = "FanInfo";
constexpr std::size_t kBytes1To9 = 0;  // u8 each, column c at c - 1
constexpr std::size_t ByteColumnOffset(unsigned column) {
  return kBytes1To9 + (static_cast<std::size_t>(column) - 1);
}
constexpr std::size_t kColumn10 = 10;  // u8; byte 9 stays zero
constexpr std::size_t kSize = 19;

static_assert(ByteColumnOffset(9) + 2 == kColumn10);

}  // namespace fan_info

// One row of the temperature table tornel.6.2.6.8.1 (index: column 1, then column 2).
namespace temp_sensor_info {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\Health\\Component\\Thermal\\Temperature";
inline constexpr char kPrefix[] = "TempSensorInfo";
constexpr std::size_t kIndex1 = 0;    // u8, column 1
constexpr std::size_t kIndex2 = 1;    // u8, column 2
constexpr std::size_t kColumn3 = 2;   // u8
constexpr std::size_t kColumn4 = 3;   // u32
constexpr std::size_t kColumn5 = 7;   // u32
constexpr std::size_t kColumn6 = 11;  // u8
constexpr std::size_t kColumn7 = 13;  // u8; byte 12 stays zero
constexpr std::size_t kSize = 14;

static_assert(kColumn5 + 4 == kColumn6 && kColumn7 + 1 == kSize);

}  // namespace temp_sensor_info

// One entry of the server event log tornel.6.2.11.3.1 (index: column 1).
namespace system_event {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\Health\\Component\\SystemEventLog";
inline constexpr char kPrefix[] = "Event";
constexpr std::size_t kIndex = 0;     // u32, column 1
constexpr std::size_t kColumn2 = 4;   // u32
constexpr std::size_t kColumn3 = 8;   // u32
constexpr std::size_t kColumn4 = 12;  // u32
constexpr std::size_t kColumn5 = 16;  // u32
constexpr std::size_t kBytes6 = 20;   // 6 octets of column 6, only when it has at least 6
constexpr std::size_t kBytes7 = 26;   // 6 octets of column 7, the same
constexpr std::size_t kDateSize = 6;
constexpr std::size_t kText8 = 32;  // text, column 8
constexpr std::size_t kText8Size = 256;
// Column 9: the count of octets stored (never above kDataSize), then the octets.
constexpr std::size_t kDataCount = 288;  // u32
constexpr std::size_t kData = 292;
constexpr std::size_t kDataSize = 128;
constexpr std::size_t kSize = 420;

static_assert(kBytes6 + kDateSize == kBytes7 && kBytes7 + kDateSize == kText8);
static_assert(kText8 + kText8Size == kDataCount && kDataCount + 4 == kData && kData + kDataSize == kSize);

}  // namespace system_event

// One row of the memory-board table tornel.6.2.14.12.1 (index: column 1): fourteen u32 columns.
namespace mem_board {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\Health\\Component\\AMPMemory\\MemBoard";
inline constexpr char kPrefix[] = "MemBoard";
constexpr unsigned kColumns = 14;
using records::word_record::ColumnOffset;
constexpr std::size_t kSize = 56;

static_assert(ColumnOffset(kColumns) + 4 == kSize);

}  // namespace mem_board

// One row of the memory-module table tornel.6.2.14.13.1 (index: column 1).
namespace mem_module {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\Health\\Component\\AMPMemory\\MemModule";
inline constexpr char kPrefix[] = "MemModule";
using records::word_record::ColumnOffset;  // u32, columns 1 to 8
constexpr std::size_t kTextSize = 256;     // every text field of the record
constexpr std::size_t kText9 = 32;
constexpr std::size_t kText10 = 288;
constexpr std::size_t kBytes11 = 544;  // 7 octets of column 11, only when it has at least 7
constexpr std::size_t kBytes11Size = 7;
constexpr std::size_t kText12 = 551;
constexpr std::size_t kText13 = 807;
constexpr std::size_t kColumn14 = 1063;  // u32
constexpr std::size_t kColumn15 = 1067;  // u32
constexpr std::size_t kColumn16 = 1071;  // u32
constexpr std::size_t kText17 = 1075;
constexpr std::size_t kText18 = 1331;
constexpr std::size_t kColumn19 = 1587;  // u32
constexpr std::size_t kColumn20 = 1591;  // u32
// The reader's view flags column 21 by the byte before it, which the bridge service leaves zero: the
// agent answers the 256 bytes when the flag is set, else the text the bridge service writes.
constexpr std::size_t kReaderFlag21 = 1596;
constexpr std::size_t kText21 = 1597;
constexpr std::size_t kColumn22 = 1862;  // u32 (bytes 1853 to 1861 stay zero)
constexpr std::size_t kColumn23 = 1866;  // u32
constexpr std::size_t kColumn24 = 1870;  // u32
constexpr std::size_t kSize = 1874;

static_assert(ColumnOffset(8) + 4 == kText9 && kText9 + kTextSize == kText10);
static_assert(kText10 + kTextSize == kBytes11 && kBytes11 + kBytes11Size == kText12);
static_assert(kText12 + kTextSize == kText13 && kText13 + kTextSize == kColumn14);
static_assert(kColumn16 + 4 == kText17 && kText17 + kTextSize == kText18 && kText18 + kTextSize == kColumn19);
static_assert(kColumn20 + 4 + 1 == kReaderFlag21 && kReaderFlag21 + 1 == kText21);
static_assert(kText21 + kTextSize + 9 == kColumn22 && kColumn24 + 4 == kSize);

}  // namespace mem_module

// One row of the backup-battery table tornel.6.2.17.2.1 (index: column 1, then column 2): six u32
// columns, then five texts.
namespace sys_battery {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\Health\\Component\\SysBackupBattery\\SysBattery";
inline constexpr char kPrefix[] = "SysBattery";
using records::word_record::ColumnOffset;  // u32, columns 1 to 6
constexpr std::size_t kTextSize = 256;
constexpr std::size_t TextOffset(unsigned column) {  // texts, columns 7 to 11
  return 24 + kTextSize * (static_cast<std::size_t>(column) - 7);
}
constexpr std::size_t kSize = 1304;

static_assert(ColumnOffset(6) + 4 == TextOffset(7) && TextOffset(11) + kTextSize == kSize);

}  // namespace sys_battery

// One row of the power-failure table tornel.6.2.20.2.1 (index: column 1).
namespace power_fail {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\Health\\Component\\PowerFailure\\PowerFailureTable";
inline constexpr char kPrefix[] = "PowerFail";
using records::word_record::ColumnOffset;  // u32, columns 1 to 5
constexpr std::size_t kText6 = 20;
constexpr std::size_t kText6Size = 256;
constexpr std::size_t kColumn7 = 276;  // u32
constexpr std::size_t kColumn8 = 280;  // u32
constexpr std::size_t kSize = 284;

static_assert(ColumnOffset(5) + 4 == kText6 && kText6 + kText6Size == kColumn7 && kColumn8 + 4 == kSize);

}  // namespace power_fail

// One row of the interlock-failure table tornel.6.2.21.2.1 (index: column 1).
namespace interlock_fail {

inline constexpr WCHAR kSubKey[] =
    u"TornelServer\\Health\\Component\\InterlockFailure\\InterlockFailureTable";
inline constexpr char kPrefix[] = "InterlockFail";
using records::word_record::ColumnOffset;  // u32, columns 1 to 4
constexpr std::size_t kText5 = 16;
constexpr std::size_t kText5Size = 256;
constexpr std::size_t kColumn6 = 272;  // u32
constexpr std::size_t kSize = 276;

static_assert(ColumnOffset(4) + 4 == kText5 && kText5 + kText5Size == kColumn6 && kColumn6 + 4 == kSize);

}  // namespace interlock_fail

// One row of the NVDIMM table tornel.6.2.22.2.1. The processor indexes a row by column 2, then
// column 1; the agent builds the same index from the u32 at 4, then the u32 at 0.
namespace nvdimm_info {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\Health\\Component\\Memory\\NVDIMM";
inline constexpr char kPrefix[] = "NvDimmInfo";
using records::word_record::ColumnOffset;  // u32, columns 1 to 12
constexpr std::size_t kTextSize = 256;
constexpr std::size_t TextOffset(unsigned column) {  // texts, columns 13 to 19
  return 48 + kTextSize * (static_cast<std::size_t>(column) - 13);
}
constexpr std::size_t kSize = 1840;

static_assert(ColumnOffset(12) + 4 == TextOffset(13) && TextOffset(19) + kTextSize == kSize);

}  // namespace nvdimm_info
