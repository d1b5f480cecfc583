// CTrap: the condition list of the NIC condition traps, kept by the collection thread across
// rebuilds. Until the traps are collected it holds nothing.
#pragma once

#include <cstdint>

class CTrap {
 public:
  virtual ~CTrap() = default;
  // Starts a new generation of conditions (before a rebuild).
  void NewGeneration() {}
  // The condition held for a port's location (1 for a location seen the first time).
  std::uint32_t AddCondition(std::int32_t slot, std::uint32_t segment, std::uint32_t bus,
                             std::uint32_t device, std::uint32_t function) {
    return 1;
  }
  // Remembers a port's condition for its location (nothing yet).
  void SetAdapterCondition(std::int32_t slot, std::uint32_t segment, std::uint32_t bus, std::uint32_t device,
                           std::uint32_t function, std::uint32_t condition) {}
};
