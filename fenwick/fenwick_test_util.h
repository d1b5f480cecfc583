// Test helpers for the collector's tests: registry values written and read as a test sees them.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace fenwick_test {

struct Value {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// An existing key also gives true, and `options` then has no effect, since RegCreateKeyExW opens
// what is there. Missing parents are created by the same call.
inline bool CreateKey(const std::u16string& path, DWORD options = REG_OPTION_NON_VOLATILE) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

inline bool KeyExists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Creates the key when it is missing, so a test can write a value without preparing its path. The
// key is asked for as non-volatile, which Windows refuses with 1021 under a volatile parent.
inline LSTATUS SetValue(const std::u16string& path, const std::u16string& name, DWORD type,
                        const std::vector<BYTE>& data) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExW(key, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
  RegCloseKey(key);
  return status;
}

// Little-endian, as REG_DWORD is stored: 3600 gives 10 0E 00 00.
inline std::vector<BYTE> Dword(std::uint32_t value) {
  return {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
          static_cast<BYTE>(value >> 24)};
}

// UTF-16 bytes of `text`, with the terminating NUL when `terminated`.
inline std::vector<BYTE> Wide(const std::u16string& text, bool terminated = true) {
  std::vector<BYTE> bytes;
  for (char16_t c : text) {
    // Low byte first, so "60" gives 36 00 30 00, followed by 00 00 when terminated.
    bytes.push_back(static_cast<BYTE>(c));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  if (terminated) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

inline std::optional<Value> GetValue(const std::u16string& path, const std::u16string& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return std::nullopt;
  Value value;
  DWORD size = 0;
  // A query without a buffer returns just the type and size; the second one fills the bytes. A
  // missing value ends as nullopt, while a value of no bytes comes back with empty data.
  LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, nullptr, &size);
  if (status == ERROR_SUCCESS) {
    value.data.resize(size);
    status = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, value.data.data(), &size);
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return value;
}

inline std::optional<std::uint32_t> GetDword(const std::u16string& path, const std::u16string& name) {
  auto value = GetValue(path, name);
  // A value of another type or length counts as absent, so a test cannot mistake a four-byte
  // binary value for a number.
  if (!value || value->type != REG_DWORD || value->data.size() != 4) return std::nullopt;
  std::uint32_t out;
  std::memcpy(&out, value->data.data(), 4);
  return out;
}

}  // namespace fenwick_test
