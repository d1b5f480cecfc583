// The library's registry keys: an owning key handle, the opening of a MIB-store key as every writer
// does it (the store, then its key, each failure reported to the hook), and the settings key.
#pragma once

#include <string>

#include "platform/base/types.h"
#include "platform/registry/registry.h"

namespace dunmore {

// The library's settings under HKLM ("HostFlags", "ClientIni", "DefaultCommunity").
inline constexpr WCHAR kSettingsKey[] = u"System\\CurrentControlSet\\Services\\KzMgHost\\DUNMORE";

// Closes a registry key on scope exit.
class OpenKey {
 public:
  OpenKey() = default;
  ~OpenKey() { Close(); }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  HKEY* Out() { return &key_; }
  HKEY Get() const { return key_; }
  void Close() {
    if (key_ != nullptr) RegCloseKey(key_);
    key_ = nullptr;
  }

 private:
  HKEY key_ = nullptr;
};

// Opens the MIB store itself with `access`: 0, or the registry error (reported as event 0x84350801).
DWORD OpenStore(REGSAM access, OpenKey& store);

// Opens `sub_key` of the MIB store with `access`: 0, or the registry error (reported as event 0x84350801
// when the store does not open, 0x84350803 when the key does not).
DWORD OpenStoreKey(const WCHAR* sub_key, REGSAM access, OpenKey& key);

// A REG_BINARY write of `size` bytes: 0 or the registry error.
DWORD WriteBinary(HKEY key, const std::string& name, const BYTE* data, std::size_t size);

// "<prefix>%03X" of a number (upper-case hexadecimal, at least three digits).
std::string NumberedName(const char* prefix, DWORD number);

}  // namespace dunmore
