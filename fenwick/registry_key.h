// CRegistryKey: the collector's key object. Every operation keeps its result in the object's status;
// the process-wide root for HKEY_LOCAL_MACHINE (RootKey) is the object through which almost every key
// of the collector is opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/base/types.h"
#include "platform/registry/registry.h"

class CRegistryKey {
 public:
  static constexpr DWORD kNameLength = 261;

  explicit CRegistryKey(HKEY key = nullptr, LSTATUS status = 0, DWORD index = 0);
  CRegistryKey(const CRegistryKey&) = delete;
  CRegistryKey& operator=(const CRegistryKey&) = delete;
  virtual ~CRegistryKey();

  // RegOpenKeyExW on this key: the result goes into this object's status and `result`'s; `result`
  // holds the new handle or null. A failure is reported (with the path) when `report` is set.
  LSTATUS OpenSubKey(CRegistryKey& result, const WCHAR* path, REGSAM access, bool report);
  // RegCreateKeyExW on this key with this object's disposition field.
  LSTATUS CreateSubKey(CRegistryKey& result, const WCHAR* path, LPWSTR class_name, DWORD options,
                       REGSAM access, LPSECURITY_ATTRIBUTES security);
  LSTATUS DeleteSubKey(const WCHAR* path);
  // The next subkey name (into name()) and its last write time.
  LSTATUS NextSubKey();
  LSTATUS SetValue(const WCHAR* name, DWORD type, const void* data, DWORD size);
  // The value's size in bytes (0 when it can't be read).
  DWORD ValueSize(const WCHAR* name);
  // The value's bytes, its type and size; nothing when the read failed.
  std::optional<std::vector<BYTE>> ReadValue(const WCHAR* name, DWORD* type, DWORD* size, bool report);
  // 0 unless the value is a REG_DWORD of at least four bytes; then its first four bytes.
  void ReadDword(const WCHAR* name, std::uint32_t* out, bool report);
  // A REG_SZ or REG_MULTI_SZ value copied into `destination` of `capacity` characters, cut to fit and
  // always terminated; an empty text for any other value.
  void ReadString(const WCHAR* name, WCHAR* destination, std::size_t capacity, bool report);

  HKEY handle() const { return key_; }
  LSTATUS status() const { return status_; }
  DWORD disposition() const { return disposition_; }
  const WCHAR* name() const { return name_; }
  const FILETIME& last_write_time() const { return last_write_; }

 private:
  void Adopt(HKEY key, LSTATUS status);

  DWORD disposition_ = 0;
  LSTATUS status_ = 0;
  WCHAR name_[kNameLength] = {};
  HKEY key_ = nullptr;
  DWORD index_ = 0;
  DWORD name_length_ = kNameLength;
  FILETIME last_write_ = {};
};

// The process-wide key object for HKEY_LOCAL_MACHINE; its status is the result of the last open or
// create made through it. Never destroyed: the collection thread outlives the program's main.
CRegistryKey& RootKey();
