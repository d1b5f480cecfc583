// SAS topology discovery over the CSMI controls: the adapters behind the SCSI ports, one discovery pass
// over each with its condition roll-up, the volatile tree "HKLM\SYSTEM\QVTLRStorage\SCSI" with the
// `Box` values and the SCSI status twin, and the two entry points of the SAS collector. Runs on the
// collection thread only.
#pragma once

#include "platform/base/types.h"

// The `SasHBA` records (512 bytes each) of every adapter after a full pass with a rescan of all SCSI
// ports. A null count gives ERROR_INVALID_DATA (13); a pass error is returned; then up to *count records
// are copied into the buffer (when given) and, when *count was 0 or less, the number of adapters is
// stored. Callers ask with a null buffer and 0 first.
LONG SasGetHbaRecords(void* buffer, LONG* count);
// The same for the `SasPhyDrv` records (458 bytes each) of every drive of every adapter.
LONG SasGetPhyDrvRecords(void* buffer, LONG* count);
// One discovery pass; the adapter rescan's error, or 0.
LONG SasTopologyRefresh();

// The model code of a board id (2 for one outside the maker's table), and whether discovery takes an
// adapter with that board id.
BYTE SasBoardModel(DWORD board_id);
bool SasBoardAccepted(DWORD board_id);

// Counts of the last pass, for tests, the discovery host and the benchmark.
struct SasTopologyCounts {
  DWORD adapters = 0;
  DWORD drives = 0;
  DWORD logical_drives = 0;
  DWORD tapes = 0;
  DWORD boxes = 0;
  DWORD expanders = 0;
  BYTE condition = 0;
};
SasTopologyCounts SasTopologyCountsNow();
// Frees every adapter and forgets the topology (tests only).
void SasTopologyResetForTesting();
