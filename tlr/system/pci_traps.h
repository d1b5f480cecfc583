// PCI device change traps: 1019 when the cycle's PCI device list grew, 1020 when it shrank.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "platform/base/types.h"
#include "tlr/system/pci_tables.h"
#include "tlr/trap/trap.h"

constexpr DWORD kPciDeviceAddedTrap = 1019;
constexpr DWORD kPciDeviceRemovedTrap = 1020;

// The trap one comparison raises, and the entry it reports: nothing when the counts are equal or either
// list is empty. The entry is the first of the longer list whose bus, device and function appear
// nowhere in the shorter one; when every one appears, the last of the longer list.
std::optional<std::pair<DWORD, PciDeviceEntry>> DetectPciDeviceChange(
    const std::vector<PciDeviceEntry>& current, const std::vector<PciDeviceEntry>& previous);

// The trap's bindings: sysName.0 = `system_name`, tornel.11.2.11.1.0 = 8, and the function table's
// columns 1 to 3 at the entry's bus.device.function. Null when traps are off.
TrapPtr BuildPciDeviceTrap(DWORD trap_number, const PciDeviceEntry& entry, const char* system_name);
// Builds the trap with the computer's fully qualified physical DNS name ("Unknown" when it can't be
// read) and sends it.
void SendPciDeviceTrap(DWORD trap_number, const PciDeviceEntry& entry);

// The change check of one cycle: nothing when `current` is empty (the previous list stays); otherwise
// raises at most one trap, makes `previous` a copy of `current` and empties `current`.
void CheckPciDeviceChanges(std::vector<PciDeviceEntry>* current, std::vector<PciDeviceEntry>* previous);
