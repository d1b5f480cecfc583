/*
 * Wraps the Configuration Manager's C calls so that failures become empty values, and builds a
 * location-sorted list of PCI functions on top of them. Building that list starts with the raw id
 * list, which is split and sorted as text. Each id is then parsed at fixed character positions for
 * its identity, and its node is located to read address, bus and slot. The finders scan the
 * finished entries and hand out pointers into them. Searches by name go back to the device tree
 * for each entry, so they see the tree as it is at the call.
 */
#include "libqvsrv/winapi/windev.h"

#include <algorithm>
#include <cstring>

#include "libqvsrv/util/text.h"
#include "platform/registry/registry.h"

namespace qvsrv {
namespace {

// The field of `width` hex digits at `position`, when every one is a hex digit.
template <class Number>
std::optional<Number> Hex(std::u16string_view id, std::size_t position, std::size_t width) {
  // The whole field must lie inside the id. A text cut off in the middle of a number gives no
  // value instead of a shorter number.
  if (id.size() < position + width) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = position; i < position + width; ++i) {
    const char16_t c = id[i];
    const int digit = c >= u'0' && c <= u'9'   ? c - u'0'
                      : c >= u'a' && c <= u'f' ? c - u'a' + 10
                      : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                               : -1;
    if (digit < 0) return std::nullopt;
    // Each digit moves the earlier ones up by four bits: "8086" runs 0x8, 0x80, 0x808, 0x8086.
    // Callers ask for four digits with WORD and two with BYTE, so the final cast drops nothing.
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<Number>(value);
}

// The length test must come first, because substr throws when the position is past the end of a
// short id.
bool TagAt(std::u16string_view id, std::size_t position, std::u16string_view tag) {
  return id.size() >= position + tag.size() && id.substr(position, tag.size()) == tag;
}

// The texts of a multi-string of `chars` characters.
std::vector<std::u16string> SplitMultiString(const WCHAR* data, std::size_t chars) {
  std::vector<std::u16string> items;
  // The first empty text ends the list: "A\0B\0\0" gives "A" at 0 and "B" at 2, then stops at the
  // NUL at 4. Whatever follows that NUL is not read.
  for (std::size_t i = 0; i < chars && data[i] != 0;) {
    std::size_t end = i;
    // The bound on `end` lets a last text without a NUL still count, ending with the data.
    while (end < chars && data[end] != 0)
      ++end;
    items.emplace_back(data + i, end - i);
    i = end + 1;
  }
  return items;
}

// A list call pair: the size, then the list, again while the list call finds the buffer too small.
template <class SizeCall, class ListCall>
std::vector<std::u16string> ReadList(SizeCall size_call, ListCall list_call) {
  // The list can grow between the two calls when a device arrives, so the size is asked again on
  // each attempt. After eight attempts that were all too small the result is empty.
  for (int attempt = 0; attempt < 8; ++attempt) {
    ULONG size = 0;
    // A failed call and a list without entries look the same to the caller: both give an empty
    // vector.
    if (size_call(&size) != CR_SUCCESS || size == 0) return {};
    std::vector<WCHAR> buffer(size, 0);
    const CONFIGRET result = list_call(buffer.data(), size);
    if (result == CR_BUFFER_SMALL) continue;
    if (result != CR_SUCCESS) return {};
    std::vector<std::u16string> items = SplitMultiString(buffer.data(), buffer.size());
    // Sorting by character code makes the result independent of the order in which the system
    // lists the devices.
    std::sort(items.begin(), items.end());
    return items;
  }
  return {};
}

}  // namespace

// Positions are fixed, counted from 0. In the PCI form the prefix takes 0 to 3, VEN_ 4 to 7 and
// its digits 8 to 11; position 12 is a separator that is never looked at, and DEV_ starts at 13. A
// group whose tag is missing leaves only its own fields empty, so the callers decide how much they
// need.
PciInstanceIdFields ParsePciInstanceId(std::u16string_view id) {
  PciInstanceIdFields fields;
  if (TagAt(id, 0, u"PCI\\")) {
    fields.pci_form = true;
    if (TagAt(id, 4, u"VEN_")) fields.vendor_id = Hex<WORD>(id, 8, 4);
    if (TagAt(id, 13, u"DEV_")) fields.device_id = Hex<WORD>(id, 17, 4);
    // One tag covers two numbers: SUBSYS_5678ABCD gives subsystem 0x5678 from position 29 and
    // subsystem vendor 0xABCD from position 33.
    if (TagAt(id, 22, u"SUBSYS_")) {
      fields.subsystem_id = Hex<WORD>(id, 29, 4);
      fields.subsystem_vendor_id = Hex<WORD>(id, 33, 4);
    }
    if (TagAt(id, 38, u"REV_")) fields.revision = Hex<BYTE>(id, 42, 2);
  } else if (TagAt(id, 0, u"EBDRV\\")) {
    fields.bus_driver_form = true;
    // The prefix takes six characters and five free ones follow, so the tag stands at 11. Here
    // PCI_164E14E4 means device 0x164E and vendor 0x14E4, the reverse of the other form.
    if (TagAt(id, 11, u"PCI_")) {
      fields.device_id = Hex<WORD>(id, 15, 4);
      fields.vendor_id = Hex<WORD>(id, 19, 4);
    }
    if (TagAt(id, 24, u"SUBSYS_")) {
      fields.subsystem_id = Hex<WORD>(id, 31, 4);
      fields.subsystem_vendor_id = Hex<WORD>(id, 35, 4);
    }
    if (TagAt(id, 40, u"REV_")) fields.revision = Hex<BYTE>(id, 44, 2);
  }
  return fields;
}

// ---- WinDevNode ----

WinDevNode WinDevNode::Locate(const WCHAR* instance_id, ULONG flags) {
  DEVINST node = 0;
  // A null id is answered with node 0 here and never reaches the system call.
  if (instance_id == nullptr || CM_Locate_DevNodeW(&node, instance_id, flags) != CR_SUCCESS)
    return WinDevNode();
  return WinDevNode(node);
}

WinDevNode WinDevNode::GetParent() const {
  DEVINST related = 0;
  return CM_Get_Parent(&related, node_, 0) == CR_SUCCESS ? WinDevNode(related) : WinDevNode();
}

WinDevNode WinDevNode::GetFirstChild() const {
  DEVINST related = 0;
  return CM_Get_Child(&related, node_, 0) == CR_SUCCESS ? WinDevNode(related) : WinDevNode();
}

// Children are walked with GetFirstChild and then this, until IsValid is false. The end of the row
// and a failed call both give node 0.
WinDevNode WinDevNode::GetNextSibling() const {
  DEVINST related = 0;
  return CM_Get_Sibling(&related, node_, 0) == CR_SUCCESS ? WinDevNode(related) : WinDevNode();
}

std::u16string WinDevNode::GetDeviceInstanceId() const {
  ULONG length = 0;
  if (CM_Get_Device_ID_Size(&length, node_, 0) != CR_SUCCESS) return {};
  // The reported length leaves out the terminating NUL, but the read needs room for it. The buffer
  // is therefore one character longer and is cut back afterwards.
  std::u16string id(length + 1, u'\0');
  if (CM_Get_Device_IDW(node_, id.data(), length + 1, 0) != CR_SUCCESS) return {};
  id.resize(length);
  return id;
}

bool WinDevNode::GetStatus(ULONG* status, ULONG* problem) const {
  // The results go through locals, so a failed call leaves the caller's variables untouched.
  // Either pointer may be null when only the other value is wanted.
  ULONG s = 0, p = 0;
  if (CM_Get_DevNode_Status(&s, &p, node_, 0) != CR_SUCCESS) return false;
  if (status != nullptr) *status = s;
  if (problem != nullptr) *problem = p;
  return true;
}

// A result of 0 is ambiguous: it is the depth of the tree's root and also the answer when the call
// fails.
ULONG WinDevNode::GetDepth() const {
  ULONG depth = 0;
  return CM_Get_Depth(&depth, node_, 0) == CR_SUCCESS ? depth : 0;
}

bool WinDevNode::GetRegistryPropertyInfo(ULONG property, ULONG& type, ULONG& size) const {
  type = size = 0;
  // With no buffer and size 0, an existing property normally answers "buffer too small" while
  // still filling in type and size. That result therefore counts as success.
  const CONFIGRET result = CM_Get_DevNode_Registry_PropertyW(node_, property, &type, nullptr, &size, 0);
  return result == CR_SUCCESS || result == CR_BUFFER_SMALL;
}

bool WinDevNode::GetRegistryProperty(ULONG property, ULONG* type, void* buffer, ULONG* size) const {
  // `size` goes both ways, in bytes: the room in the buffer before the call, the property's length
  // after it.
  return CM_Get_DevNode_Registry_PropertyW(node_, property, type, buffer, size, 0) == CR_SUCCESS;
}

bool WinDevNode::GetRegistryProperty(ULONG property, DWORD& value) const {
  ULONG type = 0, size = sizeof value;
  DWORD read = 0;
  // The type is checked as well as the size, because a short text could also fit in four bytes.
  // Any failure sets `value` to 0, so callers may ignore the result when 0 is a good default.
  if (!GetRegistryProperty(property, &type, &read, &size) || type != REG_DWORD || size < sizeof value) {
    value = 0;
    return false;
  }
  value = read;
  return true;
}

bool WinDevNode::GetRegistryProperty(ULONG property, GUID& value) const {
  ULONG type = 0, size = sizeof value;
  GUID read{};
  // GUID properties are stored as 16 raw bytes, hence REG_BINARY. Failure leaves the zero GUID,
  // not the caller's old value.
  if (!GetRegistryProperty(property, &type, &read, &size) || type != REG_BINARY || size < sizeof value) {
    value = GUID{};
    return false;
  }
  value = read;
  return true;
}

bool WinDevNode::GetRegistryProperty(ULONG property, std::u16string& value) const {
  // Cleared before anything can fail. The name lookups ignore the returned bool and test only
  // whether the text is empty.
  value.clear();
  ULONG type = 0, size = 0;
  if (!GetRegistryPropertyInfo(property, type, size)) return false;
  if ((type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) || size < 2) return false;
  // The size is in bytes and is halved rounding down: 7 bytes give 3 characters and a room of 6.
  std::u16string text(size / 2, u'\0');
  ULONG room = static_cast<ULONG>(text.size() * 2);
  if (!GetRegistryProperty(property, &type, text.data(), &room)) return false;
  // The stored length includes the NUL, so "storahci" arrives as nine characters and must shrink
  // to eight before it is compared. A multi-string keeps its NULs because they separate its texts.
  if (type != REG_MULTI_SZ) {
    while (!text.empty() && text.back() == 0)
      text.pop_back();
  }
  value = std::move(text);
  return true;
}

bool WinDevNode::GetRegistryProperty(ULONG property, std::vector<std::u16string>& value) const {
  value.clear();
  ULONG type = 0, size = 0;
  // A single text is refused here, not turned into a list of one.
  if (!GetRegistryPropertyInfo(property, type, size) || type != REG_MULTI_SZ || size < 2) return false;
  std::vector<WCHAR> data(size / 2, 0);
  ULONG room = static_cast<ULONG>(data.size() * 2);
  if (!GetRegistryProperty(property, &type, data.data(), &room)) return false;
  value = SplitMultiString(data.data(), data.size());
  return true;
}

std::u16string WinDevNode::GetServiceName() const {
  std::u16string service;
  if (!GetRegistryProperty(kCmPropertyService, service)) service.clear();
  return service;
}

bool WinDevNode::IsNamed(std::u16string_view name) const {
  std::u16string own;
  // A failed read leaves `own` empty, which is what leads on to the description.
  GetRegistryProperty(kCmPropertyFriendlyName, own);
  if (own.empty()) GetRegistryProperty(kCmPropertyDeviceDescription, own);
  return EqualsIgnoringCase(own, name);
}

// ---- WinDev ----

std::vector<std::u16string> WinDev::_GetInstanceIdList(const WCHAR* filter, ULONG flags) {
  // Both calls capture the same filter and flags, so the size always belongs to the list that is
  // then read.
  return ReadList(
      [&](ULONG* size) { return CM_Get_Device_ID_List_SizeW(size, filter, flags); },
      [&](WCHAR* buffer, ULONG size) { return CM_Get_Device_ID_ListW(filter, buffer, size, flags); });
}

std::vector<std::u16string> WinDev::_GetInterfaceList(const GUID& interface_class, ULONG flags) {
  // The null device id asks for the interfaces of this class on all devices, not on one.
  return ReadList(
      [&](ULONG* size) { return CM_Get_Device_Interface_List_SizeW(size, &interface_class, nullptr, flags); },
      [&](WCHAR* buffer, ULONG size) {
        return CM_Get_Device_Interface_ListW(&interface_class, nullptr, buffer, size, flags);
      });
}

std::vector<WinDevNode> WinDev::GetDevNodeList(const std::vector<std::u16string>& instance_ids) {
  std::vector<WinDevNode> nodes;
  nodes.reserve(instance_ids.size());
  // An id that is not found still adds an entry, so nodes[i] belongs to instance_ids[i].
  for (const std::u16string& id : instance_ids)
    nodes.push_back(WinDevNode::Locate(id.c_str(), 0));
  return nodes;
}

// ---- WinPciDevInfo ----

bool WinPciDevInfo::ParseDeviceInstanceId(std::u16string_view id) {
  const PciInstanceIdFields f = ParsePciInstanceId(id);
  // All five values are checked before the first assignment, so a partly readable id changes
  // nothing.
  if (!f.vendor_id || !f.device_id || !f.subsystem_id || !f.subsystem_vendor_id || !f.revision) return false;
  vendor_id = *f.vendor_id;
  device_id = *f.device_id;
  subsystem_id = *f.subsystem_id;
  subsystem_vendor_id = *f.subsystem_vendor_id;
  revision = *f.revision;
  return true;
}

bool WinPciDevInfo::LoadData(DEVINST node, const WCHAR* id) {
  *this = WinPciDevInfo();
  // Declared outside the branch because `id` may point into its characters until the end of the
  // method.
  std::u16string own;
  if (id == nullptr || id[0] == 0) {
    own = WinDevNode(node).GetDeviceInstanceId();
    id = own.c_str();
  }
  // Leaving here keeps every field at 0, device_node included, even when the caller passed a node.
  if (!ParseDeviceInstanceId(id)) return false;
  const WinDevNode located = node != 0 ? WinDevNode(node) : WinDevNode::Locate(id, 0);
  device_node = located.Node();
  // A property that is missing or of another type reads as 0, so a device without a slot number
  // gets slot 0.
  DWORD address = 0, bus = 0, slot = 0;
  located.GetRegistryProperty(kCmPropertyAddress, address);
  located.GetRegistryProperty(kCmPropertyBusNumber, bus);
  located.GetRegistryProperty(kCmPropertyUiNumber, slot);
  // The address holds the device in its high word and the function in its low word: 0x00170000 is
  // device 23, function 0.
  device_number = static_cast<BYTE>(address >> 16);
  function_number = static_cast<BYTE>(address);
  segment = 0;
  // Only the low eight bits of the bus number are kept. The segment is fixed at 0, so Find with
  // another segment gives null.
  bus_number = static_cast<BYTE>(bus);
  slot_number = slot;
  return true;
}

// ---- WinPciDevList ----

void WinPciDevList::Init() {
  // Runs only from the constructor. Filling the vector again later would invalidate the pointers
  // the finders have handed out.
  devices_.clear();
  for (const std::u16string& id : WinDev::_GetInstanceIdList(u"PCI", 0x101)) {
    WinPciDevInfo info;
    // The result is not tested: an id that does not parse still adds an entry, with all fields 0
    // and location key 0.
    info.LoadData(0, id.c_str());
    devices_.push_back(info);
  }
  // Bus 0, device 23, function 0 has key 0x00001700 and comes before bus 4, device 0, function 1
  // with 0x00040001.
  std::sort(devices_.begin(), devices_.end(),
            [](const WinPciDevInfo& a, const WinPciDevInfo& b) { return a.LocationKey() < b.LocationKey(); });
}

template <class Match>
std::vector<const WinPciDevInfo*> WinPciDevList::Select(Match match) const {
  // Matches keep the order of devices_, so the first one has the lowest location. The pointers
  // belong to this list object, not to a copy of it.
  std::vector<const WinPciDevInfo*> found;
  for (const WinPciDevInfo& info : devices_)
    if (match(info)) found.push_back(&info);
  return found;
}

const WinPciDevInfo* WinPciDevList::Find(BYTE segment, BYTE bus, BYTE device, BYTE function) const {
  const auto found = Select([&](const WinPciDevInfo& i) {
    return i.segment == segment && i.bus_number == bus && i.device_number == device &&
           i.function_number == function;
  });
  return found.empty() ? nullptr : found.front();
}

// The subsystem vendor comes before the subsystem, the reverse of their order in an instance id.
// Both are WORDs, so swapped arguments compile and simply find nothing or the wrong device.
std::vector<const WinPciDevInfo*> WinPciDevList::FindAll(WORD vendor, WORD device, WORD subsystem_vendor,
                                                         WORD subsystem, BYTE revision) const {
  return Select([&](const WinPciDevInfo& i) {
    return i.vendor_id == vendor && i.device_id == device && i.subsystem_vendor_id == subsystem_vendor &&
           i.subsystem_id == subsystem && i.revision == revision;
  });
}

std::vector<const WinPciDevInfo*> WinPciDevList::FindAll(WORD vendor, WORD device, WORD subsystem_vendor,
                                                         WORD subsystem) const {
  return Select([&](const WinPciDevInfo& i) {
    return i.vendor_id == vendor && i.device_id == device && i.subsystem_vendor_id == subsystem_vendor &&
           i.subsystem_id == subsystem;
  });
}

std::vector<const WinPciDevInfo*> WinPciDevList::FindAll(WORD vendor, WORD device) const {
  return Select([&](const WinPciDevInfo& i) { return i.vendor_id == vendor && i.device_id == device; });
}

std::vector<const WinPciDevInfo*> WinPciDevList::FindAll(std::u16string_view name) const {
  return Select([&](const WinPciDevInfo& i) {
    // Names are not stored in the list but read from the node for each entry at each call, which
    // costs more than the numeric searches. Unlike IsNamed, this goes on to the instance id when
    // both texts are empty.
    const WinDevNode node(i.device_node);
    std::u16string own;
    node.GetRegistryProperty(kCmPropertyFriendlyName, own);
    if (own.empty()) node.GetRegistryProperty(kCmPropertyDeviceDescription, own);
    if (own.empty()) own = node.GetDeviceInstanceId();
    return EqualsIgnoringCase(own, name);
  });
}

namespace {
// The vector passed in is a temporary, but the pointer taken from it refers to the list's own
// entry and outlives it.
const WinPciDevInfo* First(const std::vector<const WinPciDevInfo*>& all) {
  return all.empty() ? nullptr : all.front();
}
}  // namespace

const WinPciDevInfo* WinPciDevList::FindFirst(WORD vendor, WORD device, WORD subsystem_vendor, WORD subsystem,
                                              BYTE revision) const {
  return First(FindAll(vendor, device, subsystem_vendor, subsystem, revision));
}

const WinPciDevInfo* WinPciDevList::FindFirst(WORD vendor, WORD device, WORD subsystem_vendor,
                                              WORD subsystem) const {
  return First(FindAll(vendor, device, subsystem_vendor, subsystem));
}

const WinPciDevInfo* WinPciDevList::FindFirst(WORD vendor, WORD device) const {
  return First(FindAll(vendor, device));
}

const WinPciDevInfo* WinPciDevList::FindFirst(std::u16string_view name) const {
  return First(FindAll(name));
}

}  // namespace qvsrv
