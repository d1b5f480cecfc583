// Library replies of any bytes through the storelib adapter: every command's reply (and a block
// command's reply buffer) is filled from the input, then host adapters, drives and logical drives are
// built from them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/testing/host_root.h"
#include "tlr/storage/storelib.h"

namespace {

const std::uint8_t* g_data = nullptr;
std::size_t g_size = 0;
std::size_t g_at = 0;
int g_budget = 0;

BYTE Next() {
  return g_size == 0 ? 0 : g_data[g_at++ % g_size];
}

int Entry(void* raw) {
  BYTE* packet = static_cast<BYTE*>(raw);
  if (--g_budget < 0) return 1;
  std::uint64_t address;
  std::memcpy(&address, packet + 32, 8);
  BYTE* data = reinterpret_cast<BYTE*>(static_cast<std::uintptr_t>(address));
  DWORD size;
  std::memcpy(&size, packet + 28, 4);
  if (packet[0] == 6) {
    // A block command: the reply lies behind the block's pointer (serial, names) or inside it.
    if (packet[1] == 3) {
      std::memcpy(&address, data + 28, 8);
      BYTE* reply = reinterpret_cast<BYTE*>(static_cast<std::uintptr_t>(address));
      DWORD reply_size;
      std::memcpy(&reply_size, data, 4);
      for (DWORD i = 0; i < reply_size; ++i)
        reply[i] = Next();
    } else {
      for (DWORD i = 64; i < size; ++i)
        data[i] = Next();
    }
  } else {
    // Sparse replies: most bytes zero, so that counts and texts come from the input often enough.
    std::memset(data, 0, size);
    const BYTE writes = Next();
    for (int i = 0; i < writes; ++i) {
      const DWORD at = (static_cast<DWORD>(Next()) << 8 | Next()) % size;
      data[at] = Next();
    }
    if (packet[0] == 0) data[0] = static_cast<BYTE>(1 + Next() % 3);
  }
  return Next() == 0xEE ? 5 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto* root = new winhost::testing::TempHostWithEmptyMachine();
  (void)root;
  g_data = data;
  g_size = size;
  g_at = 0;
  g_budget = 400;
  StorelibResetForTesting();
  StorelibSetEntryForTesting(&Entry);
  std::vector<SasHbaBytes> hbas;
  StorelibGetHbaRecords(&hbas);
  std::vector<StorelibDriveMapEntry> map;
  for (DWORD j = 0; j < StorelibControllerCount(); ++j) {
    std::vector<SasPhyDrvBytes> drives;
    std::vector<DWORD> ids;
    StorelibGetDrives(&drives, &ids, j);
    for (std::size_t k = 0; k < ids.size(); ++k)
      map.push_back({j, ids[k], static_cast<DWORD>(k + 1)});
  }
  std::vector<SasLogDrvBytes> logical;
  StorelibGetLogicalDrives(&logical, map);
  StorelibResetForTesting();
  StorelibSetEntryForTesting(nullptr);
  return 0;
}
