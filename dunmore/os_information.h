// The host OS record OSInformation (layout: common/records/os_information.h): built whole at start,
// its Telnet state and memory counts refreshed on every pass, and written whole to the MIB store.
#pragma once

#include "common/records/os_information.h"
#include "platform/base/types.h"

namespace dunmore {

// Fills the start fields: the texts at 0, 256, 512 and 868, the OS type code (768), the Telnet state
// (769) and 800; zeroes 1124-1379. Other fields are left as they are.
void BuildOsInformation(os_information::Record& record);

// True when TCP port 23 is taken on this host (and HostFlags bit 0 is clear).
bool ProbeTelnetPort();

// The four memory counts (808-823), each (bytes >> 20) + 1; left as they are when the memory status
// cannot be read.
void FillOsMemoryCounts(os_information::Record& record);

// Writes the whole record as REG_BINARY "OSInformation" under MibStore\TornelHost\Host\Component,
// creating neither key. 0, or the registry error of the open or the write (an open failure is also
// reported as event 0x84350801 or 0x84350803).
DWORD WriteOsInformation(const os_information::Record& record);

// For tests: HostFlags is read again by the next probe.
void ResetTelnetProbeForTesting();

}  // namespace dunmore
