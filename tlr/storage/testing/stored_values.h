// For tests: the data of every value of a key below HKLM\SYSTEM (up to 1 KiB each), in enumeration
// order; none when the key is missing.
#pragma once

#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/registry/registry.h"

namespace storage_testing {

inline std::vector<std::vector<BYTE>> StoredValues(const std::string& sub_key) {
  std::vector<std::vector<BYTE>> values;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ("SYSTEM\\" + sub_key).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return values;
  for (DWORD i = 0;; ++i) {
    char name[64];
    DWORD name_length = sizeof name;
    BYTE data[1024];
    DWORD size = sizeof data;
    if (RegEnumValueA(key, i, name, &name_length, nullptr, nullptr, data, &size) != ERROR_SUCCESS) break;
    values.emplace_back(data, data + size);
  }
  RegCloseKey(key);
  return values;
}

}  // namespace storage_testing
