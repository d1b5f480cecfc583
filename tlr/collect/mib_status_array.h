// The host group's summary of every MIB group the service serves: the status array
// (tornel.11.2.10.1.0, four bytes per group number) and the condition array (tornel.11.2.10.7.0, one
// byte per storage and network group), rebuilt from the collector table on every cycle.
#pragma once

#include <cstddef>

#include "platform/base/types.h"

class DATACOLLECTOR;
class MIBTREE;

constexpr std::size_t kMibStatusArraySize = 1024;
constexpr std::size_t kMibConditionArraySize = 19;
// The highest group number with an entry: the published array must fit one OctetString value (1016
// bytes), so entry g, at bytes 4g..4g+3, exists for g up to 253.
constexpr INT kMibStatusMaxGroup = 253;

struct MibStatusArrays {
  BYTE status[kMibStatusArraySize];
  std::size_t status_length;  // 4 x (highest group number) + 4
  BYTE condition[kMibConditionArraySize];
};

// Builds both arrays from the enabled collectors of `table` that have a group number.
MibStatusArrays BuildMibStatusArrays(DATACOLLECTOR* const* table);

// Builds both arrays from the collector table and sets them in the snapshot.
void UpdateMibStatusArray(MIBTREE* snapshot);
