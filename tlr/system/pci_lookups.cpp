/*
 * Finds PCI devices by shown name, by bus location or by SCSI port, using the configuration
 * manager and the registry. The name searches turn a name into an instance id, which FillInfo
 * parses for the hardware ids and completes with properties of the device node; "PCI" is searched
 * before "EBDRV". The location searches walk the located function nodes and compare or return what
 * their location text says. PciDeviceNames keeps the names between searches, so its Load has to
 * run before Find can match anything.
 */
#include "tlr/system/pci_lookups.h"

#include <algorithm>
#include <optional>

#include "platform/base/errors.h"
#include "platform/base/no_case.h"
#include "platform/base/text.h"
#include "platform/devices/cfgmgr.h"
#include "platform/registry/registry.h"
#include "tlr/system/device_nodes.h"
#include "tlr/system/pci_tables.h"

namespace {

// Instance ids of 1024 bytes or more are not held, and no lookup takes them.
constexpr std::size_t kMaxInstanceId = 1023;
// Texts read through the property calls: 1024 bytes or 1023 wide characters and the NUL.
constexpr std::size_t kTextBytes = 1024;
constexpr std::size_t kMaxTextChars = 1023;

// The length is checked first because substr throws when the offset lies beyond the end, and ids
// can be shorter than the fixed layout.
bool TagAt(std::string_view id, std::size_t offset, std::string_view tag) {
  return id.size() >= offset + tag.size() && id.substr(offset, tag.size()) == tag;
}

// Leaves the field as it was when the id is too short or the digits can't be read, so a partly
// readable id still yields its other parts.
template <typename Field>
void TakeHex(std::string_view id, std::size_t offset, std::size_t digits, Field& field) {
  if (id.size() < offset) return;
  if (std::optional<DWORD> value = HexDigits(id.substr(offset), digits)) field = static_cast<Field>(*value);
}

// The ids of the "PCI" enumerator, present or not, from the narrow list calls; nothing when either
// fails.
std::optional<std::vector<std::string>> AllPciIds() {
  ULONG size = 0;
  if (CM_Get_Device_ID_List_SizeA(&size, "PCI", CM_GETIDLIST_FILTER_ENUMERATOR) != CR_SUCCESS)
    return std::nullopt;
  // One character more than the reported size, zeroed, so the scan below finds an end even if the
  // list fills the whole buffer.
  std::vector<char> buffer(std::size_t{size} + 1, 0);
  if (CM_Get_Device_ID_ListA("PCI", buffer.data(), size, CM_GETIDLIST_FILTER_ENUMERATOR) != CR_SUCCESS)
    return std::nullopt;
  std::vector<std::string> ids;
  // The list is a row of NUL-terminated ids closed by an empty one. After an id of 5 characters at
  // position 0 the next starts at 6.
  for (std::size_t at = 0; at < size && buffer[at] != 0;) {
    const std::size_t length = std::char_traits<char>::length(buffer.data() + at);
    ids.emplace_back(buffer.data() + at, std::min<std::size_t>(length, size - at));
    at += length + 1;
  }
  return ids;
}

// A node's text property through the narrow call (or the wide one, converted), at most 1024 bytes.
std::optional<std::string> NodeText(DEVINST node, ULONG property, bool wide) {
  if (!wide) {
    char text[kTextBytes] = {};
    // One byte less than the zeroed buffer is offered, so the text is terminated whatever the call
    // writes; the wide branch keeps back one character in the same way.
    ULONG length = sizeof text - 1;
    if (CM_Get_DevNode_Registry_PropertyA(node, property, nullptr, text, &length, 0) != CR_SUCCESS)
      return std::nullopt;
    return std::string(text);
  }
  WCHAR text[kTextBytes / sizeof(WCHAR)] = {};
  ULONG length = sizeof text - sizeof(WCHAR);
  if (CM_Get_DevNode_Registry_PropertyW(node, property, nullptr, text, &length, 0) != CR_SUCCESS)
    return std::nullopt;
  return winhost::WideToAnsi(text);
}

// The located PCI function nodes ("PCI\VEN_" ids) of the narrow list, in its order; nothing when the
// list can't be read.
std::optional<std::vector<DEVINST>> PciFunctionNodes() {
  std::optional<std::vector<std::string>> ids = AllPciIds();
  if (!ids) return std::nullopt;
  std::vector<DEVINST> nodes;
  for (const std::string& id : *ids) {
    if (id.find("PCI\\VEN_") == std::string::npos) continue;
    DEVINST node = 0;
    // The list also names devices that are not present, and locating with the normal flag fails
    // for those, so they drop out here.
    if (CM_Locate_DevNodeA(&node, id.c_str(), CM_LOCATE_DEVNODE_NORMAL) == CR_SUCCESS) nodes.push_back(node);
  }
  return nodes;
}

// Only the low byte of each number is compared, so a bus of 256 matches bus 0. The first node that
// matches ends the search. The slot is 0 if the node has no readable UI number, and the caller may
// pass a null slot just to test for the device.
DWORD SlotLookup(DWORD bus, DWORD device, DWORD function, DWORD* slot, bool wide) {
  std::optional<std::vector<DEVINST>> nodes = PciFunctionNodes();
  if (!nodes) return ERROR_NOT_FOUND;
  for (DEVINST node : *nodes) {
    // A device whose location can't be read is at no location.
    const std::optional<std::string> location = NodeText(node, CM_DRP_LOCATION_INFORMATION, wide);
    if (!location) continue;
    DWORD at_bus = 0, at_device = 0, at_function = 0;
    ParsePciLocation(*location, &at_bus, &at_device, &at_function);
    if ((at_bus & 0xFF) != (bus & 0xFF) || (at_device & 0xFF) != (device & 0xFF) ||
        (at_function & 0xFF) != (function & 0xFF))
      continue;
    if (slot != nullptr) *slot = DeviceDwordProperty(node, CM_DRP_UI_NUMBER).value_or(0);
    return 0;
  }
  return ERROR_NOT_FOUND;
}

// Fills `info` from the device of `id`; false (with what was filled) when it can't.
bool FillInfo(PciDeviceInfo& info, const std::string& id) {
  info = PciDeviceInfo{};
  if (id.size() > kMaxInstanceId) return false;
  info.instance_id = winhost::AnsiToWide(id);
  // Both texts are optional: a failed read leaves them empty and does not stop the fill, unlike
  // the bus number and the address below.
  GetDevNodeText(info.instance_id, CM_DRP_DEVICEDESC, info.description);
  GetDevNodeText(info.instance_id, CM_DRP_FRIENDLYNAME, info.friendly_name);
  if (!ParsePciInstanceId(id, info)) return false;
  DWORD bus = 0;
  DWORD address = 0;
  if (!GetDevNodeDword(info.instance_id, CM_DRP_BUSNUMBER, bus) ||
      !GetDevNodeDword(info.instance_id, CM_DRP_ADDRESS, address))
    return false;
  info.segment = 0;
  info.bus = static_cast<BYTE>(bus);
  // The address holds the device in its high word and the function in its low word: 0x001F0003 is
  // device 31, function 3.
  info.device = static_cast<BYTE>(address >> 16);
  info.function = static_cast<BYTE>(address);
  DWORD slot = 0;
  if (GetDevNodeDword(info.instance_id, CM_DRP_UI_NUMBER, slot)) info.slot_number = slot;
  return true;
}

// The search of one enumerator: the first device named `name`; a match that can't be filled ends it.
bool FindIn(const char16_t* enumerator, PciDeviceInfo& info, const std::u16string& name) {
  PciDeviceIdList list;
  if (!list.Load(enumerator)) return false;
  for (std::string id; list.GetNext(id);) {
    const std::u16string wide_id = winhost::AnsiToWide(id);
    std::u16string shown;
    // The friendly name wins and the description is used only when there is none, so a device that
    // has a friendly name can't be found by its description. The comparison that follows is exact,
    // including case.
    if (!GetDevNodeText(wide_id, CM_DRP_FRIENDLYNAME, shown) &&
        !GetDevNodeText(wide_id, CM_DRP_DEVICEDESC, shown))
      continue;
    if (shown == name) return FillInfo(info, id);
  }
  return false;
}

std::optional<DEVINST> LocateWide(const std::u16string& instance_id) {
  DEVINST node = 0;
  if (CM_Locate_DevNodeW(&node, instance_id.c_str(), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS)
    return std::nullopt;
  return node;
}

}  // namespace

// Replaces the old list and rewinds it. False means that nothing usable was found, whether the
// query failed, gave no ids or gave only overlong ones.
bool PciDeviceIdList::Load(const char16_t* enumerator) {
  Clear();
  if (std::optional<std::vector<std::string>> ids =
          DeviceInstanceIds(enumerator, CM_GETIDLIST_FILTER_ENUMERATOR | CM_GETIDLIST_FILTER_PRESENT)) {
    for (std::string& id : *ids)
      if (id.size() <= kMaxInstanceId) ids_.push_back(std::move(id));
  }
  return !ids_.empty();
}

// Walks the list once; after the end it keeps returning false with an empty id until Load is
// called again.
bool PciDeviceIdList::GetNext(std::string& id) {
  if (position_ >= ids_.size()) {
    id.clear();
    return false;
  }
  id = ids_[position_++];
  return true;
}

void PciDeviceIdList::Clear() {
  ids_.clear();
  position_ = 0;
}

// Reads by fixed positions: "PCI\VEN_1234&DEV_5678&SUBSYS_9ABCDEF0&REV_01" gives vendor 0x1234,
// device 0x5678, subsystem 0x9ABC, subsystem vendor 0xDEF0 and revision 1. True means that the
// prefix was known, not that every field was found.
bool ParsePciInstanceId(std::string_view id, PciDeviceInfo& info) {
  if (id.substr(0, 4) == "PCI\\") {
    if (TagAt(id, 4, "VEN_")) TakeHex(id, 8, 4, info.vendor_id);
    if (TagAt(id, 13, "DEV_")) TakeHex(id, 17, 4, info.device_id);
    if (TagAt(id, 22, "SUBSYS_")) {
      TakeHex(id, 29, 4, info.subsystem_id);
      TakeHex(id, 33, 4, info.subsystem_vendor_id);
    }
    if (TagAt(id, 38, "REV_")) TakeHex(id, 42, 2, info.revision);
    return true;
  }
  if (id.substr(0, 6) == "EBDRV\\") {
    // In this form the device id comes before the vendor id, the reverse of the "PCI" form.
    if (TagAt(id, 11, "PCI_")) {
      TakeHex(id, 15, 4, info.device_id);
      TakeHex(id, 19, 4, info.vendor_id);
    }
    if (TagAt(id, 24, "SUBSYS_")) {
      TakeHex(id, 31, 4, info.subsystem_id);
      TakeHex(id, 35, 4, info.subsystem_vendor_id);
    }
    if (TagAt(id, 40, "REV_")) TakeHex(id, 44, 2, info.revision);
    return true;
  }
  return false;
}

void PciDeviceNames::Load() {
  for (auto [enumerator, names] : {std::pair{u"PCI", &pci_}, std::pair{u"EBDRV", &ebdrv_}}) {
    names->clear();
    PciDeviceIdList list;
    // An enumerator without devices keeps its emptied map, and the other one is still loaded.
    if (!list.Load(enumerator)) continue;
    for (std::string id; list.GetNext(id);) {
      const std::u16string wide_id = winhost::AnsiToWide(id);
      std::u16string shown;
      if (!GetDevNodeText(wide_id, CM_DRP_FRIENDLYNAME, shown) &&
          !GetDevNodeText(wide_id, CM_DRP_DEVICEDESC, shown))
        continue;
      names->emplace(std::move(shown), id);  // the first of a name stays
    }
  }
}

// Only the names are kept from Load; the properties are read from the device at the time of the
// call, so a device that has gone since then is not returned.
bool PciDeviceNames::Find(PciDeviceInfo& info, const std::u16string& name) const {
  for (const auto* names : {&pci_, &ebdrv_}) {
    const auto it = names->find(name);
    if (it != names->end() && FillInfo(info, it->second)) return true;
  }
  return false;
}

bool FindPciDeviceByName(PciDeviceInfo& info, const char16_t* /*device_class*/, const std::u16string& name) {
  return FindIn(u"PCI", info, name) || FindIn(u"EBDRV", info, name);
}

DWORD GetPciSlotNumber(DWORD bus, DWORD device, DWORD function, DWORD* slot) {
  return SlotLookup(bus, device, function, slot, false);
}

DWORD GetPciSlotNumberW(DWORD bus, DWORD device, DWORD function, DWORD* slot) {
  return SlotLookup(bus, device, function, slot, true);
}

// Returns 0 even when no location was found; the three outputs then stay at 255. An error is
// reported only for a null pointer.
DWORD GetScsiPortPciLocation(DWORD* bus, DWORD* device, DWORD* function, DWORD port) {
  if (bus == nullptr || device == nullptr || function == nullptr) return ERROR_INVALID_DATA;
  *bus = *device = *function = 255;
  const std::string key = "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port " + std::to_string(port);
  HKEY handle = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return 0;
  char driver[256] = {};
  DWORD size = sizeof driver - 1;
  DWORD type = 0;
  const LSTATUS read =
      RegQueryValueExA(handle, "Driver", nullptr, &type, reinterpret_cast<BYTE*>(driver), &size);
  RegCloseKey(handle);
  if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return 0;
  std::optional<std::vector<DEVINST>> nodes = PciFunctionNodes();
  if (!nodes) return 0;
  // Every controller of the driver is visited: the last one listed gives the location.
  for (DEVINST node : *nodes) {
    const std::optional<std::string> service = NodeText(node, CM_DRP_SERVICE, false);
    // The port's driver name is matched to the service name of each node without regard to case.
    if (!service || !winhost::EqualNoCase(*service, driver)) continue;
    if (const std::optional<std::string> location = NodeText(node, CM_DRP_LOCATION_INFORMATION, false))
      ParsePciLocation(*location, bus, device, function);
  }
  return 0;
}

int ReadPhysicalMemoryNone(ULONGLONG /*address*/, DWORD /*length*/, void* /*buffer*/) {
  return -1;
}

// The value is set to 0 before anything can fail, so it never keeps old content after a false
// result.
bool GetDevNodeDword(const std::u16string& instance_id, ULONG property, DWORD& value) {
  value = 0;
  const std::optional<DEVINST> node = LocateWide(instance_id);
  if (!node) return false;
  const std::optional<DWORD> read = DeviceDwordProperty(*node, property);
  if (!read) return false;
  value = *read;
  return true;
}

bool GetDevNodeText(const std::u16string& instance_id, ULONG property, std::u16string& text) {
  text.clear();
  const std::optional<DEVINST> node = LocateWide(instance_id);
  if (!node) return false;
  WCHAR buffer[kMaxTextChars + 1] = {};
  ULONG length = sizeof buffer;
  if (CM_Get_DevNode_Registry_PropertyW(*node, property, nullptr, buffer, &length, 0) != CR_SUCCESS)
    return false;
  // The length comes back in bytes and counts the terminator: "Disk" reports 10 bytes, or 5
  // characters, and the cut at the first NUL brings it to 4.
  text.assign(buffer, std::min<std::size_t>(length / sizeof(WCHAR), kMaxTextChars));
  if (const std::size_t nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
  return true;
}

// A negative start counts as 0 without shortening the count, so "abcdef" with -2 and 3 gives
// "abc". A negative count or a start past the end gives an empty text.
std::u16string WStrMid(const std::u16string& text, int start, int count) {
  const std::size_t from = start < 0 ? 0 : static_cast<std::size_t>(start);
  if (from >= text.size()) return {};
  return text.substr(from, count < 0 ? 0 : static_cast<std::size_t>(count));
}
