// The IDE data library: the IDE and SATA controllers the standard IDE, ATAPI and SATA port drivers (and
// two IDE RAID drivers) serve, their ATA disks, ATAPI devices and the IDE RAID controllers' logical
// drives, found once at initialisation and kept in a process-wide tree. Every request refreshes their
// state and mirrors the tree into the volatile registry tree "SYSTEM\QVTLRStorage\Ide". No locks: the
// collection thread is its only caller, apart from the initialisation at static construction.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "common/records/ide_records.h"
#include "platform/base/types.h"
#include "tlr/storage/ata_drive.h"

using IdeControllerBytes = std::array<BYTE, ide_controller_record::kSize>;

// The library's own volatile records.
namespace atapi_device_record {
constexpr std::size_t kController = 0;
constexpr std::size_t kDevice = 1;
constexpr std::size_t kModel = 2;
constexpr std::size_t kModelSize = 41;
constexpr std::size_t kFirmware = 43;
constexpr std::size_t kFirmwareSize = 9;
constexpr std::size_t kType = 52;  // peripheral device type + 2
constexpr std::size_t kSubKind = 53;
constexpr std::size_t kChannel = 54;
constexpr std::size_t kTarget = 55;  // target id + 2
constexpr std::size_t kSize = 56;
static_assert(kTarget + 1 == kSize);
inline constexpr char kVolatileSubKey[] = "QVTLRStorage\\Ide\\AtapiDevice";
inline constexpr char kPrefix[] = "AtapiDevice";
}  // namespace atapi_device_record

namespace identification_record {
constexpr std::size_t kSlot = 0;  // u32
constexpr std::size_t kModel = 4;
constexpr std::size_t kModelSize = 41;
constexpr std::size_t kFirmware = 66;
constexpr std::size_t kFirmwareSize = 10;
constexpr std::size_t kOne76 = 76;     // u32 1
constexpr std::size_t kType = 112;     // u32
constexpr std::size_t kSubKind = 116;  // u32
constexpr std::size_t kOnes = 120;     // three u32 1
constexpr std::size_t kSize = 132;
static_assert(kOnes + 12 == kSize);
inline constexpr char kVolatileSubKey[] = "QVTLRStorage\\Ide\\Device";
inline constexpr char kPrefix[] = "Identification";
}  // namespace identification_record

namespace logical_drive_record {
constexpr std::size_t kController = 0;
constexpr std::size_t kNumber = 1;
constexpr std::size_t kFaultTolerance = 2;
constexpr std::size_t kStatus = 3;
constexpr std::size_t kCondition = 4;
constexpr std::size_t kRebuilding = 5;
constexpr std::size_t kSlot = 6;
constexpr std::size_t kSizeMb = 8;     // u32
constexpr std::size_t kStripeKb = 12;  // u32
constexpr std::size_t kMembers = 16;   // count, then up to 8 disk indices
constexpr std::size_t kSpares = 25;
constexpr std::size_t kListSize = 9;
constexpr std::size_t kModel = 34;
constexpr std::size_t kModelSize = 81;
constexpr std::size_t kOsName = 115;
constexpr std::size_t kOsNameSize = 12;
constexpr std::size_t kSize = 127;
static_assert(kOsName + kOsNameSize == kSize && kSpares + kListSize + 0 == kModel);
inline constexpr char kVolatileSubKey[] = "QVTLRStorage\\Ide\\LogicalDrive";
inline constexpr char kPrefix[] = "LogicalDrive";
}  // namespace logical_drive_record

constexpr DWORD kIdeErrorSystemKey = 0x84350E01u;
constexpr DWORD kIdeErrorInitKey = 0x84350E02u;
constexpr DWORD kIdeErrorTableKey = 0x84350E03u;
constexpr BYTE kIdeGroupArc = 14;
constexpr DWORD kIdePollSeconds = 120;

// Initialisation: the volatile keys made again, discovery, empty controllers dropped, one refresh.
// 0 or the first error.
LONG IdeLibraryInit();
// Refresh (with the revisions), then the Controller (699 bytes each) or AtaDisk (136 bytes each)
// records. 13 for a null count, or a positive count with a null destination. A count of 0 or less is
// set to the number available (left as it is with no controller); at most *count are copied.
LONG IdeGetControllers(void* destination, LONG* count);
LONG IdeGetDisks(void* destination, LONG* count);
LONG IdeRefresh(BYTE write_revisions);

// Pieces the tests and the fuzz target reach.
// The transfer mode of a parallel ATA disk from IDENTIFY; 1 when none decodes.
BYTE IdeTransferMode(const BYTE* identify);
// Capacity in MB from IDENTIFY (words 60-61, or 100-103 when those say 0x0FFFFFFF).
DWORD IdeCapacityMb(const BYTE* identify);
// Inserts a disk index into a 9-byte index list in ascending order; a ninth is dropped.
void IdeInsertIndex(BYTE* list, BYTE index);
// The logical drive status and condition from a control-1 reply of `size` bytes (members clamped to
// the 4 that fit), with the rebuilt member's position (255 none).
struct IdeLogicalState {
  BYTE status = 1;
  BYTE rebuilding_member = 255;
};
IdeLogicalState IdeLogicalDriveState(const BYTE* reply, DWORD size);

// Tests: forgets the tree and the counters, closing the drives.
void IdeLibraryResetForTesting();
// Tests: the poll interval the next refreshes use.
void IdeSetPollSecondsForTesting(DWORD seconds);
