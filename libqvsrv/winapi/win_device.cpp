/*
 * Enumerates devices through the Setup API, reads their instance ids and registry properties, and
 * gathers a PCI device's ids and location into one object. Begin opens a device set, GetNext hands
 * each WinDevice that set's handle, and the property reads go through it, so they work only until
 * End or another Begin. The Find functions walk the present devices, test each with IsMatch and
 * load the first match through Initialize. Failures come back as false, and optional properties
 * that can't be read leave their fields at the cleared values.
 */
#include "libqvsrv/winapi/win_device.h"

#include <vector>

#include "libqvsrv/util/text.h"
#include "libqvsrv/winapi/windev.h"
#include "platform/registry/registry.h"

namespace qvsrv {
namespace {

// Setup API property numbers.
constexpr DWORD kDeviceDescription = 0;
constexpr DWORD kFriendlyName = 12;
constexpr DWORD kUiNumber = 16;
constexpr DWORD kBusNumber = 21;
constexpr DWORD kAddress = 28;

bool IsText(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

}  // namespace

// Closes a set left from an earlier walk first, so one object can be used for several. Without a
// class GUID the Setup API needs DIGCF_ALLCLASSES, which is added here.
bool WinDeviceEnum::Begin(const GUID* class_guid, const WCHAR* enumerator, DWORD flags) {
  End();
  index_ = 0;
  set_ = SetupDiGetClassDevsW(class_guid, enumerator, nullptr,
                              class_guid == nullptr ? flags | DIGCF_ALLCLASSES : flags);
  return set_ != INVALID_HANDLE_VALUE;
}

void WinDeviceEnum::End() {
  if (set_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set_);
  set_ = INVALID_HANDLE_VALUE;
}

// The device borrows the set handle and doesn't own it. cbSize has to be filled in before the call
// or the Setup API rejects the structure. The index moves on even when the call fails.
bool WinDeviceEnum::GetNext(WinDevice* device) {
  if (device == nullptr) return false;
  device->set_ = set_;
  device->data_ = SP_DEVINFO_DATA{};
  device->data_.cbSize = sizeof(SP_DEVINFO_DATA);
  const int index = index_++;
  return SetupDiEnumDeviceInfo(set_, static_cast<DWORD>(index), &device->data_) != FALSE;
}

bool WinDevice::GetDeviceInstanceId(WCHAR* buffer, DWORD count) const {
  if (buffer == nullptr || count == 0) return false;
  // The last character is zeroed and the API is told of one character less, so the text stays
  // terminated. A count of 1 leaves no room for an id and gives false.
  buffer[0] = buffer[count - 1] = 0;
  auto* data = const_cast<SP_DEVINFO_DATA*>(&data_);
  return SetupDiGetDeviceInstanceIdW(set_, data, buffer, count - 1, nullptr) && buffer[0] != 0;
}

bool WinDevice::GetDeviceInstanceId(std::u16string& id) const {
  id.clear();
  auto* data = const_cast<SP_DEVINFO_DATA*>(&data_);
  DWORD required = 0;
  // This call is meant to fail: without a buffer it only reports the needed length, terminator
  // included. The second call fills the string, which is then cut at the terminator.
  SetupDiGetDeviceInstanceIdW(set_, data, nullptr, 0, &required);
  if (required == 0) return false;
  std::u16string read(required, u'\0');
  if (!SetupDiGetDeviceInstanceIdW(set_, data, read.data(), required, nullptr)) return false;
  read.resize(std::char_traits<char16_t>::length(read.c_str()));
  id = std::move(read);
  return true;
}

// The call has no buffer, so its result says nothing and is ignored; the size in bytes is the
// answer, and 0 means the property couldn't be read.
DWORD WinDevice::GetDeviceRegistryPropertySize(DWORD property, DWORD* type) const {
  DWORD required = 0, read_type = 0;
  SetupDiGetDeviceRegistryPropertyW(set_, const_cast<SP_DEVINFO_DATA*>(&data_), property, &read_type, nullptr,
                                    0, &required);
  if (type != nullptr) *type = read_type;
  return required;
}

bool WinDevice::GetDeviceRegistryProperty(DWORD property, BYTE* buffer, DWORD size, DWORD* type) const {
  return SetupDiGetDeviceRegistryPropertyW(set_, const_cast<SP_DEVINFO_DATA*>(&data_), property, type, buffer,
                                           size, nullptr) != FALSE;
}

// Succeeds only for a REG_DWORD. Another type of up to four bytes may still have been copied into
// the value, so use it only after true.
bool WinDevice::GetDeviceRegistryProperty(DWORD property, DWORD* value) const {
  if (value == nullptr) return false;
  *value = 0;
  DWORD type = 0;
  return GetDeviceRegistryProperty(property, reinterpret_cast<BYTE*>(value), sizeof *value, &type) &&
         type == REG_DWORD;
}

bool WinDevice::GetDeviceRegistryProperty(DWORD property, WCHAR* buffer, DWORD count) const {
  if (buffer == nullptr || count == 0) return false;
  buffer[0] = buffer[count - 1] = 0;
  DWORD type = 0;
  // The size is in bytes and leaves out the last character: a count of 260 passes 518 bytes. Empty
  // text counts as a failure here, unlike in the string overload below.
  return GetDeviceRegistryProperty(property, reinterpret_cast<BYTE*>(buffer), (count - 1) * sizeof(WCHAR),
                                   &type) &&
         IsText(type) && buffer[0] != 0;
}

bool WinDevice::GetDeviceRegistryProperty(DWORD property, std::u16string& value) const {
  value.clear();
  DWORD type = 0;
  const DWORD size = GetDeviceRegistryPropertySize(property, &type);
  if (size == 0 || !IsText(type)) return false;
  // Rounds an odd byte count up, so 7 bytes get 4 characters. The type is checked again after the
  // read because the property may have changed between the two calls.
  std::u16string read((size + 1) / 2, u'\0');
  if (!GetDeviceRegistryProperty(property, reinterpret_cast<BYTE*>(read.data()),
                                 static_cast<DWORD>(read.size() * sizeof(WCHAR)), &type) ||
      !IsText(type))
    return false;
  // A REG_MULTI_SZ keeps its inner and closing nulls, which separate its strings; other text ends
  // at the first null.
  if (type != REG_MULTI_SZ) read.resize(std::char_traits<char16_t>::length(read.c_str()));
  value = std::move(read);
  return true;
}

// 0xFFFF and 0xFF mean "not read", since 0 is a valid bus, device or function number. Revision and
// slot start at 0 instead.
void WinPciDevice::Clear() {
  instance_id_.clear();
  description_.clear();
  friendly_name_.clear();
  device_id_ = vendor_id_ = subsystem_id_ = subsystem_vendor_id_ = 0xFFFF;
  reserved_ = 0;
  revision_ = 0;
  segment_ = bus_number_ = device_number_ = function_number_ = 0xFF;
  slot_number_ = 0;
}

// False doesn't mean empty: a device without a bus number or address keeps the ids and names
// already read, while its location stays at 0xFF.
bool WinPciDevice::Initialize(const WinDevice* device) {
  Clear();
  if (device == nullptr || !device->GetDeviceInstanceId(instance_id_)) return false;
  // Both names are optional, so a failed read just leaves them empty.
  device->GetDeviceRegistryProperty(kDeviceDescription, description_);
  device->GetDeviceRegistryProperty(kFriendlyName, friendly_name_);
  const PciInstanceIdFields fields = ParsePciInstanceId(instance_id_);
  if (!fields.pci_form && !fields.bus_driver_form) return false;
  // Each group is taken only with its own tag in its place; the others keep their cleared values.
  if (fields.vendor_id) vendor_id_ = *fields.vendor_id;
  if (fields.device_id) device_id_ = *fields.device_id;
  // The subsystem ids are taken as a pair or not at all.
  if (fields.subsystem_id && fields.subsystem_vendor_id) {
    subsystem_id_ = *fields.subsystem_id;
    subsystem_vendor_id_ = *fields.subsystem_vendor_id;
  }
  if (fields.revision) revision_ = *fields.revision;
  DWORD bus = 0, address = 0;
  if (!device->GetDeviceRegistryProperty(kBusNumber, &bus) ||
      !device->GetDeviceRegistryProperty(kAddress, &address))
    return false;
  segment_ = 0;
  bus_number_ = static_cast<BYTE>(bus);
  // The address holds the device number in its high word and the function in its low word:
  // 0x001F0003 is device 31, function 3.
  device_number_ = static_cast<BYTE>(address >> 16);
  function_number_ = static_cast<BYTE>(address);
  DWORD slot = 0;
  if (device->GetDeviceRegistryProperty(kUiNumber, &slot)) slot_number_ = slot;
  return true;
}

bool WinPciDevice::IsMatch(const WinDevice& device, BYTE, BYTE bus, BYTE device_number, BYTE function) {
  DWORD read_bus = 0, address = 0;
  // The bus is compared at full width, so a value of 0x100 matches no BYTE; the address parts are
  // masked to 8 bits first.
  return device.GetDeviceRegistryProperty(kBusNumber, &read_bus) && read_bus == bus &&
         device.GetDeviceRegistryProperty(kAddress, &address) && ((address >> 16) & 0xFF) == device_number &&
         (address & 0xFF) == function;
}

// The description counts only when there is no friendly name, so a device that has one can't be
// found by its description. A device with neither never matches, not even an empty name.
bool WinPciDevice::IsMatch(const WinDevice& device, std::u16string_view name) {
  std::u16string own;
  device.GetDeviceRegistryProperty(kFriendlyName, own);
  if (own.empty()) device.GetDeviceRegistryProperty(kDeviceDescription, own);
  return !own.empty() && EqualsIgnoringCase(own, name);
}

template <class Match>
bool WinPciDevice::FindUnder(const GUID* class_guid, const WCHAR* enumerator, Match match) {
  WinDeviceEnum devices;
  if (!devices.Begin(class_guid, enumerator, DIGCF_PRESENT)) return false;
  WinDevice device;
  while (devices.GetNext(&device)) {
    // The first match decides: if Initialize fails for it, the walk ends with false and later
    // devices aren't tried. Without a match Initialize isn't called, so the object keeps its
    // earlier contents.
    if (match(device)) return Initialize(&device);
  }
  return false;
}

bool WinPciDevice::Find(const GUID* class_guid, BYTE segment, BYTE bus, BYTE device, BYTE function) {
  return FindUnder(class_guid, u"PCI",
                   [&](const WinDevice& d) { return IsMatch(d, segment, bus, device, function); });
}

bool WinPciDevice::Find(const GUID* class_guid, std::u16string_view name) {
  auto named = [&](const WinDevice& d) { return IsMatch(d, name); };
  // The second enumerator is tried whenever the first pass returns false, including when a device
  // matched there but couldn't be initialized.
  return FindUnder(class_guid, u"PCI", named) || FindUnder(class_guid, u"EBDRV", named);
}

}  // namespace qvsrv
