// The hardware side of the channel: the management processor's PCI function and its driver.
#include <mutex>
#include <string>

#include "libqvsrv/console/debug_line.h"
#include "libqvsrv/mpc/kpzci.h"
#include "libqvsrv/winapi/windev.h"
#include "tornel_config.h"

namespace {

using qvsrv::DebugLine;

// One row to look for; all four ids are handed to the search together.
struct PciIdentity {
  WORD vendor_id;
  WORD device_id;
  WORD subsystem_vendor_id;
  WORD subsystem_id;
};
constexpr PciIdentity kIdentities[] = TORNEL_XMC_PCI_IDENTITIES;
static_assert(sizeof kIdentities / sizeof kIdentities[0] == 7);

// The instance id of the device found, for the life of the process.
std::mutex g_mutex;
// Empty means not found yet. Only a success is stored, so a failed search is repeated by the next
// call. Guarded by g_mutex.
std::u16string g_instance_id;

// Returns a copy, so callers work with the id after the lock is released.
std::u16string FoundInstanceId() {
  std::lock_guard lock(g_mutex);
  return g_instance_id;
}

}  // namespace

namespace XMC {

bool IsManagementDevicePresent() {
  if (!FoundInstanceId().empty()) return true;
  const qvsrv::WinPciDevList devices;
  // The row order is the priority: with devices for rows 2 and 5 present, row 2 wins.
  for (const PciIdentity& identity : kIdentities) {
    const qvsrv::WinPciDevInfo* found = devices.FindFirst(
        identity.vendor_id, identity.device_id, identity.subsystem_vendor_id, identity.subsystem_id);
    if (found == nullptr) continue;
    const std::u16string id = qvsrv::WinDevNode(found->device_node).GetDeviceInstanceId();
    // An empty id can't be remembered, because it reads as not found; the next row gets its
    // chance.
    if (id.empty()) continue;
    {
      std::lock_guard lock(g_mutex);
      g_instance_id = id;
    }
    DebugLine(qvsrv::kLogInfo, u"XMC::IsManagementDevicePresent: Found %s\n", id.c_str());
    return true;
  }
  DebugLine(qvsrv::kLogWarning, u"XMC::IsManagementDevicePresent: Device not found\n");
  return false;
}

bool IsManagementDriverInstalled() {
  if (IsManagementDevicePresent()) {
    const std::u16string id = FoundInstanceId();
    // Located anew from the remembered id on each call, so the status read is the present one and
    // not that of the first search.
    const qvsrv::WinDevNode node = qvsrv::WinDevNode::Locate(id.c_str(), 0);
    ULONG status = 0;
    ULONG type = 0, size = 0;
    constexpr ULONG kLoadedAndStarted = 0x0A;  // DN_DRIVER_LOADED | DN_STARTED
    // Both bits have to be set: a status with 0x02 alone (loaded, not started) is not enough. The
    // service property must exist as well.
    if (node.IsValid() && node.GetStatus(&status, nullptr) &&
        (status & kLoadedAndStarted) == kLoadedAndStarted &&
        node.GetRegistryPropertyInfo(qvsrv::kCmPropertyService, type, size)) {
      // The name goes to the log only; the answer no longer depends on this read.
      std::u16string service;
      node.GetRegistryProperty(qvsrv::kCmPropertyService, service);
      DebugLine(qvsrv::kLogInfo, u"XMC::IsManagementDriverInstalled: Driver %s\n", service.c_str());
      return true;
    }
  }
  DebugLine(qvsrv::kLogWarning, u"XMC::IsManagementDriverInstalled: Driver not installed\n");
  return false;
}

}  // namespace XMC

namespace MPC {

bool InstallDriver(const WCHAR*) {
  // Installs nothing: the answer is whether the driver is there.
  return XMC::IsManagementDriverInstalled();
}

}  // namespace MPC
