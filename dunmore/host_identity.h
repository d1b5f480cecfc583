// The host's identity in OSInformation: on full passes the host GUID (from the firmware's SMBIOS table
// when it has a usable one, else the one stored under "SOFTWARE\Tornel Seerwell Agent", else a new one),
// its text and the pass's local time; on periodic passes the count of "KPZIS1" shares; on every pass the
// web management port and the worst file-system condition. Also the SMBIOS access the group status uses
// (the status of structure 198).
//
// The SMBIOS table comes through the firmware-table interface (common/smbios.h); a host without one has
// no SMBIOS data, and the GUID text is then left as it was.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "common/records/os_information.h"
#include "common/smbios.h"
#include "platform/base/types.h"

namespace dunmore {

// Under HKLM, permanent: "hostGUID" (REG_BINARY, 16 bytes) and "UseSMBIOSGuid" (REG_DWORD, nonzero when
// the GUID was taken from SMBIOS; the bridge service writes 0 on each refresh).
inline constexpr WCHAR kAgentKey[] = u"SOFTWARE\\Tornel Seerwell Agent";
inline constexpr WCHAR kHostGuidValue[] = u"hostGUID";
inline constexpr WCHAR kUseSmbiosGuidValue[] = u"UseSMBIOSGuid";
// Under HKLM: the web management service's "HTTPPort" (4 bytes).
inline constexpr WCHAR kWebManagementKey[] = u"System\\CurrentControlSet\\Services\\KPZWebMgmt\\Parameters";

using HostGuid = std::array<BYTE, 16>;

// Fills the identity fields of `record` (770, 786, 796, 804, 824, 864) for a full or periodic pass. 0, or
// the registry error of opening or creating the agent key (event 0x04350844) or of writing "hostGUID"
// (0x04350845).
DWORD UpdateHostIdentity(os_information::Record& record, bool full, bool periodic);

// The upper-case 8-4-4-4-12 text of 16 bytes read as a GUID (first three fields little-endian); empty
// for 16 zero bytes.
std::string FormatGuidText(const HostGuid& guid);

// The local shares whose names begin "KPZIS1" (without case); 0 when they can't be listed (event
// 0x84350842).
DWORD CountKpzShares();

// The GUID a table gives: structure 226's bytes 4-19, else structure 1's bytes 8-23, each only when its
// formatted part holds them and they are neither all zero nor all 0xFF.
std::optional<HostGuid> SmbiosHostGuid(const SMBIOS& table);
// Structure 198's status byte (10) as the group status wants it: 0 -> 0, 1 -> 1, 2 -> 3, 3 -> 2, anything
// else or no such structure (of at least 11 bytes) -> 1.
DWORD SmbiosType198StatusOf(const SMBIOS& table);

// The process's SMBIOS table: loaded when the firmware has one of version 2.1 or later.
bool LoadSmbios();
bool IsSmbiosLoaded();
// The instance-th (0 first) structure of a type; false when there is none or no table is loaded. The
// pointer stays valid until FreeSmbios.
bool FindSmbiosStructure(BYTE type, int instance, const SMBIOS_RECORD** structure);
void FreeSmbios();
// SmbiosType198StatusOf the firmware's table (1 without one).
DWORD SmbiosType198Status();

// For tests: forgets the version kept from the last full pass and the loaded table.
void ResetHostIdentityForTesting();

}  // namespace dunmore
