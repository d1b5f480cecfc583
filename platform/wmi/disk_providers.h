// The host's disks as WMI shows them in root\cimv2, computed from the disk list (platform/devio/disks.h)
// and the device tree now:
//   "storage.disk_drives"                Win32_DiskDrive: DeviceID ("\\.\PHYSICALDRIVEn"), Index, Model,
//                                        PNPDeviceID, FirmwareRevision, SerialNumber, Size (decimal text),
//                                        Partitions, InterfaceType
//   "storage.scsi_controllers"           Win32_SCSIController: one per controller that serves a disk:
//                                        DeviceID and PNPDeviceID (the node id), Name, DriverName (the
//                                        node's service), Status (the first of its disks' status texts)
//   "storage.scsi_controller_devices"    Win32_SCSIControllerDevice: Antecedent and Dependent object paths
//                                        with the keys' backslashes doubled, as WMI writes them
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace winhost::wmi {

bool IsDiskProvider(const std::string& name);
std::vector<nlohmann::json> DiskInstances(const std::string& name);

}  // namespace winhost::wmi
