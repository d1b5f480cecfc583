// SES pages of any bytes and length through the enclosure decoders: the status roll-up of pages 1 and
// 2 into a Box record (guarded on both sides, so that a write past the record shows), and the bay
// devices of page 10.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/records/storage_system.h"
#include "tlr/storage/sas_enclosures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first two bytes split the rest into page 1 and page 2; each page in a buffer of its own size.
  if (size < 2) return 0;
  const std::size_t split = (static_cast<std::size_t>(data[0]) << 8 | data[1]) % (size - 1);
  std::vector<BYTE> config(data + 2, data + 2 + split);
  std::vector<BYTE> status(data + 2 + split, data + size);
  constexpr std::size_t kGuard = 64;
  std::vector<BYTE> record(box_record::kSize + 2 * kGuard, 0xA5);
  SasApplySesStatus(config.data(), config.size(), status.data(), status.size(), record.data() + kGuard);
  for (std::size_t i = 0; i < kGuard; ++i) {
    if (record[i] != 0xA5 || record[kGuard + box_record::kSize + i] != 0xA5) __builtin_trap();
  }
  std::vector<BYTE> page(data, data + size);
  for (const SesBayDevice& device : SasParseSesPage10(page.data(), page.size())) {
    if (device.bay_index == 0 || device.slot == 0) __builtin_trap();
  }
  return 0;
}
