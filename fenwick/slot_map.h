// The slot and port map of the host's PCI network functions. Until the map is built, it finds nothing.
#pragma once

#include <cstdint>

// Rebuilds the map (COM initialised by the caller).
inline void RebuildSlotMap() {}

// The slot (and port marker) of a PCI function; false when the map has none.
inline bool FindSlotAndPort(std::int32_t segment, std::uint32_t bus, std::uint32_t device,
                            std::uint32_t function, std::uint32_t port, std::int32_t* slot,
                            std::int32_t* port_marker) {
  return false;
}
