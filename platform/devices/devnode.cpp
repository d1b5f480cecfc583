// The configuration manager's device-tree calls over the merged tree of device_tree.h.
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/no_destructor.h"
#include "platform/base/text.h"
#include "platform/devices/cfgmgr.h"
#include "platform/devices/device_tree.h"
#include "platform/devices/devnode_handles.h"
#include "platform/devices/endpoints.h"
#include "platform/registry/registry.h"

namespace devices = winhost::devices;

namespace {

// Answers device queries by turning handles into instance ids and looking those ids up in the tree
// that CurrentDeviceTree returns at the time of the call. One locked table links handles and ids,
// and the rest of the program reaches it through DevInstOf and IdOfDevInst. The W and A entry
// points share BuildIdList, Locate and GetProperty, and differ in how text is converted on the way
// in and out. A caller locates a node first, then passes its handle on to read properties, find
// the parent or open the driver's registry key. Failures listed in the tree's state are returned
// as ordinary error codes.
std::string Fold(std::string_view text) {
  std::string folded(text);
  for (char& c : folded)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return folded;
}

// DEVINST handles: one per instance id (without case), never reused, for the life of the process.
class Handles {
 public:
  // The first call for an id appends its folded form to ids_ and returns the new size, so handles
  // start at 1 and 0 stays free to mean no node. Nothing is erased, which keeps a handle tied to
  // its id even when the node leaves the tree.
  DEVINST Of(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string key = Fold(id);
    auto it = by_id_.find(key);
    if (it != by_id_.end()) return it->second;
    ids_.push_back(key);
    const DEVINST handle = static_cast<DEVINST>(ids_.size());
    by_id_.emplace(key, handle);
    return handle;
  }
  // Gives back the folded, upper-case id and not the tree's own spelling. Code that reports an id
  // to a caller takes it from the node instead.
  bool IdOf(DEVINST handle, std::string* id) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Handle h lives at index h - 1, so with three ids stored 1 to 3 are valid while 0 and 4 are
    // refused.
    if (handle == 0 || handle > ids_.size()) return false;
    *id = ids_[handle - 1];
    return true;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, DEVINST> by_id_;
  std::vector<std::string> ids_;
};

Handles& TheHandles() {
  static winhost::NoDestructor<Handles> handles;
  return *handles;
}

}  // namespace

DEVINST winhost::devices::DevInstOf(const std::string& id) {
  return TheHandles().Of(id);
}

bool winhost::devices::IdOfDevInst(DEVINST devinst, std::string* id) {
  return TheHandles().IdOf(devinst, id);
}

