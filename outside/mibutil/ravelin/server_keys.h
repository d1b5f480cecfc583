// The server agent's key indexes: which MIB-store sub-key each index names. The group keys first, then
// the keys of the server groups' scalars and tables, each where its writer puts its values.
#pragma once

#include <string_view>

#include "platform/base/types.h"

struct ServerKeyName {
  DWORD key_index;
  std::string_view name;  // below the MIB store root
};

inline constexpr ServerKeyName kServerKeyNames[] = {
    // The groups.
    {58, "TornelServer\\Std_Equip"},
    {59, "TornelServer\\System"},
    {56, "TornelServer\\Health"},
    {31, "TornelServer\\RemoteSeerwell"},
    {24, "TornelServer\\Rack"},
    // Standard equipment.
    {4, "TornelServer\\Std_Equip\\Component\\Cpu"},
    {5, "TornelServer\\Std_Equip\\Component\\Fpu"},
    {6, "TornelServer\\Std_Equip\\Component\\Memory"},
    {7, "TornelServer\\Std_Equip\\Component\\CMOS"},
    {9, "TornelServer\\Std_Equip\\Component\\EISA\\Slot"},
    {10, "TornelServer\\Std_Equip\\Component\\EISA\\Function"},
    {11, "TornelServer\\Std_Equip\\Component\\Cache"},
    {16, "TornelServer\\Std_Equip\\Component\\ROM"},
    {17, "TornelServer\\Std_Equip\\Component\\ROM\\OptRom"},
    {18, "TornelServer\\Std_Equip\\Component\\Keyboard"},
    {19, "TornelServer\\Std_Equip\\Component\\Video"},
    {20, "TornelServer\\Std_Equip\\Component\\Serial"},
    {21, "TornelServer\\Std_Equip\\Component\\Parallel"},
    {22, "TornelServer\\Std_Equip\\Component\\Floppy"},
    {23, "TornelServer\\Std_Equip\\Component\\FixedDisk"},
    // Where the system collector writes its PciSlot records (not the bridge service's sibling keys
    // "PCI" and "Slot").
    {77, "TornelServer\\Std_Equip\\Component\\PCI\\Slot"},
    // The 2.15 table's key: named by nothing else and written by nothing; the bridge service creates it.
    {130, "TornelServer\\Std_Equip\\Component\\Usb"},
    {139, "TornelServer\\Std_Equip\\Component\\Processor"},
    {141, "TornelServer\\Std_Equip\\Component\\PCIeDisk"},
    {142, "TornelServer\\Std_Equip\\Component\\PCIeDiskStatus"},
    // System information.
    {1, "TornelServer\\System\\Component\\Security"},
    {2, "TornelServer\\System\\Component\\SystemBoard"},
    {12, "TornelServer\\System\\Component\\RackEnclosure"},
    {50, "TornelServer\\System\\Component\\Board"},
    {51, "TornelServer\\System\\Component\\BoardRev"},
    {87, "TornelServer\\System\\Component\\SystemBoard\\CpuPatch"},
    {97, "TornelServer\\System\\Component\\HotPlug"},
    {98, "TornelServer\\System\\Component\\HotPlug\\Slot"},
    {135, "TornelServer\\System\\Component\\VirSystem"},
    // Health: the scalars' values.
    {47, "TornelServer\\Health\\Component"},
    {52, "TornelServer\\Health\\Component\\CPR"},
    {39, "TornelServer\\Health\\Component\\Thermal"},
    {53, "TornelServer\\Health\\Component\\SysUtil"},
    {73, "TornelServer\\Health\\Component\\Ftps"},
    {38, "TornelServer\\Health\\Component\\IRC"},
    {134, "TornelServer\\Health\\Component\\Power\\Meter"},
    {144, "TornelServer\\Health\\Component\\SysBoardFru"},
    {145, "TornelServer\\Health\\Component\\PowerFailure"},
    {147, "TornelServer\\Health\\Component\\InterlockFailure"},
    // Health: the tables' rows.
    {48, "TornelServer\\Health\\Component\\CriticalErr"},
    {49, "TornelServer\\Health\\Component\\CorrectedMem"},
    {30, "TornelServer\\Health\\Component\\PostMsg"},
    {91, "TornelServer\\Health\\Component\\SystemEventLog"},
    {40, "TornelServer\\Health\\Component\\Thermal\\FanTable"},
    {94, "TornelServer\\Health\\Component\\Thermal\\RedundantFanTable"},
    {95, "TornelServer\\Health\\Component\\Thermal\\Temperature"},
    {88, "TornelServer\\Health\\Component\\PciUtil"},
    {93, "TornelServer\\Health\\Component\\Power\\Supply"},
    {96, "TornelServer\\Health\\Component\\Power\\Converter"},
    {143, "TornelServer\\Health\\Component\\SysBackupBattery\\SysBattery"},
    {146, "TornelServer\\Health\\Component\\PowerFailure\\PowerFailureTable"},
    {148, "TornelServer\\Health\\Component\\InterlockFailure\\InterlockFailureTable"},
    {137, "TornelServer\\Health\\Component\\AMPMemory\\MemBoard"},
    {136, "TornelServer\\Health\\Component\\AMPMemory\\MemModule"},
    {149, "TornelServer\\Health\\Component\\Memory\\NVDIMM"},
    // The remote-management board: its scalars' values and its tables' rows, where the bridge service
    // writes them (140, the IPv6 configuration, is created empty by the bridge service and written by
    // nothing).
    {32, "TornelServer\\RemoteSeerwell\\Component\\Controller"},
    {34, "TornelServer\\RemoteSeerwell\\Component\\EventLog"},
    {35, "TornelServer\\RemoteSeerwell\\Component\\Modem"},
    {122, "TornelServer\\RemoteSeerwell\\Component\\Nic\\Config"},
    {123, "TornelServer\\RemoteSeerwell\\Component\\Nic\\Stats"},
    {140, "TornelServer\\RemoteSeerwell\\Component\\Nic\\Ipv6Config"},
    {150, "TornelServer\\RemoteSeerwell\\Component\\Nic\\Ipv6Address"},
    {151, "TornelServer\\RemoteSeerwell\\Component\\Nic\\Ipv6Dhcp"},
    {152, "TornelServer\\RemoteSeerwell\\Component\\Nic\\Ipv6Slaac"},
    {153, "TornelServer\\RemoteSeerwell\\Component\\Nic\\Ipv6Route"},
    {154, "TornelServer\\RemoteSeerwell\\Component\\Nic\\Ipv6Gateway"},
    // The rack group's tables, written by the rack and enclosure collection outside the package.
    {25, "TornelServer\\Rack\\Component\\Rack221"},
    {26, "TornelServer\\Rack\\Component\\Rack2311"},
    {27, "TornelServer\\Rack\\Component\\Rack2312"},
    {28, "TornelServer\\Rack\\Component\\Rack2313"},
    {29, "TornelServer\\Rack\\Component\\Rack2314"},
    {131, "TornelServer\\Rack\\Component\\Rack2315"},
    {36, "TornelServer\\Rack\\Component\\Rack2321"},
    {37, "TornelServer\\Rack\\Component\\Rack2331"},
    {41, "TornelServer\\Rack\\Component\\Rack2411"},
    {42, "TornelServer\\Rack\\Component\\Rack2511"},
    {43, "TornelServer\\Rack\\Component\\Rack2611"},
    // The two memory tables no writer fills: the keys the bridge service creates beside NVDIMM.
    {45, "TornelServer\\Health\\Component\\Memory\\MemBoard"},
    {44, "TornelServer\\Health\\Component\\Memory\\MemModule"},
};
