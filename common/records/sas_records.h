// The SAS records: one fixed-size REG_BINARY value per host adapter, physical drive, logical drive or
// tape drive. The service's SAS discovery fills them and mirrors them in the volatile tree
// "SYSTEM\QVTLRStorage\SCSI\<table>"; its SAS collector writes the same bytes into the MIB store under
// "TornelStorage\SCSI\<table>", where the storage agent's SAS tables read them. Packed, little-endian,
// numbers unaligned; a record is zero-filled before it is filled. A text field of N bytes holds at most
// N - 1 characters and a NUL; a reader never reads past the field.
//
// Each record names its fields twice: by meaning (the writer's names and widths) and by the agent's
// column (kColumnN, kTextN). Where the agent's text field is wider than the writer's, the extra bytes
// are bytes the writer leaves zero or (SasHBA's location) a byte after the writer's NUL, so both read
// the same text.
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

// The volatile twin's key below HKLM\SYSTEM and its values' prefix ("SasHBA000", ...).
inline constexpr char kVolatileSubKey[] = "QVTLRStorage\\SCSI\\SasHBA";
inline constexpr char kPrefix[] = "SasHBA";

constexpr std::size_t kController = 0;  // u32: the SCSI port number (CSMI)
constexpr std::size_t kLocation = 4;    // text: "Slot %d", empty for slot 255
constexpr std::size_t kLocationSize = 128;
constexpr std::size_t kPciSlot = 132;    // u8: 255 none, 0 not on a PCI bus
constexpr std::size_t kModel = 133;      // u8: 2 generic, 3-8 first family, 9-13 second, 14 storelib
constexpr std::size_t kStatusA = 134;    // u8
constexpr std::size_t kCondition = 135;  // u8: rolled up over the adapter and all behind it
constexpr std::size_t kStatusB = 136;    // u8: 2 good, 3 failed, 1 other
constexpr std::size_t kFirmware = 139;   // text "%u.%u.%u.%u"
constexpr std::size_t kFirmwareSize = 17;
constexpr std::size_t kBios = 156;  // text "%u.%u.%u.%u"
constexpr std::size_t kBiosSize = 17;
constexpr std::size_t kSerial = 173;  // text
constexpr std::size_t kSerialSize = 81;
constexpr std::size_t kPciLocation = 256;  // text "0000:%.2X:%.2X.%.1X"
constexpr std::size_t kPciLocationSize = 256;

static_assert(kLocation == kText2 && kLocation + kLocationSize == kPciSlot && kPciSlot + 1 == kModel);
static_assert(kModel == kColumn3 && kStatusA == kColumn5 && kCondition == kColumn6 && kStatusB == kColumn4);
static_assert(kFirmware == kText8 && kBios == kText9 && kSerial == kText7 && kPciLocation == kText10);
static_assert(kSerial + kSerialSize + 2 == kPciLocation);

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

// The volatile twin's key and its values' prefix.
inline constexpr char kVolatileSubKey[] = "QVTLRStorage\\SCSI\\SASPhyDrv";
inline constexpr char kPrefix[] = "SasPhyDrv";

