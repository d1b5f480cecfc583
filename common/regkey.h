// RegKey and RegKeyEnum: an owning wrapper of one registry key, and an enumerator of a key's sub-keys.
//
// A key is addressed by a root and a sub-key path. Paths may start with a root prefix, recognised
// without regard to case: "HKLM:", "HKCU:", "HKCC:", "HKCR:", "HKU:" (that root) and "CCS:"
// (HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\); slashes and backslashes right after a prefix are
// skipped. A path without a prefix lies under the root the key already has (HKEY_LOCAL_MACHINE unless
// the caller gave another).
//
// Keys open lazily: every read opens the key on demand and fails when it can't; every write first
// creates the key when it is missing. Writes create missing keys non-volatile unless
// SetCreateOptions(REG_OPTION_VOLATILE) was called, which writers into volatile trees use so that no
// part of such a tree survives a reboot. A key created volatile stays so for the writes that follow.
//
// Boolean operations report failure with false and keep no error code; GetAllValues and the general
// SetValue return the Win32 status.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry/registry.h"

class RegKey {
 public:
  RegKey();
  explicit RegKey(std::u16string_view path, REGSAM access = MAXIMUM_ALLOWED);
  RegKey(HKEY root, std::u16string_view path, REGSAM access = MAXIMUM_ALLOWED);  // the path taken whole
  ~RegKey();
  // A copy names the same key (root, path, access) and starts closed.
  RegKey(const RegKey& other);
  RegKey& operator=(const RegKey& other);
  RegKey(RegKey&& other) noexcept;
  RegKey& operator=(RegKey&& other) noexcept;

  // The root prefix of `path`, if any, sets `root`; `sub_key` gets the rest.
  static void ParseKeyName(std::u16string_view path, HKEY& root, std::u16string& sub_key);

  // Opens root\path with the stored access; true at once when already open, false for an empty path.
  bool Open();
  bool Open(std::u16string_view path, REGSAM access = MAXIMUM_ALLOWED);  // root HKLM unless prefixed
  bool Open(HKEY root, std::u16string_view path, REGSAM access = MAXIMUM_ALLOWED);
  // Creates (or opens) root\path with the options; true at once when the open handle came from a create.
  bool Create(DWORD options);
  bool Create(std::u16string_view path, DWORD options, REGSAM access = MAXIMUM_ALLOWED);
  bool Create(HKEY root, std::u16string_view path, DWORD options, REGSAM access = MAXIMUM_ALLOWED);
  void Close();

  // Opens the key and gives its handle (null when it can't be opened). The handle stays owned here.
  operator HKEY();
  REGSAM GetAccess() const { return access_; }
  // The access the next open or create asks for.
  void SetAccess(REGSAM access) { access_ = access; }
  HKEY GetRoot() const { return root_; }
  const std::u16string& GetPath() const { return path_; }

  // The options that writes create a missing key with (REG_OPTION_NON_VOLATILE by default).
  void SetCreateOptions(DWORD options) { create_options_ = options; }
  DWORD GetCreateOptions() const { return create_options_; }

  // True when the key is open or can be opened (a closed key is closed again after the try).
  bool KeyExists();
  // Whether a key exists, tried with KEY_READ: a prefixed path under HKLM, or a path taken whole.
  static bool KeyExists(std::u16string_view path);
  static bool KeyExists(HKEY root, std::u16string_view path);

  // Reading.
  bool GetKeyInfo(LPDWORD sub_keys, LPDWORD max_sub_key_length, LPDWORD max_class_length, LPDWORD values,
                  LPDWORD max_value_name_length, LPDWORD max_value_length, LPDWORD security_descriptor_size,
                  PFILETIME last_write_time);
  bool GetKeyLastWriteTime(PFILETIME last_write_time);
  bool GetValueInfo(std::u16string_view name, DWORD& type, DWORD& size);
  bool ValueExists(std::u16string_view name);
  // The value's byte size or type; 0xFFFFFFFF when it can't be read.
  DWORD GetValueSize(std::u16string_view name);
  DWORD GetValueType(std::u16string_view name);
  // The raw query into the caller's buffer: the Win32 code of RegQueryValueExW, or ERROR_NOT_READY (21)
  // when the key can't be opened. Each pointer may be null as for RegQueryValueExW.
  LSTATUS GetValue(std::u16string_view name, LPDWORD type, void* data, LPDWORD size);
  LSTATUS GetValue(std::u16string_view name, DWORD& type, void* data, DWORD& size);
  // A REG_DWORD of exactly 4 bytes.
  bool GetValue(std::u16string_view name, DWORD& value);
  // REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ; trailing NULs removed except for REG_MULTI_SZ.
  bool GetValue(std::u16string_view name, std::u16string& value);
  // A string value into a buffer of `capacity` characters, NUL-terminated; false when it doesn't fit.
  bool GetValue(std::u16string_view name, WCHAR* buffer, DWORD capacity);
  // A REG_BINARY value into a buffer of `size` bytes; `size` becomes the data size.
  bool GetValue(std::u16string_view name, BYTE* buffer, DWORD& size);
  // Every value's data packed one after another into `buffer` (see regkey.cpp). ERROR_MORE_DATA with
  // the size needed in `buffer_size` when `buffer` is null or short. Leaves the key closed.
  LSTATUS GetAllValues(BYTE* buffer, DWORD& buffer_size, DWORD& record_size, DWORD& value_count);

  // Writing (each creates the key when it is missing).
  LSTATUS SetValue(std::u16string_view name, DWORD type, const void* data, DWORD size);
  bool SetValue(std::u16string_view name, DWORD value);
  bool SetValue(std::u16string_view name, std::u16string_view value, DWORD type);
  bool SetValue(std::u16string_view name, const BYTE* data, DWORD size);  // REG_BINARY
  bool DeleteValue(std::u16string_view name);

  // Deletes a key with all its sub-keys and values. A prefix in `path` overrides `root`; an empty
  // sub-key (a bare root) is refused.
  static bool DeleteTree(std::u16string_view path);
  static bool DeleteTree(HKEY root, std::u16string_view path);

 private:
  std::u16string path_;
  REGSAM access_ = MAXIMUM_ALLOWED;
  HKEY root_ = HKEY_LOCAL_MACHINE;
  HKEY handle_ = nullptr;
  bool created_ = false;
  DWORD create_options_ = REG_OPTION_NON_VOLATILE;
};

class RegKeyEnum {
 public:
  RegKeyEnum(HKEY root, std::u16string_view path, REGSAM access = MAXIMUM_ALLOWED);
  ~RegKeyEnum();
  RegKeyEnum(const RegKeyEnum&) = delete;
  RegKeyEnum& operator=(const RegKeyEnum&) = delete;

  // The next sub-key's name; false when there is none (the index advances also then).
  bool GetNext(std::u16string& name);
  // Closes `key` and, when there is a next sub-key, opens `key` as that sub-key with the enumerated
  // key's access. True whenever a name was obtained, even when that open fails.
  bool GetNext(RegKey& key);
  // Both in one step.
  bool GetNext(std::u16string& name, RegKey& key);
  // The last-write time of the sub-key last returned.
  const FILETIME& GetLastWriteTime() const { return last_write_; }

 private:
  RegKey key_;
  DWORD index_ = 0;
  FILETIME last_write_{};
};
