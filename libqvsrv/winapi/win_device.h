// The device tree through the Setup API: a device information set, its elements, and one PCI function
// found by its location or its name, with its identity, names and location.
//
// Nothing here writes diagnostics; failing calls give false or an empty text.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"
#include "platform/devices/setupapi.h"

namespace qvsrv {

class WinDevice;

class WinDeviceEnum {
 public:
  WinDeviceEnum() = default;
  ~WinDeviceEnum() { End(); }
  WinDeviceEnum(const WinDeviceEnum&) = delete;
  WinDeviceEnum& operator=(const WinDeviceEnum&) = delete;

  // Opens a set of the class (every class for null) under the enumerator (all for null).
  bool Begin(const GUID* class_guid, const WCHAR* enumerator, DWORD flags);
  void End();
  // The next element; false past the last one.
  bool GetNext(WinDevice* device);

 private:
  HDEVINFO set_ = INVALID_HANDLE_VALUE;
  int index_ = 0;
};

// One element of an open set; valid while the set is open.
class WinDevice {
 public:
  bool GetDeviceInstanceId(WCHAR* buffer, DWORD count) const;
  bool GetDeviceInstanceId(std::u16string& id) const;
  DWORD GetDeviceRegistryPropertySize(DWORD property, DWORD* type) const;
  bool GetDeviceRegistryProperty(DWORD property, BYTE* buffer, DWORD size, DWORD* type) const;
  bool GetDeviceRegistryProperty(DWORD property, DWORD* value) const;
  bool GetDeviceRegistryProperty(DWORD property, WCHAR* buffer, DWORD count) const;
  bool GetDeviceRegistryProperty(DWORD property, std::u16string& value) const;

 private:
  friend class WinDeviceEnum;
  HDEVINFO set_ = INVALID_HANDLE_VALUE;
  SP_DEVINFO_DATA data_{};
};

// One present PCI function, found by location or by name; its values stay from the last successful Find.
class WinPciDevice {
 public:
  WinPciDevice() { Clear(); }

  // Compares bus, device and function; the segment is not compared.
  bool Find(const GUID* class_guid, BYTE segment, BYTE bus, BYTE device, BYTE function);
  // The first device named so (friendly name, else description; ignoring case) under "PCI", else under
  // "EBDRV".
  bool Find(const GUID* class_guid, std::u16string_view name);

  const std::u16string& DeviceInstanceId() const { return instance_id_; }
  const std::u16string& DeviceDescription() const { return description_; }
  const std::u16string& FriendlyName() const { return friendly_name_; }
  WORD DeviceId() const { return device_id_; }
  WORD VendorId() const { return vendor_id_; }
  WORD SubsystemId() const { return subsystem_id_; }
  WORD SubsystemVendorId() const { return subsystem_vendor_id_; }
  BYTE Revision() const { return revision_; }
  BYTE Segment() const { return segment_; }
  BYTE BusNumber() const { return bus_number_; }
  BYTE DeviceNumber() const { return device_number_; }
  BYTE FunctionNumber() const { return function_number_; }
  DWORD SlotNumber() const { return slot_number_; }

 private:
  void Clear();
  bool Initialize(const WinDevice* device);
  static bool IsMatch(const WinDevice& device, BYTE segment, BYTE bus, BYTE device_number, BYTE function);
  static bool IsMatch(const WinDevice& device, std::u16string_view name);
  template <class Match>
  bool FindUnder(const GUID* class_guid, const WCHAR* enumerator, Match match);

  std::u16string instance_id_;
  std::u16string description_;
  std::u16string friendly_name_;
  WORD device_id_ = 0xFFFF;
  WORD vendor_id_ = 0xFFFF;
  WORD subsystem_id_ = 0xFFFF;
  WORD subsystem_vendor_id_ = 0xFFFF;
  WORD reserved_ = 0;
  BYTE revision_ = 0;
  BYTE segment_ = 0xFF;
  BYTE bus_number_ = 0xFF;
  BYTE device_number_ = 0xFF;
  BYTE function_number_ = 0xFF;
  DWORD slot_number_ = 0;
};

}  // namespace qvsrv
