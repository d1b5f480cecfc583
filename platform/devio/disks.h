// The host's disks: the machine description's "disks" section (disks.json) and the host's changes to it
// ($WINHOST_ROOT/storage/disks.json), as the disk device models (\\.\PhysicalDriveN, \\.\ScsiN:) and the
// WMI disk classes serve them.
//
// The description:
//
//   {"disks": [{"index": 1, "model": "...", "serial": "...", "firmware": "...", "size": 1600321314816,
//               "partitions": 1, "pnp_id": "SCSI\\DISK&VEN_NVME&PROD_...\\5&...&0&000000",
//               "controller": "<a node id of the device tree>", "scsi_port": 1,
//               "controller_status": "OK", "srb_type": 1, "nvme_miniport": true,
//               "nvme_health": {"kelvin": 310, "percent_used": 3, "power_cycles": 41, "power_on_hours":
//               8123}, "log_sense": {"pages": [0, 13, 47], "temperature": 37, "reference": 70}, "log_image":
//               "bootkit-log.bin"}, ...]}
//
// nvme_health (the NVMe health log the port's "NvmeMini" pass-through returns, when nvme_miniport),
// log_sense (the LOG SENSE pages the disk answers) and log_image (a file of the description whose bytes
// the disk's first sectors hold) are optional. Checked when first used: known members of the right
// types, unique index and serial, a controller that is a node of the device tree, and a
// "HARDWARE\DEVICEMAP\Scsi\Scsi Port N" key in the description's registry for the port; a description
// that fails is a fatal configuration error (exit 78, the position named).
//
// The host's changes (winhost device disk, tests) keep the whole list in the state file once changed,
// with the commanded control failures per serial number.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/types.h"

namespace winhost::disks {

struct NvmeHealthLog {
  DWORD kelvin = 0;
  DWORD percent_used = 0;
  std::uint64_t power_cycles = 0;
  std::uint64_t power_on_hours = 0;
};

struct LogSensePages {
  std::vector<BYTE> pages;  // the supported-pages list (page 0 is added when missing)
  int temperature = 0;      // °C, 0-255
  int reference = 0;
};

struct Disk {
  DWORD index = 0;
  std::string model, serial, firmware, pnp_id, controller, controller_status;
  std::uint64_t size = 0;
  DWORD partitions = 0;
  DWORD scsi_port = 0;
  DWORD srb_type = 0;
  bool nvme_miniport = false;
  std::optional<NvmeHealthLog> nvme_health;
  std::optional<LogSensePages> log_sense;
  std::string log_image;              // relative to the description
  std::map<DWORD, DWORD> failures;    // control code (0: open, 1: read) -> Win32 error
  std::optional<DWORD> adapter_size;  // test hook: the adapter descriptor's Size field
};

// Control codes the models answer.
constexpr DWORD kIoctlScsiGetAddress = 0x41018;
constexpr DWORD kIoctlStorageQueryProperty = 0x2D1400;
constexpr DWORD kIoctlScsiPassThrough = 0x4D004;
constexpr DWORD kIoctlScsiPassThroughEx = 0x4D044;
constexpr DWORD kIoctlScsiMiniport = 0x4D008;
// Failure keys beside the control codes.
constexpr DWORD kFailOpen = 0;
constexpr DWORD kFailRead = 1;

// A disk list that can't be used; the message names the position.
class DiskError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses and checks a list ({"disks": [...]} or null); `what` names it in messages. Throws DiskError.
std::vector<Disk> ParseDisks(const nlohmann::json& section, const std::string& what);
nlohmann::json DiskToJson(const Disk& disk);

// The disks now: the host's list when it changed one, else the description's (fatal when unusable).
std::shared_ptr<const std::vector<Disk>> CurrentDisks();

// The state file, relative to the host root.
inline constexpr char kStateFile[] = "storage/disks.json";

// Changes for winhost device disk and tests; false with the reason in *error.
// Add: a disk in JSON form (checked with the others); announces the disk interface.
bool AddDisk(const nlohmann::json& disk, std::string* error);
// Remove by serial number; announces the interface's removal.
bool RemoveDisk(const std::string& serial, std::string* error);
// KEY=VALUE: temperature (LOG SENSE °C and NVMe kelvin together), reference, kelvin, percent_used,
// power_on_hours, power_cycles, controller_status, model, firmware, partitions, size, srb_type,
// nvme_miniport, adapter_size.
bool SetDiskValue(const std::string& serial, const std::string& key, const std::string& value,
                  std::string* error);
// Control failures: `control` is "open", "read", "address", "property", "passthrough", "passthrough_ex",
// "miniport" or a code; `code` the Win32 error. Heal clears the disk's failures.
bool FailDiskControl(const std::string& serial, const std::string& control, DWORD code, std::string* error);
bool HealDisk(const std::string& serial, std::string* error);
// Replaces the whole list (tests, benchmarks); checked as a description is.
bool ReplaceDisks(const nlohmann::json& disks, std::string* error);

// What the models were asked in this process (benchmarks).
struct Counts {
  std::uint64_t opens = 0;
  std::uint64_t controls = 0;
  std::uint64_t wmi_passes = 0;
};
Counts CurrentCounts();
void ResetCounts();
void CountWmiPass();
void CountOpen();
void CountControl();

// The symbolic link of a disk's device interface (GUID_DEVINTERFACE_DISK).
std::string DiskInterfacePath(const Disk& disk);

}  // namespace winhost::disks
