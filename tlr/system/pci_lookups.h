// PCI device lookups: what a collector knows of a device (its name, its PCI bus, device and function,
// the SCSI port it serves) tied to the configuration manager's device tree. The NIC collector finds an
// adapter's PCI device by its name; the storage collectors ask for a controller's slot and for the
// controller behind a SCSI port. No shared state: every call builds its own lists.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/types.h"

// The instance ids of one enumerator's present devices, in the configuration manager's order, and a
// position for walking them.
class PciDeviceIdList {
 public:
  // Replaces the list with the ids of `enumerator` and rewinds; true when it is not empty. Ids of 1024
  // bytes or more are not held.
  bool Load(const char16_t* enumerator);
  // The next id, from the first; false and an empty text after the last.
  bool GetNext(std::string& id);
  void Clear();

 private:
  std::vector<std::string> ids_;
  std::size_t position_ = 0;
};

// One device found in the tree; a fresh record (and one after a failed lookup's reset) holds the
// values of "nothing known".
struct PciDeviceInfo {
  std::u16string instance_id;
  std::u16string description;    // CM_DRP_DEVICEDESC
  std::u16string friendly_name;  // CM_DRP_FRIENDLYNAME
  WORD device_id = 0xFFFF;
  WORD vendor_id = 0xFFFF;
  WORD subsystem_id = 0xFFFF;
  WORD subsystem_vendor_id = 0xFFFF;
  BYTE revision = 0;
  BYTE segment = 255;     // 0 once the location is known
  BYTE bus = 255;         // CM_DRP_BUSNUMBER
  BYTE device = 255;      // bits 16-23 of CM_DRP_ADDRESS
  BYTE function = 255;    // bits 0-7 of CM_DRP_ADDRESS
  DWORD slot_number = 0;  // CM_DRP_UI_NUMBER
};

// Takes the ids' fields from an instance id by position: "PCI\VEN_vvvv&DEV_dddd&SUBSYS_ssssnnnn&REV_rr"
// or "EBDRV\xxxx&PCI_ddddvvvv&SUBSYS_ssssnnnn&REV_rr". A field is taken only when its tag stands at its
// offset and its digits are hex; false for an id of neither form.
bool ParsePciInstanceId(std::string_view id, PciDeviceInfo& info);

// The first present device of enumerator "PCI", then of "EBDRV", whose friendly name (or, without
// one, description) is `name` exactly; the device class text does not narrow the search. True when
// found and its information (bus number and address needed) filled.
bool FindPciDeviceByName(PciDeviceInfo& info, const char16_t* device_class, const std::u16string& name);

// The present devices of "PCI", then of "EBDRV", by their shown name (friendly name, else
// description), read once for a caller that looks up many names in one pass. Find answers as
// FindPciDeviceByName would have when Load ran.
class PciDeviceNames {
 public:
  void Load();
  bool Find(PciDeviceInfo& info, const std::u16string& name) const;

 private:
  // Per enumerator, the first instance id of each shown name.
  std::unordered_map<std::u16string, std::string> pci_;
  std::unordered_map<std::u16string, std::string> ebdrv_;
};

// The slot (CM_DRP_UI_NUMBER, 0 when absent) of the PCI device at bus, device and function (their low
// 8 bits): 0, or ERROR_NOT_FOUND when no device is there or the list can't be read. The W form reads
// the location text through the wide property call.
DWORD GetPciSlotNumber(DWORD bus, DWORD device, DWORD function, DWORD* slot);
DWORD GetPciSlotNumberW(DWORD bus, DWORD device, DWORD function, DWORD* slot);

// The PCI location of the controller whose driver serves SCSI port `port`: the outputs are 255 first
// and take the location of the last PCI device of that driver. ERROR_INVALID_DATA when an output is
// missing, else 0 (also when the port or its driver is unknown).
DWORD GetScsiPortPciLocation(DWORD* bus, DWORD* device, DWORD* function, DWORD port);

// The storage collectors' physical-memory reader when no section reader is available: reads nothing.
int ReadPhysicalMemoryNone(ULONGLONG address, DWORD length, void* buffer);

// A property of the present device of an instance id: a four-byte value (0 first), or a text of at
// most 1023 characters. False when the device or the property can't be read.
bool GetDevNodeDword(const std::u16string& instance_id, ULONG property, DWORD& value);
bool GetDevNodeText(const std::u16string& instance_id, ULONG property, std::u16string& text);

// At most `count` characters of `text` from `start`, clamped to the text; negative values count as 0.
std::u16string WStrMid(const std::u16string& text, int start, int count);
