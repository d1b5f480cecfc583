/*
 * Wraps the Windows registry calls in an object that owns one key handle and remembers how its
 * last call went. Opening or creating runs on a parent object and passes the new handle to a child
 * through Adopt, which leaves the same status in both. Reading goes from the size query through
 * ReadValue to the typed readers, which turn a missing or mistyped value into zero or an empty
 * text. Without a handle, operations give ERROR_INVALID_HANDLE and don't call the registry.
 */
#include "fenwick/registry_key.h"

#include <algorithm>

#include "fenwick/report.h"
#include "platform/base/no_destructor.h"

namespace {

// Roots such as HKEY_LOCAL_MACHINE are fixed values in this range and were not opened by this
// object, so the destructor and Adopt must not close them.
bool IsPredefined(HKEY key) {
  return reinterpret_cast<std::uintptr_t>(key) >= 0x80000000u &&
         reinterpret_cast<std::uintptr_t>(key) <= 0x800000FFu;
}

}  // namespace

CRegistryKey::CRegistryKey(HKEY key, LSTATUS status, DWORD index)
    : status_(status), key_(key), index_(index) {}

CRegistryKey::~CRegistryKey() {
  if (key_ != nullptr && !IsPredefined(key_)) RegCloseKey(key_);
}

// Closes the handle held so far, which lets one object be used for several opens in turn. The
// index goes back to 0 so that NextSubKey starts with the new key's first subkey.
void CRegistryKey::Adopt(HKEY key, LSTATUS status) {
  if (key_ != nullptr && !IsPredefined(key_)) RegCloseKey(key_);
  key_ = status == ERROR_SUCCESS ? key : nullptr;
  status_ = status;
  index_ = 0;
}

LSTATUS CRegistryKey::OpenSubKey(CRegistryKey& result, const WCHAR* path, REGSAM access, bool report) {
  HKEY key = nullptr;
  status_ = key_ != nullptr ? RegOpenKeyExW(key_, path, 0, access, &key) : ERROR_INVALID_HANDLE;
  result.Adopt(key, status_);
  if (status_ != ERROR_SUCCESS && report) KpzNicMgmtReportError(kReportOpenKeyFailed, path, status_);
  return status_;
}

LSTATUS CRegistryKey::CreateSubKey(CRegistryKey& result, const WCHAR* path, LPWSTR class_name, DWORD options,
                                   REGSAM access, LPSECURITY_ATTRIBUTES security) {
  HKEY key = nullptr;
  // The disposition lands in this parent object, not in the result, so a caller has to ask the
  // parent whether the key was created or already existed.
  status_ = key_ != nullptr
                ? RegCreateKeyExW(key_, path, 0, class_name, options, access, security, &key, &disposition_)
                : ERROR_INVALID_HANDLE;
  result.Adopt(key, status_);
  if (status_ != ERROR_SUCCESS) KpzNicMgmtReportError(kReportCreateKeyFailed, path, status_);
  return status_;
}

// RegDeleteKeyW refuses a key that still has subkeys, so a tree has to be deleted from the bottom
// up.
LSTATUS CRegistryKey::DeleteSubKey(const WCHAR* path) {
  status_ = key_ != nullptr ? RegDeleteKeyW(key_, path) : ERROR_INVALID_HANDLE;
  return status_;
}

LSTATUS CRegistryKey::NextSubKey() {
  // RegEnumKeyExW overwrites the length with that of the name it found, so the full capacity must
  // be set again before each call.
  name_length_ = kNameLength;
  status_ = key_ != nullptr
                ? RegEnumKeyExW(key_, index_, name_, &name_length_, nullptr, nullptr, nullptr, &last_write_)
                : ERROR_INVALID_HANDLE;
  // The index moves on even after a failure, so calling again doesn't retry the same subkey. A
  // loop ends at the first status other than success.
  ++index_;
  return status_;
}

LSTATUS CRegistryKey::SetValue(const WCHAR* name, DWORD type, const void* data, DWORD size) {
  status_ = key_ != nullptr ? RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data), size)
                            : ERROR_INVALID_HANDLE;
  if (status_ != ERROR_SUCCESS) KpzNicMgmtReportError(kReportWriteValueFailed, name, status_);
  return status_;
}

DWORD CRegistryKey::ValueSize(const WCHAR* name) {
  DWORD size = 0;
  status_ =
      key_ != nullptr ? RegQueryValueExW(key_, name, nullptr, nullptr, nullptr, &size) : ERROR_INVALID_HANDLE;
  // An empty value and a failed query both give 0, so ReadValue looks at status_ to tell them
  // apart.
  return status_ == ERROR_SUCCESS ? size : 0;
}

std::optional<std::vector<BYTE>> CRegistryKey::ReadValue(const WCHAR* name, DWORD* type, DWORD* size,
                                                         bool report) {
  *type = REG_NONE;
  *size = 0;
  // The value can change between the size query and the read: ask again while it grows.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD needed = ValueSize(name);
    if (status_ != ERROR_SUCCESS) break;
    // One byte at least, because a null data pointer would turn the read of an empty value into
    // another size query.
    std::vector<BYTE> data(std::max<DWORD>(needed, 1));
    DWORD got = needed;
    status_ = RegQueryValueExW(key_, name, nullptr, type, data.data(), &got);
    // After the fourth attempt the loop ends with ERROR_MORE_DATA still in status_, and the read
    // is treated as failed.
    if (status_ == ERROR_MORE_DATA) continue;
    if (status_ != ERROR_SUCCESS) break;
    // The value may also have shrunk since the size query, so only the bytes really delivered are
    // kept.
    data.resize(std::min<DWORD>(got, needed));
    *size = static_cast<DWORD>(data.size());
    return data;
  }
  if (report) KpzNicMgmtReportError(kReportReadValueFailed, name, status_);
  *type = REG_NONE;
  return std::nullopt;
}

void CRegistryKey::ReadDword(const WCHAR* name, std::uint32_t* out, bool report) {
  *out = 0;
  DWORD type = REG_NONE;
  DWORD size = 0;
  auto data = ReadValue(name, &type, &size, report);
  // The bytes are joined lowest first: 78 56 34 12 gives 0x12345678.
  if (!data || type != REG_DWORD || data->size() < 4) return;
  *out = static_cast<std::uint32_t>((*data)[0]) | static_cast<std::uint32_t>((*data)[1]) << 8 |
         static_cast<std::uint32_t>((*data)[2]) << 16 | static_cast<std::uint32_t>((*data)[3]) << 24;
}

void CRegistryKey::ReadString(const WCHAR* name, WCHAR* destination, std::size_t capacity, bool report) {
  if (destination == nullptr || capacity == 0) return;
  destination[0] = 0;
  DWORD type = REG_NONE;
  DWORD size = 0;
  auto data = ReadValue(name, &type, &size, report);
  if (!data || (type != REG_SZ && type != REG_MULTI_SZ)) return;
  // Only whole characters count, so three bytes give one, and a capacity of 8 leaves room for 7
  // and the terminator. The zeros inside a REG_MULTI_SZ are copied too, so read as a C string it
  // ends after its first entry.
  const std::size_t characters = std::min(data->size() / sizeof(WCHAR), capacity - 1);
  for (std::size_t n = 0; n < characters; ++n)
    destination[n] = static_cast<WCHAR>((*data)[2 * n] | (*data)[2 * n + 1] << 8);
  destination[characters] = 0;
}

CRegistryKey& RootKey() {
  static winhost::NoDestructor<CRegistryKey> root(HKEY_LOCAL_MACHINE, 0, 0);
  return *root;
}
