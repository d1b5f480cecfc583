// The records and entry points of the NIC vendors' management libraries ("ngBmapi.dll", "bmapia.dll",
// "qlmapia.dll") as the collector calls them and the stand-in libraries answer them. Records are
// packed little-endian byte blocks; handles are unsigned 32-bit values chosen by the library; texts
// are ANSI. Every entry point answers 0 on success or a status.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nic_vendor {

// ngBmapiGetPhyNic's adapter record.
struct NgPhyNic {
  static constexpr std::size_t kSize = 2368;
  static constexpr std::size_t kServiceName = 772;  // ANSI text
  static constexpr std::size_t kServiceNameWidth = 256;
  static constexpr std::size_t kDeviceFamily = 1292;  // u32
  static constexpr std::size_t kDuplex = 1628;        // u32; the caller adds 1
};
static_assert(NgPhyNic::kServiceName + NgPhyNic::kServiceNameWidth <= NgPhyNic::kDeviceFamily);

// ngBmapiGetFirmwareInfo: nine texts of 128 bytes; the first is the firmware version.
inline constexpr std::size_t kNgFirmwareTexts = 9;
inline constexpr std::size_t kNgFirmwareTextBytes = 128;

// BmapiGetAllPhyNic's / QLmapiGetAllPhyNic's adapter record.
struct PhyNic {
  static constexpr std::size_t kSize = 420;
  static constexpr std::size_t kType = 0;    // u32 (QLogic: 6 = a virtual bus device itself)
  static constexpr std::size_t kHandle = 4;  // u32
};

// BmapiGetVbdEnumInfo's record: in, the u32 4 at 0; out, the owning adapter's handle at 16.
struct VbdEnumInfo {
  static constexpr std::size_t kSize = 40;
  static constexpr std::size_t kVersion = 0;
  static constexpr std::uint32_t kVersionValue = 4;
  static constexpr std::size_t kAdapterHandle = 16;
};

// The firmware records: a u32 version first; the text at 8 (5706, 57710), and for QLogic's 57710 the
// packed version at 800 (its bytes 803, 802, 801: major, minor, build), a text at 584 and a flag at 4;
// for the 579XX a text at 5241 and one at 4.
struct Fw5706 {
  static constexpr std::size_t kSize = 4 + 628;
  static constexpr std::uint32_t kVersion = 10;
  static constexpr std::size_t kText = 8;
};
struct Fw57710 {
  static constexpr std::size_t kSize = 4 + 788;
  static constexpr std::uint32_t kVersion = 9;
  static constexpr std::size_t kText = 8;
};
struct QlFw57710 {
  static constexpr std::size_t kSize = 4 + 820;
  static constexpr std::uint32_t kVersion = 11;
  static constexpr std::size_t kFlag = 4;  // byte
  static constexpr std::size_t kText = 8;
  static constexpr std::size_t kVersionText = 584;
  static constexpr std::size_t kPacked = 800;  // u32
};
struct QlFw579XX {
  static constexpr std::size_t kSize = 4 + 5253;
  static constexpr std::uint32_t kVersion = 1;
  static constexpr std::size_t kText4 = 4;
  static constexpr std::size_t kText = 5241;
};
static_assert(QlFw57710::kPacked + 4 <= QlFw57710::kSize);
static_assert(QlFw579XX::kText < QlFw579XX::kSize);

// BmapiGetBRCMNicInfo: duplex at 84 (the caller adds 1). QLmapiRetrieveLinkStatus: duplex at 20 (the
// caller adds 2).
struct BrcmNicInfo {
  static constexpr std::size_t kSize = 112;
  static constexpr std::size_t kDuplex = 84;
};
struct QlLinkStatus {
  static constexpr std::size_t kSize = 28;
  static constexpr std::size_t kDuplex = 20;
};

// BmapiReadVPDVal's buffer.
inline constexpr std::uint32_t kVpdBytes = 10;

// The ngBmapi interface version the collector asks for.
inline constexpr std::uint32_t kNgVersion[3] = {20, 6, 9};

// Entry point types (C linkage in the libraries).
using InitializeEx = std::uint32_t (*)(std::uint32_t flags);
using NgInitialize = std::uint32_t (*)(std::uint32_t major, std::uint32_t minor, std::uint32_t build);
using GetNumPhyNic = std::uint32_t (*)(std::uint32_t* count);
using GetAllPhyNicHandles = std::uint32_t (*)(std::uint32_t* handles, std::uint32_t count);
using GetAllPhyNic = std::uint32_t (*)(std::uint8_t* records, std::uint32_t count);
using GetRecord = std::uint32_t (*)(std::uint32_t handle, std::uint8_t* record);
using GetHandleByServiceName = std::uint32_t (*)(const char* service_name, std::uint32_t* handle);
using NgGetFirmwareInfo = std::uint32_t (*)(std::uint32_t handle, char* texts);
using ReadVpdVal = std::uint32_t (*)(std::uint32_t handle, const char* keyword, std::uint8_t* buffer,
                                     std::uint32_t* length);
using NoArguments = std::uint32_t (*)();

}  // namespace nic_vendor