constexpr std::size_t kController = 0;        // u32
constexpr std::size_t kCapacityMib = 8;       // u32
constexpr std::size_t kGrownDefects = 12;     // u32
constexpr std::size_t kStatus = 18;           // u8: 2 ok, 3 failed/predicted, 4 no model, 10 worn out, ...
constexpr std::size_t kPrediction = 19;       // u8: 1 not available, 2 none, 3 + n reported
constexpr std::size_t kCondition = 20;        // u8
constexpr std::size_t kConfiguration = 21;    // u8: 2 member, 3 spare, 4 unconfigured
constexpr std::size_t kRotation = 22;         // u8: 1 other, 2 7200, 3 10000, 4 15000, 5 solid state
constexpr std::size_t kPlacement = 23;        // u8: 2 internal, 3 external, 1 other
constexpr std::size_t kAttachment = 24;       // u8: 1, 2 or 3
constexpr std::size_t kPhyIdentifier = 25;    // u8
constexpr std::size_t kDriveType = 26;        // u8: 2 SAS, 3 SATA, 1 other
constexpr std::size_t kAdapterLocation = 27;  // text: the adapter's location
constexpr std::size_t kAdapterLocationSize = 128;
constexpr std::size_t kLocation = 155;  // text
constexpr std::size_t kLocationSize = 81;
constexpr std::size_t kModel = 236;  // text
constexpr std::size_t kModelSize = 41;
constexpr std::size_t kFirmware = 277;  // text
constexpr std::size_t kFirmwareSize = 9;
constexpr std::size_t kSerial = 286;  // text
constexpr std::size_t kSerialSize = 41;
constexpr std::size_t kDiskName = 327;  // text "Disk %d"
constexpr std::size_t kDiskNameSize = 12;
constexpr std::size_t kSasAddress = 339;  // text: 16 hex digits
constexpr std::size_t kSasAddressSize = 17;
constexpr std::size_t kSolidState = 356;            // u8: 1 unknown, 2 rotating, 3 solid state
constexpr std::size_t kWearStatus = 357;            // u8
constexpr std::size_t kPowerOnHours = 358;          // u32, -1 unknown
constexpr std::size_t kWearUsed = 362;              // u32, hundredths of a percent, -1 unknown
constexpr std::size_t kRemainingHours = 366;        // u32, -1 unknown
constexpr std::size_t kWearPage = 370;              // u8: 1 the maker's wear page is there
constexpr std::size_t kWearOutFlag = 371;           // u8
constexpr std::size_t kInternal = 372;              // 6 bytes, not exported
constexpr std::size_t kExceptionReporting = 378;    // u8: 1 unknown, 2 disabled, 3 enabled
constexpr std::size_t kSlotDetail1 = 379;           // u8
constexpr std::size_t kSlotDetail2 = 380;           // u8
constexpr std::size_t kTemperature = 381;           // u32, degrees Celsius
constexpr std::size_t kReferenceTemperature = 385;  // u32
constexpr std::size_t kSlotState = 389;             // u8: 1 unknown, 2 not reported, 3 abnormal, 4 ok
constexpr std::size_t kSlotId = 390;                // u8
constexpr std::size_t kBehindExpander = 391;        // u8
constexpr std::size_t kWearUnavailable = 392;       // u8
constexpr std::size_t kEnclosureProduct = 400;      // text
constexpr std::size_t kEnclosureProductSize = 17;
constexpr std::size_t kEnclosureRevision = 417;  // text
constexpr std::size_t kEnclosureRevisionSize = 8;
constexpr std::size_t kEnclosureVendor = 425;  // text
constexpr std::size_t kEnclosureVendorSize = 9;
constexpr std::size_t kEnclosureSerial = 434;  // text
constexpr std::size_t kEnclosureSerialSize = 24;

static_assert(kController == kAdapter && kCapacityMib == kColumn8 && kGrownDefects == kColumn9);
static_assert(kStatus == kColumn5 && kCondition == kColumn6 && kConfiguration == kColumn11);
static_assert(kRotation == kColumn12 && kPlacement == kColumn14 && kAttachment == kColumn15 &&
              kDriveType == kColumn16);
static_assert(kAdapterLocation + kAdapterLocationSize == kLocation && kLocation == kText3 &&
              kModel == kText4);
static_assert(kFirmware == kText7 && kSerial == kText10 && kDiskName == kText13 && kSasAddress == kText17);
static_assert(kSolidState == kColumn18 && kWearStatus == kColumn19 && kPowerOnHours == kColumn20);
static_assert(kWearUsed == kColumn21 && kRemainingHours == kColumn22 && kInternal + 6 == kExceptionReporting);
static_assert(kSlotDetail1 == kColumn24 && kSlotDetail2 == kColumn25 && kTemperature == kColumn26);
static_assert(kReferenceTemperature == kColumn27 && kSlotState == kColumn23 &&
              kWearUnavailable + 8 == kText28);
