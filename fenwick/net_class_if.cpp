/*
 * Finds the LAN interfaces of the present network adapters and keeps those of a supported kind.
 * Enumerate walks the device ids, takes each device's first interface path and passes it to
 * IsSupportedNetInterface, which lower-cases it into a heap block and searches it for the known
 * texts. An accepted block moves on through AllocateCNetClassNode into a CNetClassIf at the list's
 * end. That object owns the block and its device name points into it, so the name is valid only as
 * long as the object lives.
 */
#include "fenwick/net_class_if.h"

#include <cstring>
#include <new>
#include <vector>

#include "fenwick/report.h"
#include "platform/base/errors.h"
#include "platform/devices/cfgmgr.h"

namespace {

// The texts of the supported kinds of adapter, found anywhere in the lower-case path.
constexpr const WCHAR* kSupportedPaths[] = {
    u"\\\\?\\pci#ven",
    u"\\\\?\\root#kz_kpzteammp",
    u"\\\\?\\root#net#",
    u"\\\\?\\root#vmware#",
    u"\\\\?\\root#msloop",
    u"\\\\?\\ebdrv#l2nd",
    u"\\\\?\\b06bdrv#l2nd",
    u"\\\\?\\mlx4#connectx_eth",
    u"\\\\?\\mlx4#connectx-3_eth",
    u"\\\\?\\mlx4#connectx-3pro_eth",
    u"\\\\?\\iba#ipoib",
    u"\\\\?\\iba#connectx-3_ipoib",
    u"\\\\?\\iba#connectx-3pro_ipoib",
    u"\\\\?\\qebdrv#l2nd",
    u"#ndis&ven_1924&dev_0903",
    u"\\\\?\\compositebus#ms_implat_mp",
    u"\\\\?\\root#ms_bridgemp",
};
// A row added to or dropped from the table must change this number too.
static_assert(std::size(kSupportedPaths) == 17);

std::size_t Length(const WCHAR* text) {
  std::size_t n = 0;
  while (text[n] != 0)
    ++n;
  return n;
}

// Changes ASCII letters only, independent of the locale. That is enough, since the table holds
// nothing but ASCII.
WCHAR Lower(WCHAR c) {
  return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c - u'A' + u'a') : c;
}

}  // namespace

// The comparison is exact, so a path with capitals would not be found; IsSupportedNetInterface
// lower-cases it first.
bool IsSupportedPath(const WCHAR* lower_case_path) {
  const std::u16string_view path(lower_case_path);
  for (const WCHAR* text : kSupportedPaths)
    if (path.find(text) != std::u16string_view::npos) return true;
  return false;
}

CNetClassIf::CNetClassIf(MallocPtr<BYTE> data) : data_(std::move(data)) {
  const WCHAR* text = path();
  const std::size_t length = Length(text);
  path_size_ = 2 * (length + 1);
  // Ends as the index behind the last backslash, or stays 0 without one, so that the whole path is
  // the name.
  std::size_t name = 0;
  for (std::size_t i = 0; i < length; ++i)
    if (text[i] == u'\\') name = i + 1;
  device_name_ = text + name;
  // The name with "\\.\" and its terminator takes 2n + 10 bytes, so the 12 leaves one character
  // spare: 38 characters give 88 bytes, of which 86 are used.
  device_name_size_ = 2 * (length - name) + 12;
}

const WCHAR* CNetClassIf::path() const {
  return reinterpret_cast<const WCHAR*>(data_.get() + kInterfaceDataHeader);
}

