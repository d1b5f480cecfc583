// SAS topology: the nodes that persist from pass to pass under each adapter, and the command helpers
// the drive and enclosure work share. The process-wide state and the pass are in sas_topology.h.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/records/sas_records.h"
#include "platform/base/types.h"
#include "platform/devio/csmi.h"
#include "tlr/storage/box_list.h"

using SasBytes = std::vector<BYTE>;
using SasAddress = std::array<BYTE, 8>;

// How a device was last reached: {0, phy} on an adapter phy; {0x10000000 + box number, bay} in an
// enclosure bay; {expander number, phy} behind an expander.
struct SasLocationPair {
  DWORD first = 0;
  DWORD second = 0;
  bool operator==(const SasLocationPair&) const = default;
};
constexpr DWORD kSasBayPairBase = 0x10000000u;

// A device as discovery hands it on: the layout of a CSMI phy entry (csmi::phy_info).
using SasDevice = std::array<BYTE, csmi::phy_info::kEntrySize>;
SasAddress SasDeviceAddress(const SasDevice& device);

struct SasDriveNode {
  std::array<BYTE, sas_phy_drv_record::kSize> record{};
  SasAddress sas_address{};
  SasLocationPair pair;
  BYTE seen = 0;
  BYTE bay = 0;
  BYTE raid_only = 0;  // created from a RAID set, never seen on a phy
};

struct SasTapeNode {
  std::array<BYTE, sas_tape_drv_record::kSize> record{};
  BYTE seen = 0;
};

struct SasLogicalNode {
  std::array<BYTE, sas_log_drv_record::kSize> record{};
};

struct SasExpanderNode {
  DWORD number = 0;
  SasLocationPair pair;
  BYTE phy = 0;
  BYTE port = 0;
  BYTE target_protocols = 0;
  BYTE protocol_flags = 0;
  SasAddress sas_address{};
  BYTE walked = 0;
  BYTE phys = 0;
};

struct SasBoxNode {
  SasLocationPair pair;
  BoxEntry entry;  // in the process-wide box list while the node lives
  SasAddress sas_address{};
  char address_hex[17] = {};
  BYTE seen = 0;
  bool listed = false;
  ~SasBoxNode();
};

struct SasAdapter {
  HANDLE handle = nullptr;
  std::vector<std::unique_ptr<SasLogicalNode>> logical_drives;  // by number
  std::vector<std::unique_ptr<SasDriveNode>> drives;            // by number
  std::vector<std::unique_ptr<SasBoxNode>> boxes;               // by number
  std::vector<std::unique_ptr<SasExpanderNode>> expanders;      // discovery order
  std::vector<std::unique_ptr<SasTapeNode>> tapes;              // by number
  std::array<BYTE, sas_hba_record::kSize> hba{};
  DWORD last_drive_count = 0;
  DWORD last_box_count = 0;
  DWORD last_drive_number = 0;  // drives and expanders share it
  DWORD last_box_number = 0;
  // Operating-system disks by SCSI address, read once per pass (nothing until asked).
  std::optional<std::vector<std::pair<DWORD, DWORD>>> disk_addresses;  // {path << 8 | target, disk number}

  SasAdapter() = default;
  SasAdapter(const SasAdapter&) = delete;
  SasAdapter& operator=(const SasAdapter&) = delete;
  ~SasAdapter();

  DWORD port() const;
  BYTE model() const { return hba[sas_hba_record::kModel]; }
  bool first_family() const { return model() >= 3 && model() <= 8; }
  bool second_family() const { return model() >= 9 && model() <= 13; }
};

// An SSP command to a device (phy, port, SAS address), reading up to `allocation` bytes: the data that
// came back, or nothing when the command failed.
std::optional<SasBytes> SasSspRead(SasAdapter& adapter, BYTE phy, BYTE port, const SasAddress& address,
                                   const std::vector<BYTE>& cdb, DWORD allocation);
// An SMP request to an expander: the response frame, or nothing.
std::optional<SasBytes> SasSmpRequest(SasAdapter& adapter, BYTE phy, BYTE port, const SasAddress& address,
                                      const std::vector<BYTE>& request);

// The first four characters of connector entry `phy`, trailing blanks removed; "??" when the connector
// information fails.
std::string SasConnectorName(SasAdapter& adapter, BYTE phy);

// Drive and box lookups.
SasDriveNode* SasFindDriveByAddress(SasAdapter& adapter, const SasAddress& address);
SasDriveNode* SasFindDriveByPair(SasAdapter& adapter, const SasLocationPair& pair);
SasDriveNode* SasInsertDrive(SasAdapter& adapter, std::unique_ptr<SasDriveNode> node);
void SasEraseDrive(SasAdapter& adapter, SasDriveNode* node);

// The device work of a pass (sas_drives.cpp).
void SasScanPhys(SasAdapter& adapter);
void SasHandleDevice(SasAdapter& adapter, const SasDevice& device, const SasLocationPair& pair,
                     BYTE behind_expander);
void SasRefreshRaidSets(SasAdapter& adapter);
void SasDriveLocationTexts(SasAdapter& adapter);

// The expander and enclosure work (sas_enclosures.cpp).
void SasRecordExpander(SasAdapter& adapter, const SasDevice& device, const SasLocationPair& pair);
void SasWalkExpanders(SasAdapter& adapter);
void SasUpdateEnclosure(SasAdapter& adapter, const SasDevice& device, const SasLocationPair& pair);
void SasCleanupBoxes(SasAdapter& adapter);
