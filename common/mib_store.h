// The MIB store: the registry tree under which the service, the bridge service and the SNMP
// extension agents keep their groups' records and the trap store. One definition for all of them.
#pragma once

#include "platform/base/types.h"

// The store's root under HKEY_LOCAL_MACHINE. Key names compare without case, so the bridge
// service's and the agents' spellings ("KSB\MIBStore", "ksb\MibStore") name this same key.
inline constexpr WCHAR kMibStoreKey[] = u"System\\CurrentControlSet\\Services\\KSB\\MibStore";
// The trap store: one sub-key of the MIB store, one binary value per stored trap record.
inline constexpr WCHAR kTrapStoreSubKey[] = u"Traps";
