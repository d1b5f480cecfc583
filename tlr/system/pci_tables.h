// The PCI slot and function tables (tornel.1.2.13.1 and .2), the PciSlot records, and the cycle's PCI
// device list, from the configuration manager's device tree and the SMBIOS system-slot structures.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

class MIBTREE;
class SMBIOS;

// One PCI device instance handled in a cycle (in memory only).
struct PciDeviceEntry {
  static constexpr std::size_t kTextSize = 512;
  std::array<char, kTextSize> description{};   // up to 511 characters
  std::array<char, kTextSize> hardware_ids{};  // NUL-separated, the instance id first
  std::string class_code;                      // the text after "CC_", when such an identifier was found
  bool has_class_code = false;
  DWORD slot_number = 0;
  DWORD function = 0;
  DWORD device = 0;
  DWORD bus = 0;
  WORD vendor_id = 0;
  WORD device_id = 0;
  BYTE revision = 0;
  BYTE programming_interface = 0;
  BYTE subclass = 0;
  BYTE base_class = 0;
  DWORD subsystem = 0;  // SUBSYS_ value: subsystem device id high, subsystem vendor id low
  DWORD width_code = 6;
  DWORD slot_kind = 6;
};

// The MIB store key of the PciSlot records (under HKEY_LOCAL_MACHINE).
std::u16string PciSlotKey();

// SMBIOS slot data bus width → width code: 5..14 → 3..12, anything else 1.
BYTE PciWidthCode(BYTE smbios_width);
// SMBIOS slot type → slot kind: below 0x14 6; 0x14-0x17 8; 0x18-0x1E 6; 0x1F-0x20 7; above 6.
BYTE PciSlotKind(BYTE smbios_slot_type);
// The name of a PCI base class 1 to 17; null for the others.
const char* PciClassName(BYTE base_class);
// The 8-byte board identifier of a SUBSYS_ value: vendor high, low, device high, low, four zeros.
std::array<BYTE, 8> PciBoardId(DWORD subsystem);

// Reads the decimal numbers after "bus ", "device " and "function " of a location text (without case).
// A number missing, without digits or beyond 32 bits gives 0.
void ParsePciLocation(std::string_view text, DWORD* bus, DWORD* device, DWORD* function);
// Takes vendor, device, subsystem, revision and class from the NUL-separated identifiers of `area`
// (`size` bytes), up to the first empty one or the end of the bytes; hex fields with a non-hex digit
// are not taken.
void ParsePciIdentifiers(const char* area, std::size_t size, PciDeviceEntry* entry);
// Appends the identifiers of a REG_MULTI_SZ (`bytes` long, bounded by it whatever NULs are missing)
// to the area behind the instance id: each at a running offset when offset + length + 1 is below the
// area's size; the offset grows by length + 1 either way.
void AppendPciHardwareIds(const std::vector<std::string>& ids, PciDeviceEntry* entry);

// Builds both tables in `snapshot`, writes the PciSlot records and fills `current` (emptied first) with
// this cycle's devices. `smbios` may be null or invalid (no SMBIOS data).
void CollectPciTables(const SMBIOS* smbios, std::vector<PciDeviceEntry>* current, MIBTREE* snapshot);
