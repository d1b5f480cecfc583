// The storelib adapter: host adapters, physical drives and logical drives from the outside RAID/HBA
// management library "storelib.dll", when it is installed. The library is loaded by name and driven
// through its single export `ProcessLibCommand` with 40-byte command packets; its replies become
// `SasHBA`, `SasPhyDrv` and `SasLogDrv` records. Every count and offset of a reply is held to the reply
// buffer. Runs on the collection thread only; the library state is not locked.
#pragma once

#include <array>
#include <vector>

#include "common/records/sas_records.h"
#include "platform/base/types.h"

using SasHbaBytes = std::array<BYTE, sas_hba_record::kSize>;
using SasPhyDrvBytes = std::array<BYTE, sas_phy_drv_record::kSize>;
using SasLogDrvBytes = std::array<BYTE, sas_log_drv_record::kSize>;

// The library's entry: the packet's address; 0 for success.
using StorelibEntry = int (*)(void* packet);
inline constexpr char kStorelibLibrary[] = "storelib.dll";
inline constexpr char kStorelibExport[] = "ProcessLibCommand";
constexpr std::size_t kStorelibPacketSize = 40;
constexpr DWORD kStorelibMaxControllers = 64;
// The serial-number command's refusal for a controller id above 0xFFFFFF.
constexpr DWORD kStorelibBadController = 32782;

// A storelib drive and the drive number the SAS collector gave it.
struct StorelibDriveMapEntry {
  DWORD controller_index = 0;
  DWORD device_id = 0;
  DWORD drive_number = 0;
};

// 0 when the library is loaded, initialised and reports a controller (at once when it is already
// loaded); 1168 (ERROR_NOT_FOUND) when the library or its controllers are absent, which frees it again
// so that the next call retries; the initialisation's status otherwise.
DWORD StorelibLoad();
// The controller ids of the last load; the storelib controller index runs from 0 to count - 1.
DWORD StorelibControllerCount();

// Each returns the status of its last failing command, or 0.
DWORD StorelibGetHbaRecords(std::vector<SasHbaBytes>* records);
DWORD StorelibGetDrives(std::vector<SasPhyDrvBytes>* records, std::vector<DWORD>* device_ids,
                        DWORD controller_index);
DWORD StorelibGetLogicalDrives(std::vector<SasLogDrvBytes>* records,
                               const std::vector<StorelibDriveMapEntry>& drive_map);

// The drive status from the drive information's counts and failure byte, and its condition.
BYTE StorelibDriveStatus(DWORD error_count_1, DWORD error_count_2, DWORD predictive_failures, BYTE failure);
BYTE StorelibDriveCondition(BYTE status);

// Tests: an entry used in place of the library (null: the library again). With it, "loading" counts a
// load and freeing counts a free, as the library's would.
void StorelibSetEntryForTesting(StorelibEntry entry);
struct StorelibLoadCounts {
  DWORD loads = 0;
  DWORD frees = 0;
};
StorelibLoadCounts StorelibLoadCountsNow();
// Forgets the library state (frees a loaded library).
void StorelibResetForTesting();
