// For tests: the values of a storage agent's MIB-store keys, addressed by key index as the utility
// library's openKey opens them (common/mib_store_keys.h).
#pragma once

#include <string>
#include <vector>

#include "common/mib_store.h"
#include "common/mib_store_keys.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"

namespace agent_testing {

// The full path of an indexed key below HKEY_LOCAL_MACHINE (index 0: the MIB store root).
inline std::u16string TableKeyPath(DWORD key_index) {
  if (key_index == 0) return kMibStoreKey;
  const std::string_view name = key_index < kMibKeyCount ? kMibKeyNames[key_index] : std::string_view{};
  return std::u16string(kMibStoreKey) + u"\\" + winhost::AnsiToWide(std::string(name));
}

struct StoreValue {
  std::u16string name;
  DWORD type;
  std::vector<BYTE> data;
};

// Makes `values` the only values of HKEY_LOCAL_MACHINE\`path`; false when the registry refuses.
inline bool WriteKeyValues(const std::u16string& path, const std::vector<StoreValue>& values) {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  bool ok = true;
  for (const StoreValue& value : values) {
    ok = ok && RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.data(),
                              static_cast<DWORD>(value.data.size())) == ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return ok;
}

// Replaces the values of an indexed key; false when the registry refuses.
inline bool WriteTable(DWORD key_index, const std::vector<StoreValue>& values) {
  return WriteKeyValues(TableKeyPath(key_index), values);
}

// Sets one value of the key, which is created when missing; its other values stay. False when the
// registry refuses.
inline bool SetStoreValue(DWORD key_index, const std::u16string& name, DWORD type,
                          const std::vector<BYTE>& data) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, TableKeyPath(key_index).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const bool ok = RegSetValueExW(key, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())) ==
                  ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

}  // namespace agent_testing
