// Fuzzes the PnP texts of the collector: arbitrary UTF-16 text through the instance-id scans (PCI and
// the virtual-bus forms), the location scans and the location-number reader, with any skip. Beyond
// "no crash": the location reader gives -1 or a non-negative number for each of its four.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fenwick/win32_net_adapter_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t skip = data[0];
  std::u16string text;
  for (std::size_t i = 1; i + 1 < size; i += 2)
    text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  std::uint32_t pci = 0, subsys = 0;
  pnp_text::ScanPciId(text, &pci, &subsys);
  for (const char16_t* prefix : {u"B06BDRV\\L2ND&", u"EBDRV\\L2ND&", u"QEBDRV\\L2ND&"})
    pnp_text::ScanBusChildId(text, prefix, &pci, &subsys);
  std::uint32_t values[4] = {};
  pnp_text::ScanLocation(text, false, values);
  pnp_text::ScanLocation(text, true, values);
  std::int32_t numbers[4];
  pnp_text::ReadLocationNumbers(text, skip, numbers);
  for (std::int32_t n : numbers)
    if (n < -1) __builtin_trap();
  return 0;
}
