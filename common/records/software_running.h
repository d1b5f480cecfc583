// SoftwareRunning: the 784-byte record of one running maker component, a REG_BINARY value under the
// MIB store's TornelHost\Host\Component\SoftwareRunning ("SoftwareRunning%.3x", rows from 0, lower-case
// hexadecimal). Little-endian; texts NUL-terminated, cut to 255 characters; other bytes zero.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "common/records/record_bytes.h"
#include "platform/base/types.h"

namespace software_running {

constexpr std::size_t kRowNumber = 0;      // u32
constexpr std::size_t kRunStateLess1 = 4;  // byte: run state - 1
constexpr std::size_t kReserved5 = 5;      // byte, zero
constexpr std::size_t kKindLess1 = 6;      // byte: kind - 1
constexpr std::size_t kName = 7;           // text, 256 bytes
constexpr std::size_t kDescription = 263;  // text, 256 bytes
constexpr std::size_t kVersion = 519;      // text, 256 bytes
constexpr std::size_t kTextSize = 256;
constexpr std::size_t kDate = 775;  // 7 bytes: year (big-endian), month, day, hour, minute, second
constexpr std::size_t kDateSize = 7;
constexpr std::size_t kSize = 784;

static_assert(kName + kTextSize == kDescription);
static_assert(kDescription + kTextSize == kVersion);
static_assert(kVersion + kTextSize == kDate);
static_assert(kDate + kDateSize + 2 == kSize, "two zero bytes close the record");

using Record = std::array<BYTE, kSize>;

struct Fields {
  DWORD row_number = 0;
  DWORD run_state = 2;
  DWORD kind = 1;
  std::string_view name;
  std::string_view description;
  std::string_view version;
  std::array<BYTE, kDateSize> date{};
};

inline Record Build(const Fields& f) {
  Record r{};
  records::PutU32(&r[kRowNumber], f.row_number);
  r[kRunStateLess1] = static_cast<BYTE>(f.run_state - 1);
  r[kKindLess1] = static_cast<BYTE>(f.kind - 1);
  records::PutText(&r[kName], kTextSize, f.name);
  records::PutText(&r[kDescription], kTextSize, f.description);
  records::PutText(&r[kVersion], kTextSize, f.version);
  for (std::size_t i = 0; i < kDateSize; ++i)
    r[kDate + i] = f.date[i];
  return r;
}

}  // namespace software_running
