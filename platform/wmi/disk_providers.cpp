/*
 * Builds WMI instances as JSON objects from the current disk list, joined to the device tree
 * through each disk's controller id. DiskInstances picks one of three builders by provider name;
 * IsDiskProvider tells which names belong here. Nothing is cached in this code, so each call reads
 * the disks afresh.
 */
#include "platform/wmi/disk_providers.h"

#include <set>

#include "platform/base/system.h"
#include "platform/devices/device_tree.h"
#include "platform/devio/disks.h"

namespace winhost::wmi {
namespace {

using nlohmann::json;

// Turns a\b into a\\b, the form a key takes inside the quotes of an object path.
std::string Doubled(const std::string& text) {
  std::string out;
  for (char c : text) {
    out.push_back(c);
    if (c == '\\') out.push_back('\\');
  }
  return out;
}

std::string HostPrefix() {
  char name[260] = {};
  DWORD size = sizeof name;
  // "." stands for the local machine, so the paths stay usable when the name can't be read.
  if (!GetComputerNameExA(ComputerNamePhysicalNetBIOS, name, &size)) return "\\\\.\\root\\cimv2:";
  return std::string("\\\\") + name + "\\root\\cimv2:";
}

std::vector<json> DiskDrives() {
  std::vector<json> out;
  for (const disks::Disk& disk : *disks::CurrentDisks()) {
    // Size is text because WMI hands 64-bit integers to its clients as strings.
    out.push_back({{"DeviceID", "\\\\.\\PHYSICALDRIVE" + std::to_string(disk.index)},
                   {"Index", disk.index},
                   {"Model", disk.model},
                   {"Caption", disk.model},
                   {"PNPDeviceID", disk.pnp_id},
                   {"FirmwareRevision", disk.firmware},
                   {"SerialNumber", disk.serial},
                   {"Size", std::to_string(disk.size)},
                   {"Partitions", disk.partitions},
                   {"InterfaceType", disk.nvme_miniport || disk.srb_type == 1 ? "SCSI" : "IDE"},
                   {"MediaType", "Fixed hard disk media"}});
  }
  return out;
}

std::vector<json> Controllers() {
  std::vector<json> out;
  std::set<std::string> seen;
  auto tree = devices::CurrentDeviceTree();
  for (const disks::Disk& disk : *disks::CurrentDisks()) {
    const devices::DeviceNode* node = tree->Find(disk.controller);
    // Several disks may share a controller. The first one listed makes the row and so decides its
    // Status; a disk whose controller is not in the tree adds none.
    if (node == nullptr || !seen.insert(node->id).second) continue;
    const std::string name = node->friendly_name ? *node->friendly_name : node->device_desc.value_or("");
    out.push_back({{"DeviceID", node->id},
                   {"PNPDeviceID", node->id},
                   {"Name", name},
                   {"Caption", name},
                   {"DriverName", node->service.value_or("")},
                   {"Status", disk.controller_status}});
  }
  return out;
}

std::vector<json> ControllerDevices() {
  std::vector<json> out;
  const std::string host = HostPrefix();
  auto tree = devices::CurrentDeviceTree();
  for (const disks::Disk& disk : *disks::CurrentDisks()) {
    const devices::DeviceNode* node = tree->Find(disk.controller);
    if (node == nullptr) continue;
    // Not reduced to one per controller: two disks on the same controller give two rows with equal
    // Antecedents.
    out.push_back({{"Antecedent", host + "Win32_SCSIController.DeviceID=\"" + Doubled(node->id) + "\""},
                   {"Dependent", host + "Win32_PnPEntity.DeviceID=\"" + Doubled(disk.pnp_id) + "\""}});
  }
  return out;
}

}  // namespace

bool IsDiskProvider(const std::string& name) {
  return name == "storage.disk_drives" || name == "storage.scsi_controllers" ||
         name == "storage.scsi_controller_devices";
}

std::vector<json> DiskInstances(const std::string& name) {
  disks::CountWmiPass();
  if (name == "storage.disk_drives") return DiskDrives();
  if (name == "storage.scsi_controllers") return Controllers();
  // Any other name lands here too, so callers check IsDiskProvider first. A new provider needs a
  // branch here and a name there.
  return ControllerDevices();
}

}  // namespace winhost::wmi
