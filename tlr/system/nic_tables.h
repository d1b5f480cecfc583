// The NIC collector's three table passes (physical interfaces, logical interfaces, VLANs) and its
// trap pass. Each pass reads `fenwick`'s records, completes them from the collector's interface list,
// writes its table into the snapshot tree and stores the published rows as records under the MIB
// store key KPZNIC, where the NIC agent reads them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/mib_store.h"
#include "common/records/nic_records.h"
#include "platform/base/types.h"
#include "tlr/system/nic_interface_list.h"
#include "tlr/trap/trap.h"

class DATACOLLECTOR;
class MIBTREE;
class SMBIOS;

inline constexpr WCHAR kNicStorePhysKey[] =
    u"System\\CurrentControlSet\\Services\\KSB\\MibStore\\KPZNIC\\Interface\\PhysInterface";
inline constexpr WCHAR kNicStoreLogKey[] =
    u"System\\CurrentControlSet\\Services\\KSB\\MibStore\\KPZNIC\\Interface\\LogInterfaceMap";
inline constexpr WCHAR kNicStoreVlanKey[] =
    u"System\\CurrentControlSet\\Services\\KSB\\MibStore\\KPZNIC\\Interface\\VlanInterface";

// The stored copies keep a speed in units of 100 bit/s (Mbit/s x 10000) while that fits 32 bits.
DWORD NicStoredSpeed(DWORD megabits);
// The published speed in bit/s (Gauge32): Mbit/s x 1000000 up to 4294 Mbit/s, else 0.
DWORD NicPublishedSpeed(DWORD megabits);

// The physical table tornel.18.2.3.1.1 and its PhysAdapter copies; fills PhysRowNameList. `collector`
// (may be null) takes the rows' conditions; `smbios` (may be null) serves the firmware lookup.
void WritePhysInterfaceTable(std::vector<NicInterfaceEntry>& interfaces, DATACOLLECTOR* collector,
                             MIBTREE* snapshot, const SMBIOS* smbios);
// The duplex byte of IntlLan_DuplexStatus for the adapter (last match), 1 when unknown.
DWORD QueryDuplexStatus(const std::string& adapter_name, BYTE& duplex);
// The firmware version text of a listed adapter model from the maker's SMBIOS structures (types 203,
// 240, 9 and 41), written into the record's firmware field; the record is left alone without a match.
void LookUpNicFirmware(const SMBIOS& smbios, PhysAdapter& record);
// Whether (vendor << 16 | device, subsystem) is one of the adapter models with firmware data.
bool IsListedNicModel(DWORD vendor_device, DWORD subsystem);

// The logical table tornel.18.2.2.1.1, the condition scalar tornel.18.2.2.2.0, the InterfaceMap
// copies and the bridge values; fills LogRowNameList.
void WriteLogInterfaceTable(std::vector<NicInterfaceEntry>& interfaces, DATACOLLECTOR* collector,
                            MIBTREE* snapshot);
// The interface that carries the IP configuration of a logical interface (its own first index, or the
// host's virtual adapter of the Hyper-V switch it is bound to, whose IPv6 text then goes into the
// record).
DWORD ResolveTeamIpInterface(InterfaceMap& record, DWORD& ip_index);
// The adapter's unicast IPv6 addresses, blank-separated, into `text` (cut to `size` - 1); 1 when one
// was found.
int GetAdapterIpv6Addresses(const std::string& adapter_guid, char* text, std::size_t size);

// The VLAN table tornel.18.2.4.1.1 and its VlanMap copies.
void WriteVlanTable(MIBTREE* snapshot);

// The trap pass over `fenwick`'s trap keys, and its parts.
void ProcessNicTraps(std::vector<NicInterfaceEntry>& interfaces);
DWORD ReadNicTrap(DWORD trap_number, TrapData& record, std::u16string& value_name,
                  std::size_t value_index = 0);
void SendNicTrap(DWORD trap_number, const TrapData& record);
// The trap with its 10 bindings (11 for 18013 and 18014); null when traps are disabled.
TrapPtr BuildNicTrap(DWORD trap_number, const TrapData& record, const std::string& host,
                     const std::string& system_id);
std::string GetSystemIdText(const SMBIOS* smbios);

// The trap numbers and their keys under SYSTEM\QVTLRNetwork.
inline constexpr DWORD kNicTrapConnectivityRegained = 18011;
inline constexpr DWORD kNicTrapConnectivityLost = 18012;
inline constexpr DWORD kNicTrapRedundancyIncreased = 18013;
inline constexpr DWORD kNicTrapRedundancyReduced = 18014;
// The key of a trap number, or null.
const WCHAR* NicTrapKey(DWORD trap_number);
