// The IDE library's device layer: a drive handle record over a physical drive or a SCSI port device,
// the classification of a SCSI port by its bus type and driver, the ATA commands (IDENTIFY, SMART, READ
// LOG EXT, the SCT command transport) through the SMART and ATA pass-through controls or an IDE RAID
// driver's "$XIDE$" pass-through, and the health readings of a disk (status, temperatures, wear) kept in
// its AtaDisk record (common/records/ide_records.h). All controls are synchronous; every count, offset
// and length a reply carries is held to the bytes the reply really has.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "common/records/ide_records.h"
#include "platform/base/types.h"

using AtaDiskBytes = std::array<BYTE, ata_disk_record::kSize>;

// Port kinds.
constexpr DWORD kIdePortNone = 0;
constexpr DWORD kIdePortStandard = 1;
constexpr DWORD kIdePortAta100 = 2;
constexpr DWORD kIdePortRaid = 3;
constexpr DWORD kIdePortSerial = 6;

struct IDE_DRIVE {
  HANDLE device = nullptr;
  DWORD kind = 0;
  // The SCSI_ADDRESS of the device: its length, then port, path, target and logical unit.
  DWORD address_length = 0;
  BYTE port = 0;
  BYTE path = 0;
  BYTE target = 0;
  BYTE lun = 0;
  BYTE drive_number = 0;
  BYTE position = 0;  // the target id of a plain disk, the member position 0-3 on an IDE RAID controller
};

// Control codes.
constexpr DWORD kSmartSendDriveCommand = 0x7C084;
constexpr DWORD kSmartRcvDriveData = 0x7C088;
constexpr DWORD kIoctlAtaPassThrough = 0x4D02C;
constexpr DWORD kIoctlScsiPassThroughDirect = 0x4D014;
constexpr DWORD kIoctlScsiGetAddressCode = 0x41018;
constexpr DWORD kIoctlStorageQueryPropertyCode = 0x2D1400;

// The "$XIDE$" controls and their buffer sizes.
constexpr DWORD kXideLogicalDrive = 1;
constexpr DWORD kXideLogicalDriveSize = 692;
constexpr DWORD kXideController = 17;
constexpr DWORD kXideControllerSize = 136;
constexpr DWORD kXideDriveList = 18;
constexpr DWORD kXideDriveListSize = 1360;
constexpr DWORD kXideSmartStatus = 21;
constexpr DWORD kXideSmartStatusSize = 544;
constexpr DWORD kXideIdentify = 23;
constexpr DWORD kXideIdentifySize = 572;
// Member entries: a logical drive's from 68, at most 4 fit; the drive list's from 72, at most 8 fit.
constexpr std::size_t kXideEntrySize = 156;
constexpr std::size_t kXideMembers = 68;
constexpr DWORD kXideMaxMembers = 4;
constexpr std::size_t kXideListEntries = 72;
constexpr DWORD kXideMaxListed = 8;

// The maker's four-character identifier of its solid-state wear log (log 0xB6, offset 64).
inline constexpr char kIdeVendorLogId[] = "QVWL";

// Openers: 0, the Win32 error, or -1 for a port of kind 0 (the record freed, *out null).
LONG IdeOpenPhysicalDrive(BYTE drive_number, IDE_DRIVE** out);
LONG IdeOpenRaidMember(BYTE drive_number, BYTE position, IDE_DRIVE** out);
LONG IdeOpenRaidPort(BYTE port, BYTE path, BYTE target, BYTE lun, IDE_DRIVE** out);
// 0, the Win32 error of CloseHandle, or 6 for a null record.
DWORD IdeCloseDrive(IDE_DRIVE* drive);
// CreateFileA of a device for read and write; 0 or the Win32 error.
DWORD IdeOpenPort(const char* device_name, HANDLE* handle);
DWORD IdeCloseHandle(HANDLE handle);