namespace {

// Builds the list as id, NUL, id, NUL and a closing NUL. For A\B and C\D that is 3 + 1 + 3 + 1 + 1
// = 9 characters; when nothing matches it is a single NUL and still a success.
CONFIGRET BuildIdList(const std::string* filter, ULONG flags, std::u16string* list) {
  if ((flags & ~(CM_GETIDLIST_FILTER_ENUMERATOR | CM_GETIDLIST_FILTER_PRESENT | CM_GETIDLIST_FILTER_CLASS)) !=
      0)
    return CR_INVALID_FLAG;
  const bool by_enumerator = (flags & CM_GETIDLIST_FILTER_ENUMERATOR) != 0;
  const bool by_class = (flags & CM_GETIDLIST_FILTER_CLASS) != 0;
  if (by_enumerator && by_class) return CR_INVALID_FLAG;
  // A filter is required just for the two flags that use it; without them its content is ignored.
  if ((by_enumerator || by_class) && (filter == nullptr || filter->empty())) return CR_INVALID_POINTER;
  GUID class_guid{};
  if (by_class && !devices::GuidFromText(*filter, &class_guid)) return CR_INVALID_DATA;
  const auto tree = devices::CurrentDeviceTree();
  if (tree->state.fail_list) return CR_FAILURE;
  // The added backslash makes the prefix cover a whole enumerator name: USB matches USB\X but not
  // USBSTOR\X.
  const std::string prefix = by_enumerator ? Fold(*filter) + "\\" : std::string();
  list->clear();
  for (const devices::DeviceNode& node : tree->nodes) {
    // Without the PRESENT flag, absent nodes are listed too.
    if ((flags & CM_GETIDLIST_FILTER_PRESENT) != 0 && !node.present) continue;
    if (by_enumerator && Fold(node.id).rfind(prefix, 0) != 0) continue;
    GUID node_class{};
    // Classes are compared as parsed GUIDs, so differences in spelling don't matter. A node with
    // no class, or one that doesn't parse, is left out.
    if (by_class && !(node.class_guid && devices::GuidFromText(*node.class_guid, &node_class) &&
                      node_class == class_guid))
      continue;
    *list += winhost::AnsiToWide(node.id);
    list->push_back(u'\0');
  }
  list->push_back(u'\0');
  return CR_SUCCESS;
}

std::string NarrowFilter(const WCHAR* filter) {
  return filter == nullptr ? std::string()
                           : winhost::WideToAnsi(std::u16string_view(filter, winhost::WideLength(filter)));
}

// Clears the handle before the other checks, so a failed call leaves 0 in it. The handle comes
// from the id in the tree, not from the caller's spelling.
CONFIGRET Locate(PDEVINST devinst, const std::string& id, ULONG flags) {
  if (devinst == nullptr) return CR_INVALID_POINTER;
  *devinst = 0;
  if ((flags & ~CM_LOCATE_DEVNODE_PHANTOM) != 0) return CR_INVALID_FLAG;
  // The limit counts the terminating NUL, so the longest accepted id has MAX_DEVICE_ID_LEN - 1
  // characters.
  if (id.empty() || id.size() >= MAX_DEVICE_ID_LEN) return CR_INVALID_DEVICE_ID;
  const auto tree = devices::CurrentDeviceTree();
  const devices::DeviceNode* node = tree->Find(id);
  if (node == nullptr) return CR_NO_SUCH_DEVNODE;
  // An absent node can be located just with the PHANTOM flag; otherwise it looks the same as one
  // that doesn't exist.
  if (!node->present && (flags & CM_LOCATE_DEVNODE_PHANTOM) == 0) return CR_NO_SUCH_DEVNODE;
  for (const std::string& failing : tree->state.fail_locate)
    if (Fold(failing) == Fold(id)) return CR_NO_SUCH_DEVNODE;
  *devinst = TheHandles().Of(node->id);
  return CR_SUCCESS;
}

// The property's data in wide form (texts with their NUL; a multi-string with the closing NUL too).
CONFIGRET PropertyData(DEVINST devinst, ULONG property, DWORD* type, std::vector<BYTE>* data, bool wide) {
  std::string id;
  if (!TheHandles().IdOf(devinst, &id)) return CR_INVALID_DEVNODE;
  const auto tree = devices::CurrentDeviceTree();
  const devices::DeviceNode* node = tree->Find(id);
  // A handle outlives its node, so a known handle can still name an id that the current tree
  // lacks.
  if (node == nullptr) return CR_INVALID_DEVNODE;
  const std::string_view name = devices::DevicePropertyName(property);
  if (name.empty()) return CR_INVALID_PROPERTY;
  // Forced failures come before the value is read, so they win over CR_NO_SUCH_VALUE.
  for (const auto& [failing_id, failing_property] : tree->state.fail_property)
    if (Fold(failing_id) == Fold(id) && failing_property == name) return CR_FAILURE;

  // Appends rather than replaces, which lets the multi-string case call it repeatedly. AB adds 6
  // bytes in wide form and 3 in narrow form, NUL included.
  auto put_text = [&](const std::string& text) {
    if (wide) {
      const std::u16string converted = winhost::AnsiToWide(text);
      const BYTE* bytes = reinterpret_cast<const BYTE*>(converted.c_str());
      data->insert(data->end(), bytes, bytes + (converted.size() + 1) * sizeof(WCHAR));
    } else {
      data->insert(data->end(), text.begin(), text.end());
      data->push_back(0);
    }
  };
  auto text = [&](const std::optional<std::string>& value) {
    if (!value) return CR_NO_SUCH_VALUE;
    *type = REG_SZ;
    put_text(*value);
    return CR_SUCCESS;
  };
  auto number = [&](const std::optional<DWORD>& value) {
    if (!value) return CR_NO_SUCH_VALUE;
    *type = REG_DWORD;
    // Stores the low byte first, whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; ++i)
      data->push_back(static_cast<BYTE>(*value >> (8 * i)));
    return CR_SUCCESS;
  };
  switch (property) {
    case CM_DRP_DEVICEDESC:
      return text(node->device_desc);
    case CM_DRP_FRIENDLYNAME:
      return text(node->friendly_name);
    case CM_DRP_LOCATION_INFORMATION:
      return text(node->location);
    case CM_DRP_SERVICE:
      return text(node->service);
    case CM_DRP_CLASSGUID:
      return text(node->class_guid);
    case CM_DRP_UI_NUMBER:
      return number(node->ui_number);
    case CM_DRP_BUSNUMBER:
      return number(node->bus_number);
    case CM_DRP_ADDRESS:
      return number(node->address);
    case CM_DRP_HARDWAREID:
      if (!node->hardware_ids) return CR_NO_SUCH_VALUE;
      *type = REG_MULTI_SZ;
      for (const std::string& item : *node->hardware_ids)
        put_text(item);
      // An empty text adds just its NUL, which closes the multi-string. The ids A and BC take 4 +
      // 6 + 2 = 12 bytes wide, or 2 + 3 + 1 = 6 narrow.
      put_text("");
      return CR_SUCCESS;
    // Reached by a property that has a name but no field to read here.
    default:
      return CR_INVALID_PROPERTY;
  }
}

// Collects the data in a local vector first, so the caller's buffer is written in full or not at
// all. Lengths are in bytes here, unlike the id list calls, which count characters.
CONFIGRET GetProperty(DEVINST devinst, ULONG property, PULONG reg_data_type, PVOID buffer, PULONG length,
                      ULONG flags, bool wide) {
  if (length == nullptr) return CR_INVALID_POINTER;
  if (flags != 0) return CR_INVALID_FLAG;
  DWORD type = 0;
  std::vector<BYTE> data;
  const CONFIGRET result = PropertyData(devinst, property, &type, &data, wide);
  if (result != CR_SUCCESS) {
    // A missing value reports length 0; other errors from PropertyData leave the caller's length
    // as it was.
    if (result == CR_NO_SUCH_VALUE) *length = 0;
    return result;
  }
  if (reg_data_type != nullptr) *reg_data_type = type;
  // The length is both input and output, so the capacity must be saved before the needed size
  // overwrites it.
  const ULONG capacity = *length;
  *length = static_cast<ULONG>(data.size());
  // A null buffer is the way to ask for the size: the call returns CR_BUFFER_SMALL with the type
  // and length already filled in.
  if (buffer == nullptr || capacity < data.size()) return CR_BUFFER_SMALL;
  std::memcpy(buffer, data.data(), data.size());
  return CR_SUCCESS;
}

}  // namespace