DWORD CNetClassIf::GetNdisDeviceName(WCHAR* out) const {
  if (out == nullptr) return kReportNoMemory;
  const std::u16string name = u"\\\\.\\" + std::u16string(device_name_);
  std::memcpy(out, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  return 0;
}

DWORD CNetClassIf::GetDevicePath(WCHAR* out) const {
  if (out == nullptr) return kReportNoMemory;
  std::memcpy(out, path(), path_size_);
  return 0;
}

std::unique_ptr<NETCLASSIFNODE> CNetClassIfList::AllocateCNetClassNode(MallocPtr<BYTE> data) {
  std::unique_ptr<CNetClassIf> object(new (std::nothrow) CNetClassIf(std::move(data)));
  if (!object) {
    ReportAllocationFailure(u"CNetClassIfList::AllocateCNetClassNode: failure to allocate CNetClassIF");
    return nullptr;
  }
  return MakeNode(std::move(object),
                  u"CNetClassIfList::AllocateCNetClassNode: failure to allocate NETCLASSIFNODE");
}

DWORD CNetClassIfList::Enumerate() {
  ULONG size = 0;
  const ULONG flags = CM_GETIDLIST_FILTER_CLASS | CM_GETIDLIST_FILTER_PRESENT;
  if (CM_Get_Device_ID_List_SizeW(&size, kNetClassGuidText, flags) != CR_SUCCESS || size == 0) return 8;
  std::unique_ptr<WCHAR[]> ids(new (std::nothrow) WCHAR[size]);
  if (!ids || CM_Get_Device_ID_ListW(kNetClassGuidText, ids.get(), size, flags) != CR_SUCCESS) return 8;
  // The walk relies on terminators, so the last character is forced to zero before Length runs
  // over the ids.
  ids[size - 1] = 0;
  DWORD result = 8;
  // The ids follow one another, each with its own terminator; an empty one ends the list.
  for (WCHAR* id = ids.get(); id < ids.get() + size && *id != 0; id += Length(id) + 1) {
    DEVINST devinst = 0;
    if (CM_Locate_DevNodeW(&devinst, id, CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) continue;
    ULONG length = 0;
    if (CM_Get_Device_Interface_List_SizeW(&length, &kNdisLanClass, id,
                                           CM_GET_DEVICE_INTERFACE_LIST_PRESENT) != CR_SUCCESS ||
        length == 0)
      continue;
    std::unique_ptr<WCHAR[]> paths(new (std::nothrow) WCHAR[length]);
    if (!paths || CM_Get_Device_Interface_ListW(&kNdisLanClass, id, paths.get(), length,
                                                CM_GET_DEVICE_INTERFACE_LIST_PRESENT) != CR_SUCCESS)
      continue;
    paths[length - 1] = 0;
    // The first path only; a device without a LAN interface gives the empty one.
    MallocPtr<BYTE> data;
    // Overwritten for each interface examined: a supported adapter followed by an unsupported one
    // leaves a filled list and the result 13.
    result = IsSupportedNetInterface(Length(paths.get()), paths.get(), &data);
    if (result != 0) continue;
    if (std::unique_ptr<NETCLASSIFNODE> node = AllocateCNetClassNode(std::move(data)))
      Append(std::move(node));
  }
  return result;
}

// Clears the caller's pointer first, so a refused path can't leave older data behind.
DWORD IsSupportedNetInterface(std::size_t path_length, const WCHAR* path, MallocPtr<BYTE>* data) {
  data->reset();
  // The block starts zeroed and the loop copies characters only, so the terminator is already in
  // place. A path of 100 characters takes 4 + 202 bytes.
  MallocPtr<BYTE> buffer = Calloc<BYTE>(kInterfaceDataHeader + 2 * (path_length + 1));
  if (!buffer) return ERROR_INVALID_DATA;
  std::memcpy(buffer.get(), &kInterfaceDataSizeWord, sizeof kInterfaceDataSizeWord);
  auto* text = reinterpret_cast<WCHAR*>(buffer.get() + kInterfaceDataHeader);
  for (std::size_t i = 0; i < path_length && path[i] != 0; ++i)
    text[i] = Lower(path[i]);
  if (!IsSupportedPath(text)) return ERROR_INVALID_DATA;
  *data = std::move(buffer);
  return 0;
}
