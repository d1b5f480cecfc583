// The MIB store: the registry tree under which the service, the bridge service and the SNMP
// extension agents keep their groups' records and the trap store. One definition for all of them.
#pragma once

#include "platform/base/types.h"

// The store's root under HKEY_LOCAL_MACHINE. Key names compare without case, so the bridge
// service's and the agents' spellings ("KSB\MIBStore", "ksb\MibStore") name this same key.
inline constexpr WCHAR kMibStoreKey[] = u"System\\CurrentControlSet\\Services\\KSB\\MibStore";
// The trap store: one sub-key of the MIB store, one binary value per stored trap record.
inline constexpr WCHAR kTrapStoreSubKey[] = u"Traps";

// Every group key of the store carries its group header: the revision of the group's data and the
// group's condition, written by the bridge service and answered by the agents' group scalars.
inline constexpr WCHAR kMibStatsValue[] = u"MibStats";  // REG_BINARY, see records/mib_stats_record.h
inline constexpr WCHAR kRevMajorValue[] = u"RevMajor";  // REG_DWORD
inline constexpr WCHAR kRevMinorValue[] = u"RevMinor";  // REG_DWORD

// The storage groups' keys below the store's root.
inline constexpr WCHAR kDriveArrayGroupKey[] = u"TornelStorage\\DriveArray";
inline constexpr WCHAR kScsiGroupKey[] = u"TornelStorage\\SCSI";
inline constexpr WCHAR kStorageSystemGroupKey[] = u"TornelStorage\\StorageSystem";
inline constexpr WCHAR kIdeGroupKey[] = u"TornelStorage\\Ide";
inline constexpr WCHAR kFibreArrayGroupKey[] = u"TornelStorage\\FCA";
