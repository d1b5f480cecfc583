// The slot and port map: the host's SMBIOS tables (through WMI, root\wmi MSSmBios_RawSMBiosTables)
// give the server model; the present network-class devices are recorded under their slot, PCI
// location and port. The location table that the lookups read is not filled by a build, so lookups
// miss and the port numbering falls back to the PCI function (see CIFList::NumberPorts).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "platform/base/types.h"

// The 8-byte header in front of the raw structure table.
struct SMBIOSRAWHEADER {
  static constexpr std::size_t kSize = 8;
  static constexpr std::size_t kUsed20CallingMethod = 0;  // u8, 1 when the property is non-zero
  static constexpr std::size_t kMajor = 1;
  static constexpr std::size_t kMinor = 2;
  static constexpr std::size_t kDmiRevision = 3;
  static constexpr std::size_t kTableSize = 4;  // u32, the end of every walk
};

struct SLOTMAPENTRY {
  std::array<char16_t, 256> description{};  // the device's Device Description
  std::int32_t port_number = 0;
  std::int32_t port_marker = 0;
  std::int32_t slot = 0;
  std::int32_t extra = 0;
};
static_assert(sizeof(SLOTMAPENTRY) == 528);

// The SMBIOS structure walk over a table of `size` bytes (the bytes really there: a caller passes the
// smaller of the header's Size and the table it holds). Structures shorter than 4 bytes end a walk.
namespace smbios_walk {
inline constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// The offset of the n-th structure (from 0) of `type`; kNone when there is none.
std::size_t FindStructure(const BYTE* table, std::size_t size, BYTE type, int n);
// String number k (from 1) of the structure at `offset`; empty for 0 or one past the table.
std::string StringAt(const BYTE* table, std::size_t size, std::size_t offset, BYTE k);
}  // namespace smbios_walk

class CSlotMap {
 public:
  // 0, or 2 when the SMBIOS tables or the System Information structure can't be read.
  int BuildSlotMap();
  int ReadSmbiosTables();
  int ReadProductName();
  void EnumerateSlotDevices();

  // Outs as FindSlotAndPort below; true when the location has an entry.
  bool Find(std::int32_t segment, std::uint32_t bus, std::uint32_t device, std::uint32_t function,
            std::int32_t port, std::int32_t* slot, std::int32_t* port_number, std::int32_t* port_marker,
            std::int32_t* extra);
  std::uint32_t HasPortInfo();
  std::string ProductName();

  std::size_t device_count() const { return devices_.size(); }
  // Tests: the raw block (header and table) as WMI would give it, without building.
  void SetSmbiosForTesting(std::vector<BYTE> block) { smbios_ = std::move(block); }
  const std::string& ProductNameForTesting() const { return product_name_; }

 private:
  using DeviceKey =
      std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t>;
  using LocationKey = std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t>;

  std::vector<BYTE> smbios_;  // header + table
  std::map<DeviceKey, SLOTMAPENTRY> devices_;
  std::map<LocationKey, SLOTMAPENTRY> locations_;
  std::uint32_t port_info_ = 0;
  std::uint32_t built_ = 0;
  std::string product_name_ = "Unknown";
};

// The process-wide map (collection thread only).
CSlotMap& TheSlotMap();
// Rebuilds the map (COM initialised by the caller): 1 on success, 0 on failure.
int RebuildSlotMap();
// Sets slot, port number and marker to -1, builds the map when it never was, and looks the location
// up: 1 with the entry's values, 0 when there is none (`extra` left as it is).
int FindSlotAndPort(std::int32_t segment, std::uint32_t bus, std::uint32_t device, std::uint32_t function,
                    std::int32_t port, std::int32_t* slot, std::int32_t* port_number,
                    std::int32_t* port_marker, std::int32_t* extra);
std::uint32_t SlotMapHasPortInfo();
std::string GetProductName();