static_assert(kEnclosureProduct == kText28 && kEnclosureRevision == kText29 && kEnclosureVendor == kText30);
static_assert(kEnclosureSerial == kText31);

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

// The volatile twin's key and its values' prefix.
inline constexpr char kVolatileSubKey[] = "QVTLRStorage\\SCSI\\SasLogDrv";
inline constexpr char kPrefix[] = "SasLogDrv";

constexpr std::size_t kController = 0;        // u32
constexpr std::size_t kCapacityMib = 8;       // u32
constexpr std::size_t kStripeSize = 12;       // u32
constexpr std::size_t kWorkDrive = 16;        // u32: the member being rebuilt, -1 none
constexpr std::size_t kPercent = 20;          // u8: 255 unknown
constexpr std::size_t kRaidLevel = 21;        // u8
constexpr std::size_t kState = 22;            // u8: 2 ok, 3 degraded, 4 failed, 1 other
constexpr std::size_t kAdapterLocation = 24;  // text
constexpr std::size_t kAdapterLocationSize = 128;
constexpr std::size_t kName = 152;  // text "Disk %u"
constexpr std::size_t kNameSize = 12;
constexpr std::size_t kStatus = 165;   // u8
constexpr std::size_t kMembers = 166;  // u32 count, then 16 u32 drive numbers
constexpr std::size_t kSpares = 234;   // u32 count, then 16 u32 drive numbers
constexpr std::size_t kMaxListed = kListRoom;

static_assert(kController == kAdapter && kCapacityMib == kColumn7 && kStripeSize == kColumn8 &&
              kWorkDrive == kColumn6);
static_assert(kPercent == kColumn12 && kRaidLevel == kColumn3 && kState == kColumn5 && kStatus == kColumn4);
static_assert(kAdapterLocation + kAdapterLocationSize == kName && kName == kText11 &&
              kName + kNameSize + 1 == kStatus);
static_assert(kMembers == kList9 && kSpares == kList10);

}  // namespace sas_log_drv_record

// One SAS tape drive: the volatile tree only ("SYSTEM\QVTLRStorage\SCSI\SASTapeDrv").
namespace sas_tape_drv_record {

inline constexpr char kVolatileSubKey[] = "QVTLRStorage\\SCSI\\SASTapeDrv";
inline constexpr char kPrefix[] = "SasTapeDrv";

constexpr std::size_t kController = 0;        // u32
constexpr std::size_t kNumber = 4;            // u32: the attached phy identifier + 1
constexpr std::size_t kPresent = 8;           // u8: 2 seen, 4 missing
constexpr std::size_t kStatus = 11;           // u8: 2 seen, 3 missing
constexpr std::size_t kAdapterLocation = 12;  // text
constexpr std::size_t kAdapterLocationSize = 128;
constexpr std::size_t kLocation = 140;  // text "Device %d"
constexpr std::size_t kLocationSize = 81;
constexpr std::size_t kIdentity = 221;  // text: vendor, a blank, product
constexpr std::size_t kIdentitySize = 129;
constexpr std::size_t kRevision = 350;  // text
constexpr std::size_t kRevisionSize = 5;
constexpr std::size_t kSerial = 359;  // text
constexpr std::size_t kSerialSize = 65;
constexpr std::size_t kSasAddress = 424;  // text: 16 hex digits
constexpr std::size_t kSasAddressSize = 17;
constexpr std::size_t kSize = 448;

static_assert(kAdapterLocation + kAdapterLocationSize == kLocation && kLocation + kLocationSize == kIdentity);
static_assert(kIdentity + kIdentitySize == kRevision && kRevision + kRevisionSize + 4 == kSerial);
static_assert(kSerial + kSerialSize == kSasAddress && kSasAddress + kSasAddressSize + 7 == kSize);

}  // namespace sas_tape_drv_record
