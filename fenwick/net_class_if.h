// CNetClassIf: the NDIS LAN-class device interface of one network adapter that the collector manages,
// and CNetClassIfList: those of every present device of the network setup class, in the configuration
// manager's order. The miniport list opens each adapter through its interface's NDIS device name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "fenwick/malloc_ptr.h"
#include "fenwick/node_list.h"
#include "platform/base/types.h"

// The network adapters' setup class, and the NDIS LAN interface class.
inline constexpr WCHAR kNetClassGuidText[] = u"{4d36e972-e325-11ce-bfc1-08002be10318}";
inline constexpr GUID kNdisLanClass = {
    0xAD498944, 0x762F, 0x11D0, {0x8D, 0xCB, 0x00, 0xC0, 0x4F, 0xC3, 0x35, 0x8C}};

// Interface data: a 32-bit size word holding 8, then the device path in UTF-16 with its terminator.
inline constexpr std::size_t kInterfaceDataHeader = 4;
inline constexpr std::uint32_t kInterfaceDataSizeWord = 8;

class CNetClassIf {
 public:
  // Takes the interface data (well formed: built by IsSupportedNetInterface).
  explicit CNetClassIf(MallocPtr<BYTE> data);
  CNetClassIf(const CNetClassIf&) = delete;
  CNetClassIf& operator=(const CNetClassIf&) = delete;
  virtual ~CNetClassIf() = default;

  // "\\.\" and the device name, terminated, into a buffer of device_name_size() bytes. 0, or 0x84350101
  // for a null buffer.
  DWORD GetNdisDeviceName(WCHAR* out) const;
  // The path_size() bytes of the path, terminator included. 0, or 0x84350101 for a null buffer.
  DWORD GetDevicePath(WCHAR* out) const;

  // 2 x (path length + 1).
  std::uint64_t path_size() const { return path_size_; }
  // 2 x (device-name length) + 12.
  std::uint64_t device_name_size() const { return device_name_size_; }
  // The text behind the path's last backslash: the adapter's instance GUID in braces, lower case.
  const WCHAR* device_name() const { return device_name_; }

 private:
  const WCHAR* path() const;

  std::uint64_t path_size_ = 0;
  std::uint64_t device_name_size_ = 0;
  const WCHAR* device_name_ = nullptr;
  MallocPtr<BYTE> data_;
};

using NETCLASSIFNODE = ListNode<CNetClassIf>;

class CNetClassIfList : public NodeList<CNetClassIf> {
 public:
  virtual ~CNetClassIfList() = default;

  // Fills the list with the supported LAN interfaces of the present network-class devices. The result
  // (ignored by callers): the filter's result for the last interface examined, 8 when none was.
  DWORD Enumerate();
  // A node holding a new interface object; null (after reporting) when memory runs out.
  std::unique_ptr<NETCLASSIFNODE> AllocateCNetClassNode(MallocPtr<BYTE> data);
};

// Builds the interface data of a path of `path_length` characters (lower-cased) and applies the path
// filter: 0 with the data when the interface is of a supported kind, 13 (and no data) otherwise.
DWORD IsSupportedNetInterface(std::size_t path_length, const WCHAR* path, MallocPtr<BYTE>* data);

// Whether a lower-case path contains one of the supported adapters' texts.
bool IsSupportedPath(const WCHAR* lower_case_path);
