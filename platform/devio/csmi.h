// The CSMI controls that SAS and SATA controller drivers answer through IOCTL_SCSI_MINIPORT on their
// port device "\\.\ScsiN:": one buffer carries the request in and the reply out. This header fixes the
// layouts once, for the callers (the storage libraries of the service) and for the device models that
// answer them. Offsets are from the start of the whole buffer (the 28-byte header included); all
// integers little-endian, read and written through common/records/record_bytes.h.
#pragma once

#include <cstddef>

#include "platform/base/types.h"

namespace csmi {

// IOCTL_SCSI_MINIPORT: CTL_CODE(IOCTL_SCSI_BASE 4, 0x0402, METHOD_BUFFERED, read and write access).
constexpr DWORD kIoctlScsiMiniport = 0x0004D008u;

// The header every buffer starts with (SRB_IO_CONTROL).
constexpr std::size_t kHeaderLength = 0;  // u32, always 28
constexpr std::size_t kSignature = 4;     // char[8]: seven letters and a NUL
constexpr std::size_t kSignatureSize = 8;
constexpr std::size_t kTimeout = 12;      // u32, seconds
constexpr std::size_t kControlCode = 16;  // u32
constexpr std::size_t kReturnCode = 20;   // u32: 0 success
constexpr std::size_t kDataLength = 24;   // u32: bytes after the header
constexpr std::size_t kHeaderSize = 28;
constexpr DWORD kReturnSuccess = 0;

// Control codes.
constexpr DWORD kGetDriverInfo = 1;
constexpr DWORD kGetControllerConfig = 2;
constexpr DWORD kGetControllerStatus = 3;
constexpr DWORD kFirmwareDownload = 4;
constexpr DWORD kGetRaidInfo = 10;
constexpr DWORD kGetRaidConfig = 11;
constexpr DWORD kGetPhyInfo = 20;
constexpr DWORD kSetPhyInfo = 21;
constexpr DWORD kGetLinkErrors = 22;
constexpr DWORD kSmpPassthru = 23;
constexpr DWORD kSspPassthru = 24;
constexpr DWORD kStpPassthru = 25;
constexpr DWORD kGetSataSignature = 26;
constexpr DWORD kGetScsiAddress = 27;
constexpr DWORD kGetDeviceAddress = 28;
constexpr DWORD kTaskManagement = 29;
constexpr DWORD kGetConnectorInfo = 30;
constexpr DWORD kGetLocation = 31;
constexpr DWORD kSlotState = 32;   // the controller driver's own control
constexpr DWORD kSlotDetail = 34;  // the controller driver's own control
constexpr DWORD kPhyControl = 60;

// Total buffer sizes of the controls with a fixed buffer.
constexpr std::size_t kControllerConfigSize = 208;
constexpr std::size_t kControllerStatusSize = 64;
constexpr std::size_t kRaidInfoSize = 128;
constexpr std::size_t kPhyInfoSize = 2080;
constexpr std::size_t kSmpPassthruSize = 2092;
constexpr std::size_t kSspPassthruOverhead = 372;  // plus the data length
constexpr std::size_t kStpPassthruOverhead = 168;  // plus the data length
constexpr std::size_t kScsiAddressSize = 48;
constexpr std::size_t kConnectorInfoSize = 1180;
constexpr std::size_t kSlotStateSize = 64;
constexpr std::size_t kSlotDetailSize = 548;

// Controller configuration (code 2).
namespace controller_config {
constexpr std::size_t kBoardId = 40;     // u32: subsystem device id << 16 | subsystem vendor id
constexpr std::size_t kSlotNumber = 44;  // u16
constexpr std::size_t kControllerClass =
    46;                                 // u8: 3 or 4 for the classes the Fibre Channel enumerator tells apart
constexpr std::size_t kIoBusType = 47;  // u8: 3 PCI
constexpr std::size_t kPciBus = 48;     // u8
constexpr std::size_t kPciDevice = 49;  // u8
constexpr std::size_t kPciFunction = 50;   // u8
constexpr std::size_t kSerialNumber = 80;  // char[81]
constexpr std::size_t kSerialNumberSize = 81;
constexpr std::size_t kMajorRevision = 162;      // u16, then minor, build, release
constexpr std::size_t kBiosMajorRevision = 170;  // u16, then minor, build, release
constexpr BYTE kBusPci = 3;
static_assert(kSerialNumber + kSerialNumberSize <= kMajorRevision &&
              kBiosMajorRevision + 8 <= kControllerConfigSize);
}  // namespace controller_config

// Controller status (code 3).
namespace controller_status {
constexpr std::size_t kStatus = 28;  // u32: 1 good, 2 failed
constexpr DWORD kGood = 1;
constexpr DWORD kFailed = 2;
}  // namespace controller_status

// RAID information (code 10).
namespace raid_info {
constexpr std::size_t kNumRaidSets = 28;      // u32
constexpr std::size_t kMaxDrivesPerSet = 32;  // u32
}  // namespace raid_info

// RAID configuration (code 11): caller-sized; the set's fields, then drive entries of 136 bytes. A
// buffer for at most M drives has (M - 1) x 136 + 200 bytes.
namespace raid_config {
constexpr std::size_t kRaidSetIndex = 28;  // u32, input
constexpr std::size_t kCapacity = 32;      // u32, MiB
constexpr std::size_t kStripeSize = 36;    // u32
constexpr std::size_t kRaidType = 40;      // u8: 1 RAID 0, 2 RAID 1, 3 RAID 10, 4 RAID 5, 5, 8 ...
constexpr std::size_t kStatus = 41;        // u8: 0 ok, 1 degraded, 2 rebuilding, 3 failed, 4 offline
constexpr std::size_t kInformation = 42;   // u8: percent complete while rebuilding
constexpr std::size_t kDriveCount = 43;    // u8
constexpr std::size_t kDrives = 64;
constexpr std::size_t kDriveSize = 136;
constexpr std::size_t kHeadSize = 200;  // the buffer for one drive
static_assert(kDrives + kDriveSize == kHeadSize);
// Within a drive entry.
constexpr std::size_t kModel = 0;  // char[40]
constexpr std::size_t kModelSize = 40;
constexpr std::size_t kFirmware = 40;  // char[8]
constexpr std::size_t kFirmwareSize = 8;
constexpr std::size_t kSerial = 48;  // char[40]
constexpr std::size_t kSerialSize = 40;
constexpr std::size_t kSasAddress = 88;    // 8 bytes
constexpr std::size_t kSasLun = 96;        // 8 bytes
constexpr std::size_t kDriveStatus = 104;  // u8: 0 ok, 1 rebuilding, 2 failed, 3 degraded
constexpr std::size_t kDriveUsage = 105;   // u8: 1 member, 2 spare
}  // namespace raid_config

// Phy information (code 20): a count, then 32 entries of 64 bytes. An entry is also the device
// description that discovery hands on (its offsets are the entry's own).
namespace phy_info {
constexpr std::size_t kNumberOfPhys = 28;  // u8
constexpr std::size_t kEntries = 32;
constexpr std::size_t kEntrySize = 64;
constexpr std::size_t kEntryCount = 32;
static_assert(kEntries + kEntryCount * kEntrySize == kPhyInfoSize);
// Within an entry.
constexpr std::size_t kPhyIdentifier = 20;       // u8
constexpr std::size_t kPortIdentifier = 28;      // u8
constexpr std::size_t kAttachedDeviceType = 36;  // u8: 0 none, 16 end device, 32 edge, 48 fan-out expander
constexpr std::size_t kAttachedTargetProtocols = 39;  // u8: 1 SATA, 2 SMP, 4 STP, 8 SSP
constexpr std::size_t kAttachedSasAddress = 48;       // 8 bytes, big-endian as on the wire
}  // namespace phy_info

// SMP pass-through (code 23).
namespace smp {
constexpr std::size_t kPhyIdentifier = 28;          // u8
constexpr std::size_t kPortIdentifier = 29;         // u8
constexpr std::size_t kConnectionRate = 30;         // u8
constexpr std::size_t kDestinationSasAddress = 32;  // 8 bytes
constexpr std::size_t kRequestLength = 40;          // u32
constexpr std::size_t kRequest = 44;                // the request frame: type, function, ...
constexpr std::size_t kRequestRoom = 1020;
constexpr std::size_t kConnectionStatus = 1064;  // u8: 0 success
constexpr std::size_t kResponseBytes = 1068;     // u32
constexpr std::size_t kResponse = 1072;          // the response frame: type, function, result, ...
constexpr std::size_t kFunctionResult = 1074;    // u8: 0 accepted
constexpr std::size_t kResponseRoom = 1020;
static_assert(kRequest + kRequestRoom == kConnectionStatus && kResponse + kResponseRoom == kSmpPassthruSize);
}  // namespace smp

// SSP pass-through (code 24): data length + 372 bytes.
namespace ssp {
constexpr std::size_t kPhyIdentifier = 28;          // u8
constexpr std::size_t kPortIdentifier = 29;         // u8
constexpr std::size_t kConnectionRate = 30;         // u8
constexpr std::size_t kDestinationSasAddress = 32;  // 8 bytes
constexpr std::size_t kLun = 40;                    // 8 bytes
constexpr std::size_t kCdbLength = 48;              // u8
constexpr std::size_t kAdditionalCdbLength = 49;    // u8
constexpr std::size_t kCdb = 52;                    // 16 bytes
constexpr std::size_t kFlags = 68;                  // u32: direction
constexpr std::size_t kAdditionalCdb = 72;          // 24 bytes
constexpr std::size_t kDataLength = 96;             // u32
constexpr std::size_t kConnectionStatus = 100;      // u8: 0 success
constexpr std::size_t kDataPresent = 104;           // u8
constexpr std::size_t kScsiStatus = 105;            // u8: 0 GOOD, 2 CHECK CONDITION
constexpr std::size_t kResponseLength = 106;        // u16: sense bytes
constexpr std::size_t kResponse = 108;              // sense data, 256 bytes
constexpr std::size_t kDataBytes = 364;             // u32
constexpr std::size_t kData = 368;
constexpr DWORD kRead = 0x01;
constexpr DWORD kWrite = 0x02;
}  // namespace ssp

// STP pass-through (code 25): data length + 168 bytes.
namespace stp {
constexpr std::size_t kPhyIdentifier = 28;          // u8
constexpr std::size_t kPortIdentifier = 29;         // u8
constexpr std::size_t kConnectionRate = 30;         // u8
constexpr std::size_t kDestinationSasAddress = 32;  // 8 bytes
constexpr std::size_t kCommandFis = 44;             // 20 bytes: register host-to-device FIS
constexpr std::size_t kFlags = 64;                  // u32: direction
constexpr std::size_t kDataLength = 68;             // u32
constexpr std::size_t kConnectionStatus = 72;       // u8
constexpr std::size_t kStatusFis = 76;              // 20 bytes
constexpr std::size_t kScr = 96;                    // 16 x u32
constexpr std::size_t kDataBytes = 160;             // u32
constexpr std::size_t kData = 164;
}  // namespace stp

// SCSI address of a SAS address (code 27).
namespace scsi_address {
constexpr std::size_t kSasAddress = 28;  // 8 bytes
constexpr std::size_t kSasLun = 36;      // 8 bytes
constexpr std::size_t kHostIndex = 44;   // u8
constexpr std::size_t kPathId = 45;      // u8
constexpr std::size_t kTargetId = 46;    // u8
constexpr std::size_t kLun = 47;         // u8
}  // namespace scsi_address

// Connector information (code 30): entries of 36 bytes, a u32 pinout then a 16-character name.
namespace connector_info {
constexpr std::size_t kEntries = 28;
constexpr std::size_t kEntrySize = 36;
constexpr std::size_t kName = 4;  // within an entry
constexpr std::size_t kNameSize = 16;
constexpr std::size_t kEntryCount = 32;
static_assert(kEntries + kEntryCount * kEntrySize == kConnectorInfoSize);
}  // namespace connector_info

// Location of a device (code 31): caller-sized; identifiers of 96 bytes from offset 36.
namespace location {
constexpr std::size_t kHostIndex = 28;            // u8
constexpr std::size_t kPathId = 29;               // u8
constexpr std::size_t kTargetId = 30;             // u8
constexpr std::size_t kLun = 31;                  // u8
constexpr std::size_t kNumberOfIdentifiers = 32;  // u8
constexpr std::size_t kIdentifierLength = 33;     // u8
constexpr std::size_t kIdentifiers = 36;
constexpr std::size_t kIdentifierSize = 96;
// Within an identifier.
constexpr std::size_t kFlags = 0;       // u32: 0x01 SAS address valid, 0x20 bay valid
constexpr std::size_t kSasAddress = 4;  // 8 bytes
constexpr std::size_t kBay = 92;        // u8
constexpr std::size_t kSlotId = 95;     // u8
}  // namespace location

// The driver's slot controls (codes 32 and 34).
namespace slot {
constexpr std::size_t kSlotId = 28;           // u8, both controls
constexpr std::size_t kReports = 29;          // u8, state: nonzero when the slot reports
constexpr std::size_t kState = 30;            // u8, state: 1, 0 or 255
constexpr std::size_t kDetailZero = 30;       // u16, detail: 0 on input
constexpr std::size_t kDetail1 = 34;          // u8, detail
constexpr std::size_t kDetail2 = 44;          // u8, detail
constexpr std::size_t kDetailSelector = 544;  // u16, detail: 13 on input
}  // namespace slot

// IOCTL_SCSI_GET_INQUIRY_DATA on the same port device: the buses, then per bus a chain of inquiry
// entries. Offsets are from the start of the output buffer.
constexpr DWORD kIoctlScsiGetInquiryData = 0x0004100Cu;
namespace inquiry_data {
constexpr std::size_t kNumberOfBuses = 0;  // u8
constexpr std::size_t kBuses = 4;          // bus entries of 8 bytes
constexpr std::size_t kBusSize = 8;
constexpr std::size_t kBusUnits = 0;        // u8, within a bus entry
constexpr std::size_t kBusFirstOffset = 4;  // u32, within a bus entry: the first entry, 0 none
// Within an inquiry entry.
constexpr std::size_t kPathId = 0;      // u8
constexpr std::size_t kTargetId = 1;    // u8
constexpr std::size_t kLun = 2;         // u8
constexpr std::size_t kLength = 4;      // u32: inquiry bytes
constexpr std::size_t kNextOffset = 8;  // u32: 0 at the end of the bus
constexpr std::size_t kInquiry = 12;
}  // namespace inquiry_data

}  // namespace csmi