// Builds the whole list and returns its length in characters, closing NUL included, so the result
// can be passed directly as the buffer length.
CONFIGRET CM_Get_Device_ID_List_SizeW(PULONG length, const WCHAR* filter, ULONG flags) {
  if (length == nullptr) return CR_INVALID_POINTER;
  *length = 0;
  const std::string narrow = NarrowFilter(filter);
  std::u16string list;
  const CONFIGRET result = BuildIdList(filter == nullptr ? nullptr : &narrow, flags, &list);
  if (result == CR_SUCCESS) *length = static_cast<ULONG>(list.size());
  return result;
}

// Counts the wide list; since ids are ASCII, the narrow list has the same number of characters.
CONFIGRET CM_Get_Device_ID_List_SizeA(PULONG length, const char* filter, ULONG flags) {
  if (length == nullptr) return CR_INVALID_POINTER;
  *length = 0;
  const std::string narrow = filter == nullptr ? std::string() : std::string(filter);
  std::u16string list;
  const CONFIGRET result = BuildIdList(filter == nullptr ? nullptr : &narrow, flags, &list);
  if (result == CR_SUCCESS) *length = static_cast<ULONG>(list.size());
  return result;
}

CONFIGRET CM_Get_Device_ID_ListW(const WCHAR* filter, WCHAR* buffer, ULONG length, ULONG flags) {
  if (buffer == nullptr || length == 0) return CR_INVALID_POINTER;
  // Leaves an empty string in the buffer if a later step fails.
  buffer[0] = 0;
  const std::string narrow = NarrowFilter(filter);
  std::u16string list;
  const CONFIGRET result = BuildIdList(filter == nullptr ? nullptr : &narrow, flags, &list);
  if (result != CR_SUCCESS) return result;
  // The list is built anew from the current tree, so a length obtained earlier can be too small if
  // the tree has grown since.
  if (list.size() > length) return CR_BUFFER_SMALL;
  std::memcpy(buffer, list.data(), list.size() * sizeof(WCHAR));
  return CR_SUCCESS;
}

