// libFuzzer target: SMBIOS dump files (entry point and table bounds).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/firmware/firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<BYTE> dump(data, data + size);
  auto raw = winhost::firmware::RawSmbiosFromDump(dump, nullptr);
  if (raw && raw->size() < kRawSmbiosHeaderSize) __builtin_trap();
  return 0;
}
