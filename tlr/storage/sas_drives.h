// SAS topology, drives: what a drive's SCSI and ATA replies say, decoded with every length checked
// against the bytes that came back, and the status rules of the drive, tape and logical-drive
// records.
#pragma once

#include <cstddef>
#include <optional>

#include "platform/base/types.h"

// Capacity in MiB of a drive with that last logical block and block length: (LBA + 1) x length >> 20,
// computed without overflow and held at 0xFFFFFFFF; 0 for a block length of 0.
DWORD SasCapacityMib(ULONGLONG last_lba, DWORD block_length);
// READ CAPACITY(10) (8 bytes) and (16) (32 bytes requested, 12 needed): the last block and the length.
struct SasCapacity {
  ULONGLONG last_lba = 0;
  DWORD block_length = 0;
};
std::optional<SasCapacity> SasDecodeReadCapacity10(const BYTE* data, std::size_t length);
std::optional<SasCapacity> SasDecodeReadCapacity16(const BYTE* data, std::size_t length);

// Rotation class from MODE SENSE(6) page 0x04 (data from the mode header on): 2 about 7200 rpm, 3 about
// 10000, 4 about 15000, 1 anything else or a reply too short.
BYTE SasRotationClass(const BYTE* data, std::size_t length);
// Exception reporting from MODE SENSE(6) page 0x1C: 2 disabled (DEXCPT), 3 enabled; 1 for no reply.
BYTE SasExceptionReporting(const BYTE* data, std::size_t length);
// Failure prediction from LOG SENSE page 0x2F: 3 + the qualifier's high nibble for ASC 0x5D, else 2; 1
// for no reply.
BYTE SasFailurePrediction(const BYTE* data, std::size_t length);
// Grown defects from READ DEFECT DATA(10); nothing when the reply is short or the list length is 0.
std::optional<DWORD> SasGrownDefects(const BYTE* data, std::size_t length);

// The maker's wear page (SAS log page 0x36, SATA log 0xB6) carries this at data byte 64.
inline constexpr char kSasWearSignature[5] = "QVWR";
constexpr DWORD kUnknownFigure = 0xFFFFFFFFu;
struct SasWear {
  DWORD power_on_hours = kUnknownFigure;
  DWORD wear_used = kUnknownFigure;  // hundredths of a percent
  DWORD remaining_hours = kUnknownFigure;
  BYTE wear_out_flag = 0;
  BYTE unavailable = 0;
  BYTE wear_status = 1;
  bool worn_out = false;  // the drive's status becomes 10
};
// The wear figures and status of a wear page, or nothing when the page is short or its signature
// sorts below kSasWearSignature (the drive then has no wear data).
std::optional<SasWear> SasDecodeWearPage(const BYTE* data, std::size_t length);
// The validity check, remaining hours and wear status of figures read from a wear page (hours, wear
// used and the wear-out flag filled in).
void SasFinishWear(SasWear& wear);
// The wear status of the figures (and whether the drive is worn out).
BYTE SasWearStatus(SasWear& wear);

// Status rules of a drive record.
BYTE SasDriveCondition(BYTE status);
// The status once a drive has gone missing: 2 -> 6, 3 -> 7, 4 -> 8, 5 -> 9, 10 -> 11, 12 -> 13; other
// codes stay.
BYTE SasMissingStatus(BYTE status);
// Step "status" of a drive refresh: no model 4, no capacity 5, prediction above 2 on an ok drive 3, an
// abnormal slot 12.
BYTE SasDriveStatus(BYTE status, bool model_empty, DWORD capacity_mib, BYTE prediction, BYTE slot_state);

// RAID sets: the configuration buffer for at most `max_drives` drives per set, with the count held to
// 1..128 (a driver's 0 would leave no room for the set itself, a huge one would wrap).
constexpr DWORD kSasMaxRaidDrives = 128;
std::size_t SasRaidConfigSize(DWORD max_drives);
// How many drive entries of a RAID configuration reply may be read: its count, held to the entries
// the buffer holds and the reply really returned.
std::size_t SasRaidDriveEntries(const BYTE* buffer, std::size_t buffer_size, std::size_t returned);
BYTE SasRaidLevel(BYTE csmi_raid_type);
BYTE SasRaidSetStatus(BYTE csmi_status);
BYTE SasRaidSetState(BYTE status);
// A member's drive status from its entry's drive status.
BYTE SasRaidDriveStatus(BYTE csmi_drive_status);
// A drive's configuration from its entry's usage: 2 member, 3 spare, 4 other.
BYTE SasRaidDriveConfiguration(BYTE csmi_usage);

// Port names and placement by adapter model and phy.
const char* SasPortName(BYTE model, BYTE phy);
bool SasIsInternalPort(BYTE model, BYTE phy);

// The serial number from a unit serial number page (VPD 0x80): the non-blank characters from byte 4
// on, within the page and the reply, at most `capacity` - 1 of them.
void SasSerialFromVpd(const BYTE* data, std::size_t length, char* serial, std::size_t capacity);