CONFIGRET CM_Get_Device_ID_ListA(const char* filter, char* buffer, ULONG length, ULONG flags) {
  if (buffer == nullptr || length == 0) return CR_INVALID_POINTER;
  buffer[0] = 0;
  const std::string narrow = filter == nullptr ? std::string() : std::string(filter);
  std::u16string list;
  const CONFIGRET result = BuildIdList(filter == nullptr ? nullptr : &narrow, flags, &list);
  if (result != CR_SUCCESS) return result;
  if (list.size() > length) return CR_BUFFER_SMALL;
  for (std::size_t i = 0; i < list.size(); ++i)
    buffer[i] = static_cast<char>(list[i]);  // instance ids are ASCII
  return CR_SUCCESS;
}

CONFIGRET CM_Locate_DevNodeW(PDEVINST devinst, const WCHAR* device_id, ULONG flags) {
  if (device_id == nullptr) {
    if (devinst != nullptr) *devinst = 0;
    return CR_INVALID_DEVICE_ID;
  }
  return Locate(devinst, NarrowFilter(device_id), flags);
}

CONFIGRET CM_Locate_DevNodeA(PDEVINST devinst, const char* device_id, ULONG flags) {
  // Must come before Locate, because building a std::string from a null pointer is undefined.
  if (device_id == nullptr) {
    if (devinst != nullptr) *devinst = 0;
    return CR_INVALID_DEVICE_ID;
  }
  return Locate(devinst, device_id, flags);
}

CONFIGRET CM_Get_DevNode_Registry_PropertyW(DEVINST devinst, ULONG property, PULONG reg_data_type,
                                            PVOID buffer, PULONG length, ULONG flags) {
  return GetProperty(devinst, property, reg_data_type, buffer, length, flags, true);
}

CONFIGRET CM_Get_DevNode_Registry_PropertyA(DEVINST devinst, ULONG property, PULONG reg_data_type,
                                            PVOID buffer, PULONG length, ULONG flags) {
  return GetProperty(devinst, property, reg_data_type, buffer, length, flags, false);
}

// Works for absent nodes as well, since neither the node's nor the parent's present flag is looked
// at.
CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST devinst, ULONG flags) {
  if (parent == nullptr) return CR_INVALID_POINTER;
  *parent = 0;
  if (flags != 0) return CR_INVALID_FLAG;
  std::string id;
  if (!TheHandles().IdOf(devinst, &id)) return CR_INVALID_DEVNODE;
  const auto tree = devices::CurrentDeviceTree();
  const devices::DeviceNode* node = tree->Find(id);
  if (node == nullptr) return CR_INVALID_DEVNODE;
  if (node->parent.empty()) return CR_NO_SUCH_DEVNODE;
  const devices::DeviceNode* up = tree->Find(node->parent);
  // A parent id that names no node in the tree gives the same result as having no parent.
  if (up == nullptr) return CR_NO_SUCH_DEVNODE;
  *parent = TheHandles().Of(up->id);
  return CR_SUCCESS;
}

CONFIGRET CM_Open_DevNode_Key(DEVINST devinst, REGSAM access, ULONG hardware_profile, ULONG disposition,
                              PHKEY key, ULONG flags) {
  if (key == nullptr) return CR_INVALID_POINTER;
  *key = nullptr;
  // Opens existing software keys of the current profile and nothing else; other combinations are
  // refused before the handle is looked up.
  if (flags != CM_REGISTRY_SOFTWARE || hardware_profile != 0 || disposition != RegDisposition_OpenExisting)
    return CR_INVALID_FLAG;
  std::string id;
  if (!TheHandles().IdOf(devinst, &id)) return CR_INVALID_DEVNODE;
  const auto tree = devices::CurrentDeviceTree();
  const devices::DeviceNode* node = tree->Find(id);
  if (node == nullptr) return CR_INVALID_DEVNODE;
  if (!node->driver || node->driver->empty()) return CR_NO_SUCH_REGISTRY_KEY;
  const std::u16string path =
      u"SYSTEM\\CurrentControlSet\\Control\\Class\\" + winhost::Utf8ToWide(*node->driver);
  // Any registry error, a denied access included, is reported as a missing key. On success the
  // caller owns the key and must close it.
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, key) == ERROR_SUCCESS
             ? CR_SUCCESS
             : CR_NO_SUCH_REGISTRY_KEY;
}
