// CM_Get_Device_Interface_List_Size and CM_Get_Device_Interface_List over the device endpoints, the
// present nodes of the device tree and the interfaces plugged in by hand.
#include <algorithm>
#include <string>

#include "platform/base/text.h"
#include "platform/devices/cfgmgr.h"
#include "platform/devices/device_tree.h"
#include "platform/devices/endpoints.h"
#include "platform/devices/interface_events.h"

namespace {

char16_t FoldAscii(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return FoldAscii(x) == FoldAscii(y);
         });
}

// The device instance id inside a symbolic link: "\\?\PCI#VEN_1#3&2#{guid}" names "PCI\VEN_1\3&2".
std::u16string InstanceIdOfLink(std::u16string_view link) {
  link.remove_prefix(std::min<std::size_t>(4, link.size()));  // "\\?\"
  if (std::size_t brace = link.rfind(u"#{"); brace != std::u16string_view::npos) link = link.substr(0, brace);
  std::u16string id(link);
  std::replace(id.begin(), id.end(), u'#', u'\\');
  return id;
}

// The multi-string of the interface paths of a class: each path NUL-terminated, then a final NUL.
CONFIGRET BuildList(const GUID* interface_class, DEVINSTID_W device_id, ULONG flags, std::u16string* list) {
  if (interface_class == nullptr) return CR_INVALID_POINTER;
  if ((flags & ~CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES) != 0) return CR_INVALID_FLAG;
  std::string only;
  if (device_id != nullptr && *device_id != 0) only = winhost::WideToUtf8(device_id);
  list->clear();
  // Endpoints exist only while present, so both flag values list the same interfaces.
  for (const auto& endpoint : winhost::devices::ListEndpoints()) {
    if (!only.empty() && endpoint.name != only) continue;
    if (std::find(endpoint.interfaces.begin(), endpoint.interfaces.end(), *interface_class) ==
        endpoint.interfaces.end())
      continue;
    *list += winhost::devices::InterfacePath(endpoint.name, *interface_class);
    list->push_back(u'\0');
  }
  // The device tree's present nodes; a device id names the node (without case).
  const auto tree = winhost::devices::CurrentDeviceTree();
  auto add_node = [&](const winhost::devices::DeviceNode& node) {
    if (!node.present) return;
    for (const winhost::devices::DeviceInterface& iface : node.interfaces) {
      if (!(iface.interface_class == *interface_class)) continue;
      *list += winhost::Utf8ToWide(winhost::devices::DeviceInterfacePath(node, iface));
      list->push_back(u'\0');
    }
  };
  if (only.empty()) {
    for (const winhost::devices::DeviceNode& node : tree->nodes)
      add_node(node);
  } else if (const winhost::devices::DeviceNode* node = tree->Find(only)) {
    add_node(*node);
  }
  const std::u16string listed_before = *list;
  for (const auto& injected : winhost::devices::InjectedInterfaces()) {
    if (!(injected.interface_class == *interface_class)) continue;
    const std::u16string link = winhost::Utf8ToWide(injected.symbolic_link);
    if (!only.empty() && !EqualNoCase(InstanceIdOfLink(link), winhost::Utf8ToWide(only))) continue;
    // An interface that an endpoint or a node offers already is listed once.
    bool listed = false;
    for (std::size_t at = 0; at < listed_before.size() && !listed;) {
      std::u16string_view path(listed_before.c_str() + at);
      listed = EqualNoCase(path, link);
      at += path.size() + 1;
    }
    if (listed) continue;
    *list += link;
    list->push_back(u'\0');
  }
  list->push_back(u'\0');
  return CR_SUCCESS;
}

}  // namespace

CONFIGRET CM_Get_Device_Interface_List_SizeW(PULONG length, const GUID* interface_class,
                                             DEVINSTID_W device_id, ULONG flags) {
  if (length == nullptr) return CR_INVALID_POINTER;
  *length = 0;
  std::u16string list;
  CONFIGRET result = BuildList(interface_class, device_id, flags, &list);
  if (result == CR_SUCCESS) *length = static_cast<ULONG>(list.size());
  return result;
}

CONFIGRET CM_Get_Device_Interface_ListW(const GUID* interface_class, DEVINSTID_W device_id, WCHAR* buffer,
                                        ULONG length, ULONG flags) {
  if (buffer == nullptr || length == 0) return CR_INVALID_POINTER;
  buffer[0] = u'\0';
  std::u16string list;
  CONFIGRET result = BuildList(interface_class, device_id, flags, &list);
  if (result != CR_SUCCESS) return result;
  if (list.size() > length) return CR_BUFFER_SMALL;
  std::copy(list.begin(), list.end(), buffer);
  return CR_SUCCESS;
}
