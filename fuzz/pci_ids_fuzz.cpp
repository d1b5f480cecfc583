// libFuzzer target: the PCI identifier area, the location text and a device instance id (the "PCI\" or
// "EBDRV\" form the PCI lookups parse by position), as device properties from the machine description
// or another process may carry them. The first byte picks the parser; the rest is the input, handed
// over with its exact size and no closing NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "tlr/system/pci_lookups.h"
#include "tlr/system/pci_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::vector<char> input(data + 1, data + size);
  if (data[0] % 3 == 2) {
    // An instance id: fields are taken by position only, and only a known form parses.
    PciDeviceInfo info;
    const std::string_view id(input.data(), input.size());
    const bool parsed = ParsePciInstanceId(id, info);
    if (parsed != (id.substr(0, 4) == "PCI\\" || id.substr(0, 6) == "EBDRV\\")) std::abort();
    if (info.bus != 255 || info.device != 255 || info.function != 255 || info.slot_number != 0) std::abort();
    return 0;
  }
  if (data[0] & 1) {
    DWORD bus = 0, device = 0, function = 0;
    ParsePciLocation(std::string_view(input.data(), input.size()), &bus, &device, &function);
    return 0;
  }
  PciDeviceEntry entry;
  ParsePciIdentifiers(input.data(), input.size(), &entry);
  // Whatever the input, a class name exists only for the base classes that have one.
  if (entry.base_class >= 1 && entry.base_class <= 17 && PciClassName(entry.base_class) == nullptr)
    std::abort();
  // The identifiers split at NULs, appended behind an instance id, stay inside the area.
  std::vector<std::string> ids;
  for (std::size_t at = 0; at < input.size();) {
    std::size_t end = at;
    while (end < input.size() && input[end] != 0)
      ++end;
    ids.emplace_back(input.data() + at, end - at);
    at = end + 1;
  }
  PciDeviceEntry area;
  AppendPciHardwareIds(ids, &area);
  if (area.hardware_ids.back() != 0) std::abort();
  return 0;
}
