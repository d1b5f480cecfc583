// SAS topology, enclosures: what an enclosure's SCSI Enclosure Services pages say, decoded with every
// count, length and offset checked against the page (at most 2048 bytes) and the bytes returned, and
// the maker's array models.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "platform/base/types.h"

constexpr std::size_t kSesPageSize = 2048;

// Fills the fan, temperature and power supply statuses and conditions, the bay count and the bay
// statuses of a `Box` record from SES page 1 (configuration) and page 2 (enclosure status; null or
// empty when it failed). False, with the record unchanged, when page 1 or page 2 is malformed (type
// headers or status descriptors beyond the bytes there). Bay statuses beyond the record's room are
// dropped.
bool SasApplySesStatus(const BYTE* config, std::size_t config_length, const BYTE* status,
                       std::size_t status_length, BYTE* box);

// A device in an enclosure bay, from SES page 10 (additional element status).
struct SesBayDevice {
  DWORD slot = 0;        // the device slot number, or the bay's running number (from 1) when that is 0
  DWORD bay_index = 0;   // the bay's running number among the device-slot descriptors (from 1)
  BYTE device_type = 0;  // masked with 0x70
  BYTE target_protocols = 0;
  std::array<BYTE, 8> sas_address{};
};
// Every phy of every device-slot descriptor with an attached SAS address; descriptors and phy
// descriptors that don't fit the page are left out.
std::vector<SesBayDevice> SasParseSesPage10(const BYTE* page, std::size_t length);

// The maker's array enclosure models, by the 16-character product id of their INQUIRY data.
bool SasIsArrayModel(const BYTE* product_id);
