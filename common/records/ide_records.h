// The IDE records of the MIB store that the service's IDE collector writes and the storage agent's
// IDE group reads: one fixed-size REG_BINARY value per row under "TornelStorage\Ide\<table>". The
// service's IDE library fills them and mirrors them in the volatile tree "SYSTEM\QVTLRStorage\Ide".
// Packed, little-endian, numbers unaligned; a record is zero-filled before it is filled. A text field
// of N bytes holds at most N - 1 characters and a NUL; a reader never reads past the field.
//
// Each record names its fields twice: by the agent's column (kColumnN, kTextN) and by meaning (the
// writer's names). The controller's texts of columns 8 and 9 lie over one 337-byte field the writer
// leaves empty.
#pragma once

#include <cstddef>

#include "platform/base/types.h"

// One IDE controller (tornel.14.2.3.1.1; index: its number).
namespace ide_controller_record {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\Ide\\Controller";
constexpr std::size_t kNumber = 0;   // u8, column 1: the controller number, the row index
constexpr std::size_t kColumn2 = 1;  // u8
constexpr std::size_t kText3 = 2;    // text, column 3
constexpr std::size_t kText3Size = 81;
constexpr std::size_t kText4 = 83;  // text, column 4
constexpr std::size_t kText4Size = 17;
constexpr std::size_t kColumn5 = 100;  // u32
constexpr std::size_t kColumn6 = 104;  // u8
constexpr std::size_t kColumn7 = 105;  // u8
constexpr std::size_t kText8 = 106;    // text, column 8
constexpr std::size_t kText8Size = 81;
constexpr std::size_t kText9 = 187;  // text, column 9
constexpr std::size_t kText9Size = 256;
constexpr std::size_t kText10 = 443;  // text, column 10
constexpr std::size_t kText10Size = 256;
constexpr std::size_t kSize = 699;

static_assert(kText3 + kText3Size == kText4 && kText4 + kText4Size == kColumn5);
static_assert(kText8 + kText8Size == kText9 && kText9 + kText9Size == kText10);
static_assert(kText10 + kText10Size == kSize);

// The volatile twin's key below HKLM\SYSTEM and its values' prefix ("Controller000", ...).
inline constexpr char kVolatileSubKey[] = "QVTLRStorage\\Ide\\Controller";
inline constexpr char kPrefix[] = "Controller";

constexpr std::size_t kCondition = 1;  // u8: 1 other, 2 ok, 3 degraded, 4 failed
constexpr std::size_t kModel = 2;      // text
constexpr std::size_t kModelSize = 81;
constexpr std::size_t kFirmware = 83;  // text (an IDE RAID controller's option-ROM version)
constexpr std::size_t kFirmwareSize = 17;
constexpr std::size_t kSlot = 100;            // u32, 0 when unknown
constexpr std::size_t kStatus = 104;          // u8, always 2
constexpr std::size_t kBoardCondition = 105;  // u8, always 2
constexpr std::size_t kEmpty = 106;           // 337 bytes, always empty
constexpr std::size_t kEmptySize = 337;
constexpr std::size_t kPciLocation = 443;  // text "0000:%.2X:%.2X.%.1X"
constexpr std::size_t kPciLocationSize = 256;

static_assert(kCondition == kColumn2 && kModel == kText3 && kFirmware == kText4 && kSlot == kColumn5);
static_assert(kStatus == kColumn6 && kBoardCondition == kColumn7 && kEmpty == kText8);
static_assert(kEmpty + kEmptySize == kText10 && kPciLocation == kText10);

}  // namespace ide_controller_record

