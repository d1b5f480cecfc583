// Fuzzes the slot map's SMBIOS reading: arbitrary bytes as the raw block (the 8-byte header with its
// Size, then the structure table) through the product-name read, and as a bare table through the
// structure walk and the string lookup. The block lies in a buffer of exactly its size, so a read past
// it is an ASan report. Beyond "no crash": a structure found starts inside the table.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fenwick/slot_map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CSlotMap map;
  map.SetSmbiosForTesting(std::vector<BYTE>(data, data + size));
  map.ReadProductName();
  if (size > 0) {
    const BYTE type = data[0];
    const std::vector<BYTE> table(data + 1, data + size);
    for (int n = 0; n < 3; ++n) {
      const std::size_t at = smbios_walk::FindStructure(table.data(), table.size(), type, n);
      if (at == smbios_walk::kNone) break;
      if (at >= table.size()) __builtin_trap();
      for (BYTE k = 0; k < 4; ++k)
        smbios_walk::StringAt(table.data(), table.size(), at, k);
    }
  }
  return 0;
}
