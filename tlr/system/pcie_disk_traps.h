// PCIe disk change traps: 1015 while a disk is at or above its reference temperature, 1016 when it falls
// below it, 1017 when its controller status text changes, 1018 when its state code changes.
#pragma once

#include <vector>

#include "platform/base/types.h"
#include "tlr/system/pcie_disks.h"
#include "tlr/trap/trap.h"

constexpr DWORD kPcieDiskHotTrap = 1015;
constexpr DWORD kPcieDiskCooledTrap = 1016;
constexpr DWORD kPcieDiskStatusTrap = 1017;
constexpr DWORD kPcieDiskStateTrap = 1018;

// Condition of a controller status text (without case): "ok" 2; "degraded", "pred fail" 3; "error",
// "stressed", "nonrecover", "no contact", "lost comm" 4; any other 1.
INT PcieStatusTextCondition(const std::string& status);
// Condition of a state code: 2 → 2; 3, 4, 5 → 3; 6 → 4; any other 1.
INT PcieStateCodeCondition(BYTE state);

// The traps one comparison raises, in order, each with the current disk it reports.
struct PcieDiskTrap {
  DWORD number;
  PcieDiskInfo disk;
};
std::vector<PcieDiskTrap> ComparePcieDisks(const std::vector<PcieDiskInfo>& previous,
                                           const std::vector<PcieDiskInfo>& current);

// The trap's bindings (null when traps are off).
TrapPtr BuildPcieDiskTrap(DWORD trap_number, const PcieDiskInfo& disk, const char* system_name);
// Builds it with the computer's fully qualified physical DNS name ("Unknown" when unreadable) and sends it.
void SendPcieDiskTrap(DWORD trap_number, const PcieDiskInfo& disk);

// One cycle's check: enumerates the disks again; nothing when the list is empty (the previous list stays);
// otherwise raises the traps and makes `previous` a copy of the list without device paths.
void CheckPcieDiskChanges(std::vector<PcieDiskInfo>* previous);
// The same over a given list (tests, benchmarks).
void CheckPcieDiskList(std::vector<PcieDiskInfo> current, std::vector<PcieDiskInfo>* previous);
