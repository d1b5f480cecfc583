/*
 * Derives the registry values of a device node and delivers them in two ways: EnumKeysSection
 * builds JSON for the whole tree, while WriteEnumKey and DeleteEnumKey change one key through the
 * registry API. Both ways take the location text from EnumLocationInformation, so they agree on
 * it.
 */
#include "platform/devices/enum_keys.h"

#include "platform/base/text.h"
#include "platform/registry/registry.h"

namespace winhost::devices {
namespace {

constexpr char kEnumPath[] = "SYSTEM\\CurrentControlSet\\Enum\\";

}  // namespace

std::string EnumLocationInformation(const DeviceNode& node) {
  if (node.bus_number && node.address && node.id.rfind("PCI\\", 0) == 0) {
    // The address holds the device in its high 16 bits and the function in its low 16: bus 0 with
    // address 0x001F0003 ends in "(0,31,3)".
    return "@System32\\drivers\\pci.sys,#65536;PCI bus %1, device %2, function %3;(" +
           std::to_string(*node.bus_number) + "," + std::to_string(*node.address >> 16) + "," +
           std::to_string(*node.address & 0xFFFF) + ")";
  }
  return node.location.value_or("");
}

nlohmann::json EnumKeysSection() {
  nlohmann::json section = nlohmann::json::object();
  for (const DeviceNode& node : CurrentDeviceTree()->nodes) {
    nlohmann::json values = nlohmann::json::object();
    if (std::string location = EnumLocationInformation(node); !location.empty())
      values["LocationInformation"] = location;
    if (node.ui_number) values["UINumber"] = *node.ui_number;
    if (node.service) values["Service"] = *node.service;
    section[std::string("HKLM\\") + kEnumPath + node.id] = {{"values", values}};
  }
  return section;
}

// Values the node no longer has are deleted, so that rewriting an existing key leaves no stale
// ones.
void WriteEnumKey(const DeviceNode& node) {
  const std::u16string path = Utf8ToWide(kEnumPath + node.id);
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  auto text = [&](const char16_t* name, const std::string& value) {
    const std::u16string wide = Utf8ToWide(value);
    // The size is in bytes and includes the terminator: "pci" takes (3 + 1) * 2 = 8.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                   static_cast<DWORD>((wide.size() + 1) * sizeof(char16_t)));
  };
  if (std::string location = EnumLocationInformation(node); !location.empty())
    text(u"LocationInformation", location);
  else
    RegDeleteValueW(key, u"LocationInformation");
  if (node.ui_number) {
    const DWORD value = *node.ui_number;
    RegSetValueExW(key, u"UINumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  } else {
    RegDeleteValueW(key, u"UINumber");
  }
  if (node.service)
    text(u"Service", *node.service);
  else
    RegDeleteValueW(key, u"Service");
  RegCloseKey(key);
}

void DeleteEnumKey(std::string_view id) {
  const std::u16string path = Utf8ToWide(kEnumPath + std::string(id));
  // RegDeleteKeyW refuses a key that still has subkeys, so what lies below goes first.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
}

}  // namespace winhost::devices
