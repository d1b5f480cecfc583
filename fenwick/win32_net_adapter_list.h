// CWin32NetAdapterList: the Plug and Play side of the host's present network-class devices, read once
// per build of the interface list: driver service, instance id, PCI location, slot, port, PCI and
// subsystem ids, friendly name and NetCfgInstanceId. Physical adapters look themselves up by their
// instance GUID (the first matching device wins).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fenwick/malloc_ptr.h"
#include "fenwick/node_list.h"
#include "platform/base/types.h"

class CMiniport;

struct PCIINFO {
  std::int32_t slot = -1;
  std::uint32_t segment = 0;
  std::uint32_t bus = 0;
  std::uint32_t device = 0;
  std::uint32_t function = 0;
  std::int32_t port = -1;
  std::uint32_t pci_id = 0;
  std::uint32_t subsystem_id = 0;
  const WCHAR* friendly_name = nullptr;  // the adapter's own text
};

class CWin32NetAdapter {
 public:
  CWin32NetAdapter() = default;
  CWin32NetAdapter(const CWin32NetAdapter&) = delete;
  CWin32NetAdapter& operator=(const CWin32NetAdapter&) = delete;
  virtual ~CWin32NetAdapter() = default;

  // Fills the adapter from its device: 1 keeps it, 0 drops it.
  int ReadDevice(const WCHAR* device_id);
  // The location, slot and ids of a vendor 0x1924 function from its PCI parent. Always 1.
  int ReadParentPciLocation(std::uint32_t devinst);
  // The UINumber of the Enum instance whose ParentIdPrefix occurs in this device's id; 0 when none.
  std::int32_t FindSlotByParentIdPrefix();
  int GetPciInfo(PCIINFO* info) const;
  // A copy of the service name; 0 when there is none or memory runs out.
  int GetServiceName(MallocPtr<WCHAR>* name) const;

  const std::u16string& net_cfg_instance_id() const { return net_cfg_instance_id_; }
  const std::u16string& device_id() const { return device_id_; }

 private:
  std::u16string service_name_;
  std::u16string device_id_;
  std::uint32_t segment_ = 0;
  std::uint32_t bus_ = 0;
  std::uint32_t device_ = 0;
  std::uint32_t function_ = 0;
  std::int32_t slot_ = -1;
  std::int32_t port_ = -1;
  std::uint32_t pci_id_ = 0;
  std::uint32_t subsystem_id_ = 0;
  std::u16string friendly_name_;
  std::u16string net_cfg_instance_id_;  // empty: unreachable by GUID
};

class CWin32NetAdapterList : public NodeList<CWin32NetAdapter> {
 public:
  virtual ~CWin32NetAdapterList() = default;

  // Reads every present network-class device: 1, or 0 when the id list can't be read.
  std::uint32_t Init();
  int GetPciInfo(const CMiniport& miniport, PCIINFO* info) const;
  int GetServiceName(const CMiniport& miniport, MallocPtr<WCHAR>* name) const;
  // The first adapter whose NetCfgInstanceId equals `guid` without regard to case; null when none.
  const CWin32NetAdapter* Find(const WCHAR* guid) const;
};

// Id scans of the PnP texts (exposed for tests and the fuzz target).
namespace pnp_text {
// "PCI\VEN_%x&DEV_%x&SUBSYS_%x&REV_%x" at the start of `id`: true with (vendor << 16) + device and the
// subsystem id when all four fields scan.
bool ScanPciId(std::u16string_view id, std::uint32_t* pci_id, std::uint32_t* subsystem_id);
// "<prefix>PCI_%x&SUBSYS_%x&REV_%x": the two numbers unchanged.
bool ScanBusChildId(std::u16string_view id, std::u16string_view prefix, std::uint32_t* pci_id,
                    std::uint32_t* subsystem_id);
// Up to four numbers of a location text from `skip` characters on (ParseFirstNumber); missing ones -1.
void ReadLocationNumbers(std::u16string_view text, std::size_t skip, std::int32_t numbers[4]);
// "<prefix>%d, device %d, function %d" (prefix "PCI bus " or "MLX4 bus ", the latter with ", port %x").
int ScanLocation(std::u16string_view text, bool mlx4, std::uint32_t values[4]);
}  // namespace pnp_text
