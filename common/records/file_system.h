// FileSystem: the 592-byte record of one file-system row of the host group, a REG_BINARY value.
// `tlr` writes it under the MIB store's TornelHost\Host\Component\FileSystem ("FileSystem%.3x", row
// numbers from 1); the host agent library `dunmore` writes the same layout under its own key (rows from
// 0, its volume name at 288). Little-endian; bytes not named here are zero.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "common/records/record_bytes.h"
#include "platform/base/types.h"

namespace file_system {

constexpr std::size_t kRowNumber = 0;    // u32
constexpr std::size_t kDescription = 4;  // text, 256 bytes, NUL-terminated
constexpr std::size_t kDescriptionSize = 256;
constexpr std::size_t kTotalMegabytes = 260;  // u32
constexpr std::size_t kUsedMegabytes = 264;   // u32
constexpr std::size_t kReserved268 = 268;     // u32, zero
constexpr std::size_t kPercentUsed = 272;     // u32, percentage of clusters in use
constexpr std::size_t kTotalClusters = 276;   // u32
constexpr std::size_t kUsedClusters = 280;    // u32
constexpr std::size_t kCondition = 284;       // u32: 2 ok, 3 degraded, 4 failed
constexpr std::size_t kVolumeName = 288;      // `dunmore`: "Volume{GUID}", 44 bytes, unterminated when full
constexpr std::size_t kVolumeNameSize = 44;
constexpr std::size_t kReserved332 = 332;  // one zero byte
constexpr std::size_t kMountText = 333;    // text, 256 bytes, NUL-terminated: the short description
constexpr std::size_t kMountTextSize = 256;
constexpr std::size_t kSize = 592;

static_assert(kDescription + kDescriptionSize == kTotalMegabytes);
static_assert(kVolumeName + kVolumeNameSize == kReserved332);
static_assert(kReserved332 + 1 == kMountText);
static_assert(kMountText + kMountTextSize + 3 == kSize, "three zero bytes close the record");

// The space fields' value when the space can't be measured.
constexpr DWORD kUnknown = 0xFFFFFFFFu;

using Record = std::array<BYTE, kSize>;

struct Fields {
  DWORD row_number = 0;
  std::string_view description;  // cut at 255 characters
  DWORD total_megabytes = kUnknown;
  DWORD used_megabytes = kUnknown;
  DWORD percent_used = kUnknown;
  DWORD total_clusters = kUnknown;
  DWORD used_clusters = kUnknown;
  DWORD condition = 2;
  std::string_view volume_name;  // `dunmore` only; at most 44 characters, no terminator when 44
  std::string_view mount_text;   // cut at 255 characters
};

// The one builder of the record.
inline Record Build(const Fields& f) {
  Record r{};
  records::PutU32(&r[kRowNumber], f.row_number);
  records::PutText(&r[kDescription], kDescriptionSize, f.description);
  records::PutU32(&r[kTotalMegabytes], f.total_megabytes);
  records::PutU32(&r[kUsedMegabytes], f.used_megabytes);
  records::PutU32(&r[kPercentUsed], f.percent_used);
  records::PutU32(&r[kTotalClusters], f.total_clusters);
  records::PutU32(&r[kUsedClusters], f.used_clusters);
  records::PutU32(&r[kCondition], f.condition);
  const std::size_t volume_length =
      f.volume_name.size() < kVolumeNameSize ? f.volume_name.size() : kVolumeNameSize;
  if (volume_length != 0) std::memcpy(&r[kVolumeName], f.volume_name.data(), volume_length);
  records::PutText(&r[kMountText], kMountTextSize, f.mount_text);
  return r;
}

}  // namespace file_system
