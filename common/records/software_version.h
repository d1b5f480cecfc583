// The software catalogue's records under the MIB store's TornelHost\Host\Component\SoftwareVersion:
// `AgentsVer` (50 bytes: the program's version text, NUL-padded; the host agent library `dunmore` writes
// the same name with its own text) and one `SWVersion` record per published component in its `Table`
// key ("SWVersion%.3d", rows from 0). Little-endian; texts NUL-terminated, cut to their width minus one.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "common/records/record_bytes.h"
#include "platform/base/types.h"

namespace software_version {

constexpr std::size_t kAgentsVerSize = 50;

constexpr std::size_t kRowNumber = 0;  // u32
constexpr std::size_t kStatus = 4;     // byte: 2
constexpr std::size_t kCategory = 5;   // byte
constexpr std::size_t kFileName = 6;   // text, 127 bytes
constexpr std::size_t kFileNameSize = 127;
constexpr std::size_t kDescription = 133;  // text, 127 bytes
constexpr std::size_t kDescriptionSize = 127;
constexpr std::size_t kDate = 260;  // 7 bytes: year (big-endian), month, day, hour, minute, second
constexpr std::size_t kDateSize = 7;
constexpr std::size_t kFullPath = 267;  // text, 255 bytes
constexpr std::size_t kFullPathSize = 255;
constexpr std::size_t kFileVersion = 522;  // text, 50 bytes
constexpr std::size_t kFileVersionSize = 50;
constexpr std::size_t kFixedFileVersion = 572;  // text, 50 bytes
constexpr std::size_t kFixedFileVersionSize = 50;
constexpr std::size_t kSize = 624;

static_assert(kFileName + kFileNameSize == kDescription);
static_assert(kDescription + kDescriptionSize == kDate);
static_assert(kDate + kDateSize == kFullPath);
static_assert(kFullPath + kFullPathSize == kFileVersion);
static_assert(kFileVersion + kFileVersionSize == kFixedFileVersion);
static_assert(kFixedFileVersion + kFixedFileVersionSize + 2 == kSize, "two zero bytes close the record");

using Record = std::array<BYTE, kSize>;
using FileDate = std::array<BYTE, kDateSize>;

struct Fields {
  DWORD row_number = 0;
  BYTE status = 2;
  BYTE category = 0;
  std::string_view file_name;
  std::string_view description;
  FileDate date{};
  std::string_view full_path;
  std::string_view file_version;
  std::string_view fixed_file_version;
};

inline Record Build(const Fields& f) {
  Record r{};
  records::PutU32(&r[kRowNumber], f.row_number);
  r[kStatus] = f.status;
  r[kCategory] = f.category;
  records::PutText(&r[kFileName], kFileNameSize, f.file_name);
  records::PutText(&r[kDescription], kDescriptionSize, f.description);
  for (std::size_t i = 0; i < kDateSize; ++i)
    r[kDate + i] = f.date[i];
  records::PutText(&r[kFullPath], kFullPathSize, f.full_path);
  records::PutText(&r[kFileVersion], kFileVersionSize, f.file_version);
  records::PutText(&r[kFixedFileVersion], kFixedFileVersionSize, f.fixed_file_version);
  return r;
}

}  // namespace software_version