// One ATA disk (tornel.14.2.4.1.1; index: controller, then disk).
namespace ata_disk_record {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\Ide\\AtaDisk";
constexpr std::size_t kController = 0;  // u8, column 1
constexpr std::size_t kDisk = 1;        // u8, column 2
constexpr std::size_t kText3 = 2;       // text, column 3
constexpr std::size_t kText3Size = 41;
constexpr std::size_t kText4 = 43;  // text, column 4
constexpr std::size_t kText4Size = 9;
constexpr std::size_t kText5 = 52;  // text, column 5
constexpr std::size_t kText5Size = 21;
constexpr std::size_t kColumn6 = 73;  // u8
constexpr std::size_t kColumn7 = 74;  // u8
constexpr std::size_t kColumn9 = 75;  // u8: column 9 stands before column 8
constexpr std::size_t kColumn8 = 76;  // u32
// Columns 10 to 14: one u8 each, column c at 70 + c (80 to 84).
constexpr std::size_t kBytes10To14 = 80;
constexpr std::size_t kText15 = 85;  // text, column 15
constexpr std::size_t kText15Size = 12;
// Columns 16 to 19: one u8 each, column c at 81 + c (97 to 100).
constexpr std::size_t kBytes16To19 = 97;
// Columns 20 to 26: one u32 each, column c at 101 + 4 x (c - 20) (101 to 125).
constexpr std::size_t kWords20To26 = 101;
constexpr std::size_t WordColumnOffset(unsigned column) {
  return kWords20To26 + 4 * (static_cast<std::size_t>(column) - 20);
}
constexpr std::size_t kSize = 136;

static_assert(kText5 + kText5Size == kColumn6 && kBytes10To14 + 5 == kText15);
static_assert(kText15 + kText15Size == kBytes16To19 && kBytes16To19 + 4 == kWords20To26);
static_assert(WordColumnOffset(26) + 4 + 7 == kSize, "bytes 129 to 135 are not read");

inline constexpr char kVolatileSubKey[] = "QVTLRStorage\\Ide\\AtaDisk";
inline constexpr char kPrefix[] = "AtaDisk";

constexpr std::size_t kModel = 2;  // text, IDENTIFY words 27-46
constexpr std::size_t kModelSize = 41;
constexpr std::size_t kFirmware = 43;  // text, words 23-26
constexpr std::size_t kFirmwareSize = 9;
constexpr std::size_t kSerial = 52;  // text, words 10-19
constexpr std::size_t kSerialSize = 21;
constexpr std::size_t kStatus = 73;  // u8: 1 other, 2 ok, 3 threshold exceeded, 4 command failed, 5 worn out
constexpr std::size_t kCondition = 74;     // u8: 1 other, 2 ok, 3 degraded, 4 failed
constexpr std::size_t kSmart = 75;         // u8: 1 not known, 2 SMART state readable
constexpr std::size_t kCapacityMb = 76;    // u32
constexpr std::size_t kTransferMode = 80;  // u8: 1 other, 2-6 PIO, 7-9 multiword DMA, 10-15 Ultra DMA
constexpr std::size_t kChannel = 81;       // u8: 1 other, 2 primary, 3 secondary, 4 serial ATA
constexpr std::size_t kDeviceNumber = 82;  // u8: 2 master, 3 slave; serial ATA: disk index + 4
constexpr std::size_t kMember = 83;        // u8: 2 member, 3 not
constexpr std::size_t kSpare = 84;         // u8: 2 spare, 3 not
constexpr std::size_t kOsName = 85;        // text "Disk %u"
constexpr std::size_t kOsNameSize = 12;
constexpr std::size_t kInterface = 97;    // u8: 2 parallel ATA, 3 serial ATA
constexpr std::size_t kLinkSpeed = 98;    // u8: 1 not applicable, 2 1.5 Gb/s, 3 3.0 Gb/s
constexpr std::size_t kMedia = 99;        // u8: 0 not determined, 1 not reported, 2 rotating, 3 solid state
constexpr std::size_t kWearStatus = 100;  // u8: 1 other, 2 ok, 3 <= 56 days, 4 > 95 %, 5 > 98 %, 6 worn out
constexpr std::size_t kHoursUsed = 101;   // u32, 0xFFFFFFFF unknown
constexpr std::size_t kEnduranceUsed = 105;         // u32, hundredths of a percent
constexpr std::size_t kRemainingHours = 109;        // u32
constexpr std::size_t kTemperature = 113;           // u32, degrees C
constexpr std::size_t kMaxTemperature = 117;        // u32
constexpr std::size_t kTemperatureThreshold = 121;  // u32
constexpr std::size_t kCriticalTemperature = 125;   // u32
constexpr std::size_t kVendorLogState = 129;        // u8: 0 not checked, 1 absent, 2 present
constexpr std::size_t kWornOut = 130;               // u8
constexpr std::size_t kLogCountdown = 131;          // i32
constexpr std::size_t kLogValuesInvalid = 135;      // u8

static_assert(kModel == kText3 && kFirmware == kText4 && kSerial == kText5 && kStatus == kColumn6);
static_assert(kCondition == kColumn7 && kSmart == kColumn9 && kCapacityMb == kColumn8);
static_assert(kTransferMode == kBytes10To14 && kOsName == kText15 && kInterface == kBytes16To19);
static_assert(kHoursUsed == WordColumnOffset(20) && kCriticalTemperature == WordColumnOffset(26));
static_assert(kLogValuesInvalid + 1 == kSize);

}  // namespace ata_disk_record
