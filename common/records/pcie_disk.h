// PCIeDisk: the 2872-byte record of one PCIe/NVMe disk, a REG_BINARY value "PCIeDisk%.3X" under the
// MIB store's "TornelServer\Std_Equip\Component\PCIeDisk" key, and the disks' worst condition, the
// DWORD "pcieDiskStatus" under "...\PCIeDiskStatus". The system collector writes them; the server
// agent serves them as tornel.1.2.23.1.1 and tornel.1.2.23.2.0. Little-endian; texts NUL-terminated
// and cut at 255 characters; bytes not named here are zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/records/record_bytes.h"
#include "platform/base/types.h"

namespace pcie_disk {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\Std_Equip\\Component\\PCIeDisk";
inline constexpr char kPrefix[] = "PCIeDisk";
inline constexpr WCHAR kStatusSubKey[] = u"TornelServer\\Std_Equip\\Component\\PCIeDiskStatus";
inline constexpr WCHAR kStatusValueName[] = u"pcieDiskStatus";

constexpr std::size_t kTextSize = 256;
constexpr std::size_t kModel = 0;                     // text, column 4
constexpr std::size_t kAlwaysEmpty = 256;             // text its writer leaves empty (column 8's rule)
constexpr std::size_t kDevicePath = 512;              // text
constexpr std::size_t kPnpDeviceId = 768;             // text
constexpr std::size_t kFirmwareRevision = 1024;       // text, column 5
constexpr std::size_t kSerialNumber = 1280;           // text, column 6
constexpr std::size_t kSlotText = 1536;               // text, column 11
constexpr std::size_t kControllerName = 1792;         // text
constexpr std::size_t kControllerPnpDeviceId = 2048;  // text
constexpr std::size_t kControllerDriver = 2304;       // text
constexpr std::size_t kControllerStatus = 2560;       // text: "OK" or another status (column 8)
constexpr std::size_t kSizeMb = 2816;                 // u64; column 7 answers its low half
constexpr std::size_t kPartitions = 2824;             // u32
constexpr std::size_t kDiskIndex = 2828;              // i32, column 12 as "Disk %d"
constexpr std::size_t kTemperature = 2832;            // i32, column 9
constexpr std::size_t kReferenceTemperature = 2836;   // i32, column 10
constexpr std::size_t kBus = 2840;                    // u32, column 1 (index 1)
constexpr std::size_t kDevice = 2844;                 // u32, column 2 (index 2)
constexpr std::size_t kFunction = 2848;               // u32, column 3 (index 3)
constexpr std::size_t kSlotNumber = 2852;             // i32
constexpr std::size_t kPowerOnHours = 2856;           // u32, column 14
constexpr std::size_t kPercentageUsed = 2860;         // u32, column 15
constexpr std::size_t kStateCode = 2864;              // u32, column 13
constexpr std::size_t kSize = 2872;                   // 4 zero bytes close the record

static_assert(kControllerStatus + kTextSize == kSizeMb);
static_assert(kStateCode + 4 + 4 == kSize);

using Record = std::array<BYTE, kSize>;

struct Fields {
  std::string model, device_path, pnp_device_id, firmware_revision, serial_number, slot_text, controller_name,
      controller_pnp_device_id, controller_driver, controller_status;
  std::uint64_t size_mb = 0;
  DWORD partitions = 0;
  DWORD disk_index = 0;
  INT temperature = 0;
  INT reference_temperature = 0;
  INT bus = -1, device = -1, function = -1, slot_number = -1;
  INT power_on_hours = -1;
  INT percentage_used = -1;
  DWORD state_code = 1;
};

// The one builder of the record: texts cut at 255 characters, the rest zero.
inline Record Build(const Fields& f) {
  Record r{};
  records::PutText(&r[kModel], kTextSize, f.model);
  records::PutText(&r[kDevicePath], kTextSize, f.device_path);
  records::PutText(&r[kPnpDeviceId], kTextSize, f.pnp_device_id);
  records::PutText(&r[kFirmwareRevision], kTextSize, f.firmware_revision);
  records::PutText(&r[kSerialNumber], kTextSize, f.serial_number);
  records::PutText(&r[kSlotText], kTextSize, f.slot_text);
  records::PutText(&r[kControllerName], kTextSize, f.controller_name);
  records::PutText(&r[kControllerPnpDeviceId], kTextSize, f.controller_pnp_device_id);
  records::PutText(&r[kControllerDriver], kTextSize, f.controller_driver);
  records::PutText(&r[kControllerStatus], kTextSize, f.controller_status);
  records::PutU64(&r[kSizeMb], f.size_mb);
  records::PutU32(&r[kPartitions], f.partitions);
  records::PutU32(&r[kDiskIndex], f.disk_index);
  records::PutU32(&r[kTemperature], static_cast<DWORD>(f.temperature));
  records::PutU32(&r[kReferenceTemperature], static_cast<DWORD>(f.reference_temperature));
  records::PutU32(&r[kBus], static_cast<DWORD>(f.bus));
  records::PutU32(&r[kDevice], static_cast<DWORD>(f.device));
  records::PutU32(&r[kFunction], static_cast<DWORD>(f.function));
  records::PutU32(&r[kSlotNumber], static_cast<DWORD>(f.slot_number));
  records::PutU32(&r[kPowerOnHours], static_cast<DWORD>(f.power_on_hours));
  records::PutU32(&r[kPercentageUsed], static_cast<DWORD>(f.percentage_used));
  records::PutU32(&r[kStateCode], f.state_code);
  return r;
}

}  // namespace pcie_disk