// The storage adapter's bus type of "\\.\Scsi<port>:"; 127 when it can't be read.
int IdeQueryPortBusType(DWORD port);
// Bus type 3 or 11: kind 6; else the port's "Driver" (at most 12 bytes) in the driver table; else 0.
DWORD IdeClassifyPort(DWORD port);

// Commands: 0, -1 (null record, a record of another kind, an empty reply), or the Win32 error.
LONG IdeIdentify(IDE_DRIVE* drive, BYTE* identify /* 512 bytes */);
LONG IdeSmartReturnStatus(IDE_DRIVE* drive, BYTE* exceeded);
LONG IdeSmartReadData(HANDLE device, BYTE target, BYTE* data /* 512 bytes */);
// One ATA_PASS_THROUGH_EX with a 512-byte data buffer: flags, the task file (features, count, LBA
// low, mid, high, device, command), data out (for a write, 512 bytes) or in; *data_bytes the bytes the
// reply really holds (never past the 512, nor past what the control returned).
LONG IdeAtaPassThrough(HANDLE device, WORD flags, const BYTE (&task_file)[7], const BYTE* data_out,
                       BYTE* data_in, DWORD* data_bytes);
LONG IdeReadLogExt(IDE_DRIVE* drive, BYTE log, BYTE page, BYTE* data /* 512 */, DWORD* bytes);
// The vendor pass-through of an IDE RAID port (kind 3 only); `buffer` of `size` bytes, zero-filled by
// the caller, gets the signature and code here.
LONG IdeXideRequest(IDE_DRIVE* drive, DWORD code, DWORD size, BYTE* buffer);

void IdeDriveName(const IDE_DRIVE* drive, char* destination /* 12 */);
void IdeMemberName(const IDE_DRIVE* drive, DWORD index, char* destination /* 12 */);
// Swaps each byte pair, drops leading and trailing blanks, terminates; the text's length.
// `destination` holds length + 1 bytes.
DWORD IdeDecodeAtaString(char* destination, const BYTE* source, DWORD length);

// The health refresh of one disk (its AtaDisk record and drive): log countdown over the poll interval
// in seconds, log directory, temperatures, the vendor wear log, SMART state, status and condition. The
// result is that of IdeSmartReturnStatus.
LONG IdeRefreshDiskHealth(DWORD poll_seconds, IDE_DRIVE* drive, AtaDiskBytes& disk);

// The decoders the refresh uses, each reading no byte past `size`.
// The Device Statistics page 5: current temperature (byte 8), maximum operating and threshold (88).
void IdeApplyTemperatureStatistics(const BYTE* page, DWORD size, AtaDiskBytes& disk);
// The raw first byte of attribute 194 in SMART data, or 0.
BYTE IdeSmartTemperature(const BYTE* data, DWORD size);
// The SCT temperature table: critical (byte 7), threshold (byte 6) when still 0.
void IdeApplySctTable(const BYTE* table, DWORD size, AtaDiskBytes& disk);
// The vendor wear log page: hours used, endurance used and the wear-out flag when its identifier does
// not sort below the maker's.
void IdeApplyVendorLog(const BYTE* page, DWORD size, AtaDiskBytes& disk);
// Remaining hours and the wear status from hours and endurance used.
void IdeApplyWear(AtaDiskBytes& disk);
// Status after the SMART state (failed -1/other, exceeded) and the condition from the status.
void IdeApplySmartState(LONG result, BYTE exceeded, AtaDiskBytes& disk);
BYTE IdeConditionOfStatus(BYTE status);

// The ATAPI scan's walk of an IOCTL_SCSI_GET_INQUIRY_DATA reply of `size` bytes: every entry that lies
// wholly inside it, in chain order per bus; a chain stops at an entry already visited.
struct IdeInquiryEntry {
  BYTE path = 0;
  BYTE target = 0;
  BYTE lun = 0;
  std::vector<BYTE> inquiry;  // at most the entry's length and what the reply holds
};
std::vector<IdeInquiryEntry> IdeWalkInquiryData(const BYTE* reply, DWORD size);
