// MibStats: the 6-byte status value of a MIB-store group key (and of its volatile twins): the group's
// MIB arc, its condition and its poll interval.
#pragma once

#include <array>
#include <cstddef>

#include "common/records/record_bytes.h"
#include "platform/base/types.h"

namespace mib_stats {

inline constexpr WCHAR kValueName[] = u"MibStats";

constexpr std::size_t kGroup = 0;         // u8: the group's arc under the enterprise root
constexpr std::size_t kCondition = 1;     // u8: 1 other, 2 ok, 3 degraded, 4 failed
constexpr std::size_t kPollInterval = 2;  // u32: seconds
constexpr std::size_t kSize = 6;
static_assert(kPollInterval + 4 == kSize);

using Record = std::array<BYTE, kSize>;

inline Record Make(BYTE group, BYTE condition, DWORD poll_interval) {
  Record record{};
  record[kGroup] = group;
  record[kCondition] = condition;
  records::PutU32(record.data() + kPollInterval, poll_interval);
  return record;
}

}  // namespace mib_stats
