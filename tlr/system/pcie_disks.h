// The PCIe/NVMe disk inventory: the NVMe disks WMI reports, joined to their SCSI controller and its PCI
// location and measured through the device controls (nvme_passthrough.h); published as the PCIe disk
// table (tornel.1.2.23.1.1) with its status scalar, the PCIeDisk records and pcieDiskStatus.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

class MIBTREE;

struct PcieDiskInfo {
  std::string model, device_path, pnp_device_id, firmware_revision, serial_number, slot_text, controller_name,
      controller_pnp_device_id, controller_driver, controller_status, always_empty;
  std::uint64_t size_mb = 0;
  DWORD partitions = 0;
  DWORD disk_index = 0;
  INT temperature = 0;
  INT reference_temperature = 0;
  INT bus = -1, device = -1, function = -1, slot_number = -1;
  INT power_on_hours = -1;
  INT percentage_used = -1;
  BYTE state_code = 1;  // 1 not measured, 2 good, 4/5/6 growing wear
};

// How an enumeration ended.
enum class PcieDiskEnumeration {
  kAnswered,   // WMI listed its disks (the list holds the NVMe ones, maybe none)
  kWmiFailed,  // the connection or the disk query failed before any disk was listed
};

// Appends one entry per NVMe disk that WMI lists and whose temperature page can be read.
PcieDiskEnumeration EnumeratePcieDisks(std::vector<PcieDiskInfo>* disks);

// Fills bus, device, function, slot number and slot text from the controller's instance key.
void ReadControllerLocation(std::string_view controller_pnp_id, PcieDiskInfo* disk);
// From position 1 on, a separator followed at once by another loses that follower.
std::string CollapseDoubledChar(std::string_view text, char separator);
std::string UIntToDecimal(DWORD value);

// State code from the percentage used: 6 at 100 or more, 5 at 98-99, 4 at 95-97, else 2.
BYTE WearStateCode(DWORD percent_used);
// Column 8: 2 when the controller status reads "ok" (any case), else 3; 3 whenever the state is above 2.
INT PcieDiskCondition(const PcieDiskInfo& disk);

// The cycle's table, records and status. An enumeration that listed no NVMe disk clears the table and
// the records and publishes status 1; a failed one keeps what the last cycle published.
void WritePcieDiskRows(int first, MIBTREE* snapshot);
// The same from a given list (tests, benchmarks).
void WritePcieDiskList(const std::vector<PcieDiskInfo>& disks, PcieDiskEnumeration how, MIBTREE* snapshot);
