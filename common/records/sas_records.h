// The SAS records of the MIB store that the service's SAS collector writes and the storage agent's SAS
// tables read: one fixed-size REG_BINARY value per row under "TornelStorage\SCSI\<table>". Packed,
// little-endian, numbers unaligned; bytes not named here are the writer's. A text field of N bytes
// holds at most N - 1 characters and a NUL; a reader never reads past the field.
#pragma once

#include <cstddef>

#include "platform/base/types.h"

// One SAS host adapter (tornel.5.5.1.1.1; index: its number).
namespace sas_hba_record {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\SCSI\\SasHBA";
constexpr std::size_t kNumber = 0;  // u32, column 1
constexpr std::size_t kText2 = 4;   // text, column 2
constexpr std::size_t kText2Size = 129;
constexpr std::size_t kColumn3 = 133;  // u8
constexpr std::size_t kColumn5 = 134;  // u8
constexpr std::size_t kColumn6 = 135;  // u8
constexpr std::size_t kColumn4 = 136;  // u8
constexpr std::size_t kText8 = 139;    // text, column 8
constexpr std::size_t kText8Size = 17;
constexpr std::size_t kText9 = 156;  // text, column 9
constexpr std::size_t kText9Size = 17;
constexpr std::size_t kText7 = 173;  // text, column 7
constexpr std::size_t kText7Size = 83;
constexpr std::size_t kText10 = 256;  // text, column 10
constexpr std::size_t kText10Size = 256;
constexpr std::size_t kSize = 512;

static_assert(kText2 + kText2Size == kColumn3 && kText8 + kText8Size == kText9);
static_assert(kText9 + kText9Size == kText7 && kText7 + kText7Size == kText10);
static_assert(kText10 + kText10Size == kSize);

}  // namespace sas_hba_record

// One SAS physical drive (tornel.5.5.2.1.1; index: adapter, then drive). The writer names the key
// "SasPhyDrv", the agent "SASPhyDrv": registry names ignore case, so both name one key.
namespace sas_phy_drv_record {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\SCSI\\SasPhyDrv";
constexpr std::size_t kAdapter = 0;    // u32, column 1
constexpr std::size_t kDrive = 4;      // u32, column 2
constexpr std::size_t kColumn8 = 8;    // u32
constexpr std::size_t kColumn9 = 12;   // u32, a counter
constexpr std::size_t kColumn5 = 18;   // u8
constexpr std::size_t kColumn6 = 20;   // u8
constexpr std::size_t kColumn11 = 21;  // u8
constexpr std::size_t kColumn12 = 22;  // u8
constexpr std::size_t kColumn14 = 23;  // u8
constexpr std::size_t kColumn15 = 24;  // u8
constexpr std::size_t kColumn16 = 26;  // u8
constexpr std::size_t kText3 = 155;    // text, column 3
constexpr std::size_t kText3Size = 81;
constexpr std::size_t kText4 = 236;  // text, column 4
constexpr std::size_t kText4Size = 41;
constexpr std::size_t kText7 = 277;  // text, column 7
constexpr std::size_t kText7Size = 9;
constexpr std::size_t kText10 = 286;  // text, column 10
constexpr std::size_t kText10Size = 41;
constexpr std::size_t kText13 = 327;  // text, column 13
constexpr std::size_t kText13Size = 12;
constexpr std::size_t kText17 = 339;  // text, column 17
constexpr std::size_t kText17Size = 17;
constexpr std::size_t kColumn18 = 356;  // u8
constexpr std::size_t kColumn19 = 357;  // u8
constexpr std::size_t kColumn20 = 358;  // u32, a counter
constexpr std::size_t kColumn21 = 362;  // u32, a gauge
constexpr std::size_t kColumn22 = 366;  // u32, a counter
constexpr std::size_t kColumn24 = 379;  // u8
constexpr std::size_t kColumn25 = 380;  // u8
constexpr std::size_t kColumn26 = 381;  // u32
constexpr std::size_t kColumn27 = 385;  // u32
constexpr std::size_t kColumn23 = 389;  // u8
constexpr std::size_t kText28 = 400;    // text, column 28
constexpr std::size_t kText28Size = 17;
constexpr std::size_t kText29 = 417;  // text, column 29
constexpr std::size_t kText29Size = 8;
constexpr std::size_t kText30 = 425;  // text, column 30
constexpr std::size_t kText30Size = 9;
constexpr std::size_t kText31 = 434;  // text, column 31
constexpr std::size_t kText31Size = 24;
constexpr std::size_t kSize = 458;

static_assert(kText3 + kText3Size == kText4 && kText4 + kText4Size == kText7);
static_assert(kText7 + kText7Size == kText10 && kText10 + kText10Size == kText13);
static_assert(kText13 + kText13Size == kText17 && kText17 + kText17Size == kColumn18);
static_assert(kText28 + kText28Size == kText29 && kText29 + kText29Size == kText30);
static_assert(kText30 + kText30Size == kText31 && kText31 + kText31Size == kSize);

}  // namespace sas_phy_drv_record

// One SAS logical drive (tornel.5.5.3.1.1; index: adapter, then drive). Two lists of member numbers:
// a u32 count, then room for 16 u32 words each.
namespace sas_log_drv_record {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\SCSI\\SasLogDrv";
constexpr std::size_t kAdapter = 0;    // u32, column 1
constexpr std::size_t kDrive = 4;      // u32, column 2
constexpr std::size_t kColumn7 = 8;    // u32
constexpr std::size_t kColumn8 = 12;   // u32
constexpr std::size_t kColumn6 = 16;   // u32
constexpr std::size_t kColumn12 = 20;  // u8, a gauge
constexpr std::size_t kColumn3 = 21;   // u8
constexpr std::size_t kColumn5 = 22;   // u8
constexpr std::size_t kText11 = 152;   // text, column 11
constexpr std::size_t kText11Size = 13;
constexpr std::size_t kColumn4 = 165;  // u8
constexpr std::size_t kList9 = 166;    // u32 count, then its words: column 9
constexpr std::size_t kList10 = 234;   // u32 count, then its words: column 10
constexpr std::size_t kListRoom = 16;  // words after each count
constexpr std::size_t kSize = 304;

static_assert(kText11 + kText11Size == kColumn4 && kColumn4 + 1 == kList9);
static_assert(kList9 + 4 + 4 * kListRoom == kList10 && kList10 + 4 + 4 * kListRoom + 2 == kSize);

}  // namespace sas_log_drv_record
