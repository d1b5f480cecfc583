/*
 * Turns JSON entries into in-memory regions and answers reads from them. Load copies each entry's
 * slice of its file and keeps it only once its file range, last address and overlap with earlier
 * entries have been checked. Read relies on this: a stored region is not empty, does not wrap, and
 * shares no address with another. Files are opened only during Load.
 */
#include "outside/sysio/physical_memory.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/machine/machine.h"

namespace sysio {
namespace {

// The JSON parser stores a non-negative integer as unsigned, so -1 and 1.0 are refused just like a
// missing key.
bool Unsigned(const nlohmann::json& entry, const char* key, std::uint64_t* out) {
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_number_unsigned()) return false;
  *out = it->get<std::uint64_t>();
  return true;
}

}  // namespace

std::string PhysicalMemory::Load(const nlohmann::json& regions) {
  regions_.clear();
  if (regions.is_null()) return {};
  if (!regions.is_array()) return "physical_memory: must be an array of regions";
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const std::string where = "physical_memory[" + std::to_string(i) + "]";
    const nlohmann::json& entry = regions[i];
    Region region;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    if (!entry.is_object() || !Unsigned(entry, "address", &region.address) ||
        !Unsigned(entry, "offset", &offset) || !entry.contains("file") || !entry["file"].is_string())
      return where + ": needs address, file and offset";
    const bool whole = !entry.contains("length");
    if (!whole && !Unsigned(entry, "length", &length)) return where + ": bad length";
    const std::string path = winhost::MachineFile(entry["file"].get<std::string>());
    std::ifstream in(path, std::ios::binary);
    if (path.empty() || !in) return where + ": no file " + entry["file"].get<std::string>();
    std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // This has to come before the subtractions below, which would wrap for an offset beyond the
    // file.
    if (offset > file.size()) return where + ": runs past the end of its file";
    if (whole) length = file.size() - offset;
    if (length > file.size() - offset) return where + ": runs past the end of its file";
    // Testing the last address lets a region touch the top of the address space: at 2^64-1, length
    // 1 passes, while length 2 wraps to 0 and is refused.
    if (length == 0 || region.address + (length - 1) < region.address) return where + ": bad length";
    region.bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(offset),
                        file.begin() + static_cast<std::ptrdiff_t>(offset + length));
    for (const Region& other : regions_) {
      const std::uint64_t end = region.address + (length - 1);
      const std::uint64_t other_end = other.address + (other.bytes.size() - 1);
      // Both ends are inclusive, so 1 to 8 overlaps 4 to 11 but not 9 to 16.
      if (region.address <= other_end && other.address <= end) return where + ": overlaps another region";
    }
    regions_.push_back(std::move(region));
  }
  return {};
}

std::optional<std::vector<std::uint8_t>> PhysicalMemory::Read(std::uint64_t address,
                                                              std::uint64_t length) const {
  if (length == 0 || address + (length - 1) < address) return std::nullopt;
  for (const Region& region : regions_) {
    if (address < region.address) continue;
    const std::uint64_t at = address - region.address;
    // Comparing with the bytes left in the region avoids a sum that could overflow. A read across
    // two adjoining regions fails, as neither holds it whole.
    if (at >= region.bytes.size() || length > region.bytes.size() - at) continue;
    return std::vector<std::uint8_t>(region.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                     region.bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
  }
  return std::nullopt;
}

}  // namespace sysio
