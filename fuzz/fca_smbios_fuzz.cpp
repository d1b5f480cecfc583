// Fuzzes the Fibre Channel collector's firmware lookup in the maker's OEM SMBIOS structures (types 203
// and 240 with the slot and on-board device structures 9 and 41): any table, structures too short
// included, for embedded and slotted controllers. The text found always lies inside the table.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/smbios.h"
#include "tlr/storage/fca_collector.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The raw block: an 8-byte header with the table's length, then the table.
  std::vector<BYTE> raw(8, 0);
  raw[1] = 3;
  const std::uint32_t length = static_cast<std::uint32_t>(size);
  for (int i = 0; i < 4; ++i)
    raw[4 + i] = static_cast<BYTE>(length >> (8 * i));
  raw.insert(raw.end(), data, data + size);
  SMBIOS smbios(std::move(raw));
  for (const int slot : {-1, 0, 1, 3, 255}) {
    for (const char* pci : {"0000:98:00.0", "0000:00:00.0", "0000:ff:1f.7", "nonsense"}) {
      std::string text;
      if (FcaFirmwareFromSmbios(smbios, slot, pci, &text) && text.size() > size) __builtin_trap();
    }
  }
  return 0;
}
