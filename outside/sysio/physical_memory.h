// The physical memory the system I/O driver reads: regions of the machine description's files placed
// at physical addresses. Section "firmware", member "physical_memory":
//
//   [{"address": 983040, "file": "smbios.bin", "offset": 0, "length": 24}, ...]
//
// Each region's bytes are `length` bytes of `file` (a file of the description) from `offset`, or the
// rest of the file without a `length` (a table that grows with its generator needs no edit here);
// regions do not overlap. Everything else is unmapped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sysio {

struct Region {
  std::uint64_t address = 0;
  std::vector<std::uint8_t> bytes;
};

class PhysicalMemory {
 public:
  // From a "physical_memory" array (null: no memory); "" or what is wrong, naming the entry.
  std::string Load(const nlohmann::json& regions);
  // The bytes of [address, address + length) when one region holds them all; nothing otherwise
  // (unmapped, or running past its region's end or the top of the address space).
  std::optional<std::vector<std::uint8_t>> Read(std::uint64_t address, std::uint64_t length) const;
  const std::vector<Region>& regions() const { return regions_; }

 private:
  std::vector<Region> regions_;
};

}  // namespace sysio
