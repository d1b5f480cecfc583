// For tests, fuzz targets and benchmarks: where the server agent's key indexes lead in the MIB store.
#pragma once

#include <string>

#include "common/mib_store.h"
#include "outside/mibutil/ravelin/server_keys.h"
#include "platform/base/text.h"

namespace server_store_testing {

// The full path of the MIB-store key that ravelin names by `key_index` (empty when none).
inline std::u16string KeyPath(DWORD key_index) {
  for (const ServerKeyName& entry : kServerKeyNames)
    if (entry.key_index == key_index)
      return std::u16string(kMibStoreKey) + u"\\" + winhost::AnsiToWide(std::string(entry.name));
  return {};
}

}  // namespace server_store_testing
