// The NIC records of the network adapter collector's registry tree (SYSTEM\QVTLRNetwork), read by
// the service's NIC collector and the NIC agent. One declaration per record; the fields and their
// offsets are added by the code that writes each record.
#pragma once

#include <array>
#include <cstddef>

#include "platform/base/types.h"

// One physical adapter ("PhysAdapter%03X" under Interface\PhysInterface).
struct PhysAdapter {
  static constexpr std::size_t kSize = 964;
  std::array<BYTE, kSize> bytes{};
};
static_assert(sizeof(PhysAdapter) == PhysAdapter::kSize);

// One logical adapter ("InterfaceMap%03X" under Interface\LogInterfaceMap).
struct InterfaceMap {
  static constexpr std::size_t kSize = 1403;
  std::array<BYTE, kSize> bytes{};
};
static_assert(sizeof(InterfaceMap) == InterfaceMap::kSize);

// One VLAN interface ("VlanMap%03X" under Interface\VlanInterface).
struct VlanMap {
  static constexpr std::size_t kSize = 1040;
  std::array<BYTE, kSize> bytes{};
};
static_assert(sizeof(VlanMap) == VlanMap::kSize);

// One pending NIC condition trap (under the Trap_* keys).
struct TrapData {
  static constexpr std::size_t kSize = 604;
  std::array<BYTE, kSize> bytes{};
};
static_assert(sizeof(TrapData) == TrapData::kSize);
