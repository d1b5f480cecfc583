// CM_Get_Device_Interface_List_Size and CM_Get_Device_Interface_List over the device endpoints.
#include <algorithm>
#include <string>

#include "platform/base/text.h"
#include "platform/devices/cfgmgr.h"
#include "platform/devices/endpoints.h"

namespace {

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
