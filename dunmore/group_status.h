// The group status array: at the end of every pass, the state of every MIB group of the store gathered
// into "MibStatusArray" (common/records/mib_status_array.h), with the health summary at the start of
// OSInformation's health status (1124-1139) refreshed from twelve values of plain HKLM keys. On the
// first build of a process only the host's own groups ("TornelHost") are scanned; later builds add the
// server, storage and NIC groups.
#pragma once

#include <array>
#include <vector>

#include "common/records/mib_status_array.h"
#include "common/records/os_information.h"
#include "platform/base/types.h"

namespace dunmore {

using MibStatusArray = std::array<BYTE, mib_status_array::kSize>;

// The event whose existence says the web agent runs (flag bit 3 of the summary).
inline constexpr WCHAR kWebAgentEvent[] = u"KpzWebAgent running";

// Fills the entries of the groups below `root` of the MIB store (a key per group with a 6-byte
// "MibStats" whose arc is below 27, and optionally a "SoftwareRevisions" whose first two bytes it takes),
// in the subkeys' order; a value that can't be read skips the group, a subkey that can't be opened ends
// the scan. 0, or the error of opening the root.
DWORD ScanGroupRoot(const WCHAR* root, MibStatusArray& array);

// One group key's entry from its values as read (null: the value could not be read; a shorter value
// reads as zeros past its end): a readable MibStats whose arc is below 27 fills entry `arc` with
// {1, condition, running, revision}, the last two from a readable SoftwareRevisions, else 0. False
// when the group is skipped.
bool FillGroupEntry(const std::vector<BYTE>* mib_stats, const std::vector<BYTE>* revisions,
                    MibStatusArray& array);

// Bytes 1124-1139 of the record: 1124 and 1125 := 1, then the twelve values read in order, each into its
// field; the first that can't be read ends the update. When all were read, 1124 := the highest of 2 and
// the processor and health bytes, 1125 := the highest of 1124 and the other bytes.
void UpdateHealthSummary(os_information::Record& record);

// Builds the array (`record` gets the health summary and gives the share count) and writes it. 0, the
// error of opening the store, "TornelHost" or "TornelHost\Host\Component", or of the write.
DWORD BuildGroupStatusArray(os_information::Record& record, MibStatusArray* built = nullptr);

// For tests: the next build is the first again and reads the SMBIOS status again.
void ResetGroupStatusForTesting();

}  // namespace dunmore
