// The group header value "MibStats": 6 bytes, little-endian, in every group key of the MIB store.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mib_stats_record {

inline constexpr std::size_t kSize = 6;
inline constexpr std::size_t kGroupArcOffset = 0;   // 1 byte: the group's arc under the root
inline constexpr std::size_t kConditionOffset = 1;  // 1 byte: the group's condition
inline constexpr std::size_t kNumberOffset = 2;     // 4 bytes: a 32-bit number (the poll interval)
static_assert(kNumberOffset + 4 == kSize);

}  // namespace mib_stats_record
