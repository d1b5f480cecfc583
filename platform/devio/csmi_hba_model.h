// A CSMI host adapter as a device model: what lies behind a SCSI port "\\.\ScsiN:" (phys with SAS and
// SATA disks, tape drives, enclosures and expanders, RAID sets, the volumes the operating system sees),
// answering the CSMI controls through IOCTL_SCSI_MINIPORT (SSP to SCSI targets, STP to ATA targets,
// SMP to expanders) and IOCTL_SCSI_GET_INQUIRY_DATA. The machine description's `storage` section
// describes such adapters (storage_section.cpp); tests build descriptions directly.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace winhost::devio::csmi_model {

using Address = std::array<BYTE, 8>;
inline Address MakeAddress(std::uint64_t value) {
  Address a{};
  for (int i = 0; i < 8; ++i)
    a[static_cast<std::size_t>(i)] = static_cast<BYTE>(value >> (56 - 8 * i));
  return a;
}

// A SCSI (or, with sata, ATA) target.
struct Target {
  BYTE peripheral = 0;  // 0 disk, 1 tape, 13 enclosure
  bool sata = false;
  std::string vendor = "ACME", product = "DISK", revision = "0001", serial = "SN0001";
  std::uint64_t last_lba = 2097151;
  DWORD block_length = 512;
  WORD rpm = 10000;
  bool solid_state = false;
  bool wear_page = false;
  WORD hours = 0, wear_used = 0;
  bool wear_out = false;
  BYTE temperature = 30, reference = 60;
  BYTE ie_asc = 0, ie_ascq = 0;
  WORD defect_list_length = 0;
  bool fail_inquiry = false;
  // Enclosures: the SES pages as they come back, and page 0x85 for the array models.
  std::map<BYTE, std::vector<BYTE>> ses_pages;
  BYTE inquiry_byte54 = 0x04;  // element status of bays reported
};

struct Attached {
  BYTE type = 0;       // 0 none, 16 end device, 32 expander
  BYTE protocols = 0;  // 1 SATA, 2 SMP, 8 SSP
  Address address{};
  bool virtual_phy = false;
};

struct Expander {
  Address address{};
  std::vector<Attached> phys;
};

struct RaidDrive {
  Address address{};
  std::string serial;
  BYTE status = 0;  // 0 ok, 1 rebuilding, 2 failed, 3 degraded
  BYTE usage = 1;   // 1 member, 2 spare
};
struct RaidSet {
  BYTE type = 2;  // RAID 1
  BYTE status = 0;
  BYTE information = 0;
  DWORD capacity = 1000;
  std::vector<RaidDrive> drives;
};

struct HbaDescription {
  DWORD board_id = 0x41031E5Bu;
  BYTE bus = 0x17, device = 0, function = 0;
  std::string serial = "HBA0001";
  WORD firmware[4] = {16, 0, 1, 0};
  WORD bios[4] = {8, 37, 0, 0};
  DWORD status = 1;
  std::vector<Attached> phys;  // up to 32
  std::map<Address, Target> targets;
  std::map<Address, Expander> expanders;
  std::vector<RaidSet> raid_sets;
  DWORD max_raid_drives = 16;
  bool raid = true;
  // SCSI addresses (path, target) the driver gives the drives, and their bay and slot id.
  struct Placement {
    BYTE path = 0, target = 0, bay = 0, slot_id = 0;
  };
  std::map<Address, Placement> placements;
  // Volumes the adapter shows the operating system (IOCTL_SCSI_GET_INQUIRY_DATA), all on bus 0.
  struct Volume {
    BYTE path = 0, target = 0;
    std::string vendor = "QV      ", product = "IR Volume       ";
  };
  std::vector<Volume> volumes;
  std::vector<std::string> connectors = {"1I  ", "1I  ", "1I  ", "1I  ", "2I  ", "2I  ", "2I  ", "2I  "};
};

struct ModelReply {
  DWORD status = 0;  // a Win32 code
  DWORD bytes = 0;   // bytes returned
};

// Answers one device control on `buffer` (the input, in place; as long as the larger of input and
// output). The description may change between controls.
ModelReply AnswerControl(const HbaDescription& hba, DWORD code, std::vector<BYTE>& buffer);

// What a target answers a SCSI command of the discovery (CDB as sent): the data, or nothing when it
// fails the command (CHECK CONDITION).
bool ScsiResponse(const Target& target, const BYTE* cdb, std::vector<BYTE>* data);

// SES pages 1, 2 and 10 of an enclosure with the given element statuses (supplies, fans, sensors: SES
// status codes; bays: the status of each array-device slot) and the SAS addresses of the devices in its
// bays (all zero: an empty bay).
std::map<BYTE, std::vector<BYTE>> MakeSesPages(const std::vector<BYTE>& supplies,
                                               const std::vector<BYTE>& fans,
                                               const std::vector<BYTE>& sensors,
                                               const std::vector<BYTE>& bays,
                                               const std::vector<Address>& bay_devices);

}  // namespace winhost::devio::csmi_model
