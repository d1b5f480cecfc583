// The device tree through the Configuration Manager: instance-id lists, device nodes, and the present
// PCI functions with their identity (parsed from the device instance id) and location.
//
// Device instance ids of PCI functions have one of two forms (tags compared exactly, letter case
// included; '?' marks a character that may be anything; hex fields are read as unsigned numbers of the
// given width):
//   PCI\VEN_vvvv?DEV_dddd?SUBSYS_sssswwww?REV_rr...          (s subsystem id, w subsystem vendor id)
//   EBDRV\?????PCI_ddddvvvv?SUBSYS_sssswwww?REV_rr...        (device id before vendor id)
// Nothing here writes diagnostics; failing calls give false, an empty text or list, or node 0.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "platform/devices/cfgmgr.h"

namespace qvsrv {

// Configuration Manager property numbers.
constexpr ULONG kCmPropertyDeviceDescription = 1;
constexpr ULONG kCmPropertyService = 5;
constexpr ULONG kCmPropertyFriendlyName = 13;
constexpr ULONG kCmPropertyUiNumber = 17;
constexpr ULONG kCmPropertyBusNumber = 22;
constexpr ULONG kCmPropertyAddress = 29;

// The identity fields of a PCI instance id, each only where its tag stands in its form's place.
struct PciInstanceIdFields {
  bool pci_form = false;         // begins "PCI\"
  bool bus_driver_form = false;  // begins "EBDRV\"
  std::optional<WORD> vendor_id;
  std::optional<WORD> device_id;
  std::optional<WORD> subsystem_id;
  std::optional<WORD> subsystem_vendor_id;
  std::optional<BYTE> revision;
};
PciInstanceIdFields ParsePciInstanceId(std::u16string_view id);

class WinDevNode {
 public:
  WinDevNode() = default;
  explicit WinDevNode(DEVINST node) : node_(node) {}
  WinDevNode(const WCHAR* instance_id, ULONG flags) : node_(Locate(instance_id, flags).node_) {}
  static WinDevNode Locate(const WCHAR* instance_id, ULONG flags);

  DEVINST Node() const { return node_; }
  bool IsValid() const { return node_ != 0; }

  WinDevNode GetParent() const;
  WinDevNode GetFirstChild() const;
  WinDevNode GetNextSibling() const;
  std::u16string GetDeviceInstanceId() const;
  bool GetStatus(ULONG* status, ULONG* problem) const;
  ULONG GetDepth() const;

  // Type and size of a property; true when it reads or reports that a buffer is needed.
  bool GetRegistryPropertyInfo(ULONG property, ULONG& type, ULONG& size) const;
  bool GetRegistryProperty(ULONG property, ULONG* type, void* buffer, ULONG* size) const;
  bool GetRegistryProperty(ULONG property, DWORD& value) const;
  bool GetRegistryProperty(ULONG property, GUID& value) const;
  // REG_SZ and REG_EXPAND_SZ lose their terminating NULs; REG_MULTI_SZ keeps every character.
  bool GetRegistryProperty(ULONG property, std::u16string& value) const;
  bool GetRegistryProperty(ULONG property, std::vector<std::u16string>& value) const;

  // The name of the device's service (its driver's service key), empty when it has none.
  std::u16string GetServiceName() const;

  // The friendly name, or the device description when that is empty, equals `name` ignoring case.
  bool IsNamed(std::u16string_view name) const;

 private:
  DEVINST node_ = 0;
};

class WinDev {
 public:
  // One node per id, in order (0 for an id that can't be located).
  static std::vector<WinDevNode> GetDevNodeList(const std::vector<std::u16string>& instance_ids);
  // The present PCI functions' instance ids (filter "PCI", flags 0x101), sorted by character code.
  static std::vector<std::u16string> GetPciInstanceIdList() { return _GetInstanceIdList(u"PCI", 0x101); }

 private:
  friend class WinPciDevList;
  static std::vector<std::u16string> _GetInstanceIdList(const WCHAR* filter, ULONG flags);
  static std::vector<std::u16string> _GetInterfaceList(const GUID& interface_class, ULONG flags);
};

// One PCI function: identity from its instance id, location and slot from its node's properties.
struct WinPciDevInfo {
  WORD vendor_id = 0;
  WORD device_id = 0;
  WORD subsystem_vendor_id = 0;
  WORD subsystem_id = 0;
  BYTE reserved[3] = {};
  BYTE revision = 0;
  BYTE function_number = 0;
  BYTE device_number = 0;
  BYTE bus_number = 0;
  BYTE segment = 0;
  DWORD slot_number = 0;
  DEVINST device_node = 0;

  // Fills the identity from an id of either form; false (fields unchanged) unless every tag is there.
  bool ParseDeviceInstanceId(std::u16string_view id);
  // Every field 0, then the identity from `id` (the node's own id when it is empty) and the location from
  // the node (located for the id when `node` is 0); false when the id does not parse.
  bool LoadData(DEVINST node, const WCHAR* id);
  // The sort key: segment, bus, device and function as one number, the function lowest.
  DWORD LocationKey() const {
    return static_cast<DWORD>(segment) << 24 | static_cast<DWORD>(bus_number) << 16 |
           static_cast<DWORD>(device_number) << 8 | function_number;
  }
};

// Every present PCI function when the list is made, sorted by location. The pointers the finders hand
// out point into the list and stay valid while it lives.
class WinPciDevList {
 public:
  WinPciDevList() { Init(); }

  const std::vector<WinPciDevInfo>& Devices() const { return devices_; }

  const WinPciDevInfo* Find(BYTE segment, BYTE bus, BYTE device, BYTE function) const;
  const WinPciDevInfo* Find(BYTE bus, BYTE device, BYTE function) const {
    return Find(0, bus, device, function);
  }
  std::vector<const WinPciDevInfo*> FindAll(WORD vendor, WORD device, WORD subsystem_vendor, WORD subsystem,
                                            BYTE revision) const;
  std::vector<const WinPciDevInfo*> FindAll(WORD vendor, WORD device, WORD subsystem_vendor,
                                            WORD subsystem) const;
  std::vector<const WinPciDevInfo*> FindAll(WORD vendor, WORD device) const;
  // The device name: friendly name, else device description, else instance id; compared ignoring case.
  std::vector<const WinPciDevInfo*> FindAll(std::u16string_view name) const;
  const WinPciDevInfo* FindFirst(WORD vendor, WORD device, WORD subsystem_vendor, WORD subsystem,
                                 BYTE revision) const;
  const WinPciDevInfo* FindFirst(WORD vendor, WORD device, WORD subsystem_vendor, WORD subsystem) const;
  const WinPciDevInfo* FindFirst(WORD vendor, WORD device) const;
  const WinPciDevInfo* FindFirst(std::u16string_view name) const;

 private:
  void Init();
  template <class Match>
  std::vector<const WinPciDevInfo*> Select(Match match) const;

  std::vector<WinPciDevInfo> devices_;
};

}  // namespace qvsrv
