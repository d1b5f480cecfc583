// Device information sets (setupapi.h): a snapshot of the tree's matching nodes, an object in the
// process's handle table until SetupDiDestroyDeviceInfoList.
#include "platform/devices/setupapi.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/no_case.h"
#include "platform/base/object.h"
#include "platform/base/text.h"
#include "platform/devices/cfgmgr.h"
#include "platform/devices/device_tree.h"
#include "platform/devices/devnode_handles.h"
#include "platform/devices/endpoints.h"

namespace winhost::devices {
namespace {

// The vectors run in parallel: devices[i] and classes[i] describe one device. SetupDiGetClassDevsW
// fills both before the handle exists and nothing changes them later, so an index keeps its
// meaning for the life of the set.
class DeviceInfoSet final : public KernelObject {
 public:
  const char* Kind() const override { return "device information set"; }
  std::vector<DEVINST> devices;
  std::vector<GUID> classes;  // each device's setup class (zero when it has none)
};

// Returns FALSE so that a caller can set the error and leave in one statement.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

GUID SetupClass(const DeviceNode& node) {
  GUID guid{};
  if (node.class_guid) GuidFromText(*node.class_guid, &guid);
  return guid;
}

// A node has one setup class but may offer many interfaces; for an interface class one match among
// them is enough.
bool InClass(const DeviceNode& node, const GUID& class_guid, bool by_interface) {
  if (!by_interface) return SetupClass(node) == class_guid;
  return std::any_of(node.interfaces.begin(), node.interfaces.end(),
                     [&](const DeviceInterface& offered) { return offered.interface_class == class_guid; });
}

// The device of an element: its handle, or 0 (with the error set) when the set or the element is not valid.
DEVINST DeviceOf(HDEVINFO handle, const SP_DEVINFO_DATA* data) {
  auto set = LookupHandleAs<DeviceInfoSet>(handle);
  if (set == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // cbSize is checked before DevInst is read. Membership goes by DevInst alone, so an element
  // filled from another set passes when this set holds the same device.
  if (data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA) ||
      std::find(set->devices.begin(), set->devices.end(), data->DevInst) == set->devices.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return data->DevInst;
}

using PropertyGetter = CONFIGRET (*)(DEVINST, ULONG, PULONG, PVOID, PULONG, ULONG);

// A property through the configuration manager's getter of the form wanted, its results as the Setup API
// reports them.
BOOL GetProperty(PropertyGetter get, HDEVINFO set, PSP_DEVINFO_DATA data, DWORD property, PDWORD type,
                 PBYTE buffer, DWORD size, PDWORD required) {
  const DEVINST devinst = DeviceOf(set, data);
  if (devinst == 0) return FALSE;
  // A null buffer with size 0 is allowed: it is how a caller asks for the length.
  if (buffer == nullptr && size != 0) return Fail(ERROR_INVALID_PARAMETER);
  // Goes in as the buffer's capacity and comes back as the property's length in bytes.
  ULONG length = size;
  ULONG data_type = 0;
  // The two numberings are one apart: SPDRP_HARDWAREID, 0x01, is asked for as 0x02.
  const CONFIGRET result = get(devinst, property + 1, &data_type, buffer, &length, 0);
  // A short buffer still reports type and length, so the caller can allocate and call again. After
  // other errors both outputs keep their old values.
  if (result == CR_SUCCESS || result == CR_BUFFER_SMALL) {
    if (type != nullptr) *type = data_type;
    if (required != nullptr) *required = length;
  }
  switch (result) {
    case CR_SUCCESS:
      return TRUE;
    case CR_BUFFER_SMALL:
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    case CR_INVALID_PROPERTY:
      return Fail(ERROR_INVALID_PARAMETER);
    // Possible for a valid element, because the set is a snapshot and the device may have left the
    // tree since.
    case CR_INVALID_DEVNODE:
      return Fail(ERROR_NO_SUCH_DEVINST);
    default:
      return Fail(ERROR_INVALID_DATA);
  }
}

}  // namespace
}  // namespace winhost::devices

namespace devices = winhost::devices;

// Takes the nodes that pass the presence, enumerator and class tests, in tree order. No match
// still gives a valid, empty set. DIGCF_ALLCLASSES makes class_guid irrelevant, and flags other
// than the three tested here have no effect.
HDEVINFO SetupDiGetClassDevsW(const GUID* class_guid, PCWSTR enumerator, HWND, DWORD flags) {
  const bool all_classes = (flags & DIGCF_ALLCLASSES) != 0;
  const bool by_interface = (flags & DIGCF_DEVICEINTERFACE) != 0;
  // Also protects the loop, which dereferences class_guid whenever DIGCF_ALLCLASSES is not set.
  if (class_guid == nullptr && !all_classes) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // The added backslash makes the enumerator match whole: "PCI" becomes "PCI\", which "PCIX\..."
  // does not start with. A null or empty enumerator leaves the prefix empty and the test is
  // skipped.
  const std::string prefix =
      enumerator != nullptr && enumerator[0] != 0 ? winhost::WideToAnsi(enumerator) + "\\" : std::string();
  auto set = std::make_shared<devices::DeviceInfoSet>();
  // One tree serves the whole loop, so the set describes a single state of it.
  const auto tree = devices::CurrentDeviceTree();
  for (const devices::DeviceNode& node : tree->nodes) {
    if ((flags & DIGCF_PRESENT) != 0 && !node.present) continue;
    if (!prefix.empty() &&
        (node.id.size() < prefix.size() || !winhost::EqualNoCase(node.id.substr(0, prefix.size()), prefix)))
      continue;
    if (!all_classes && !devices::InClass(node, *class_guid, by_interface)) continue;
    // Both pushes must stay together to keep the vectors in step.
    set->devices.push_back(devices::DevInstOf(node.id));
    set->classes.push_back(devices::SetupClass(node));
  }
  SetLastError(ERROR_SUCCESS);
  return winhost::InsertHandle(std::move(set));
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  // The typed lookup comes first so that a handle to another kind of object is refused and not
  // closed.
  if (!winhost::LookupHandleAs<devices::DeviceInfoSet>(set) || !winhost::RemoveHandle(set))
    return devices::Fail(ERROR_INVALID_HANDLE);
  return TRUE;
}

// Callers set cbSize and count index up from 0 until ERROR_NO_MORE_ITEMS. The values come from the
// snapshot, so a device that has since left is still listed.
BOOL SetupDiEnumDeviceInfo(HDEVINFO handle, DWORD index, PSP_DEVINFO_DATA data) {
  auto set = winhost::LookupHandleAs<devices::DeviceInfoSet>(handle);
  if (set == nullptr) return devices::Fail(ERROR_INVALID_HANDLE);
  if (data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA))
    return devices::Fail(ERROR_INVALID_USER_BUFFER);
  if (index >= set->devices.size()) return devices::Fail(ERROR_NO_MORE_ITEMS);
  data->ClassGuid = set->classes[index];
  data->DevInst = set->devices[index];
  data->Reserved = 0;
  return TRUE;
}

BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO set, PSP_DEVINFO_DATA data, PWSTR buffer, DWORD size,
                                 PDWORD required) {
  const DEVINST devinst = devices::DeviceOf(set, data);
  if (devinst == 0) return FALSE;
  std::string id;
  // Looks in the current tree, not the snapshot, so a device that has left since the set was made
  // gives ERROR_NO_SUCH_DEVINST.
  const auto tree = devices::CurrentDeviceTree();
  const devices::DeviceNode* node = devices::IdOfDevInst(devinst, &id) ? tree->Find(id) : nullptr;
  if (node == nullptr) return devices::Fail(ERROR_NO_SUCH_DEVINST);
  const std::u16string text = winhost::AnsiToWide(node->id);
  // Set before the buffer is checked, so the caller learns the length on success and on failure
  // alike.
  if (required != nullptr) *required = static_cast<DWORD>(text.size() + 1);
  // The terminator counts: PCI\VEN_8086&DEV_1572\4&1&0 has 27 characters and needs a size of 28. A
  // shorter buffer is left untouched.
  if (buffer == nullptr || size < text.size() + 1) return devices::Fail(ERROR_INSUFFICIENT_BUFFER);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return TRUE;
}

// Differs from the wide form only in the getter it hands to GetProperty; sizes are in bytes in
// both.
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD property, PDWORD type,
                                       PBYTE buffer, DWORD size, PDWORD required) {
  return devices::GetProperty(CM_Get_DevNode_Registry_PropertyA, set, data, property, type, buffer, size,
                              required);
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD property, PDWORD type,
                                       PBYTE buffer, DWORD size, PDWORD required) {
  return devices::GetProperty(CM_Get_DevNode_Registry_PropertyW, set, data, property, type, buffer, size,
                              required);
}
