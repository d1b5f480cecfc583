/*
 * Reads, writes, lists and deletes registry keys and values through one lazily opened handle. A
 * key object holds a root, a path and access rights; reads go through Open, while writes and value
 * deletion go through Create, which replaces a handle that was merely opened. The handle and its
 * created_ mark change together, and Close resets both, so a closed object can be used again and
 * reopens itself from the stored path. The enumerator keeps such a key for the parent and a
 * running index, and hands out child names or opened child keys.
 */
#include "common/regkey.h"

#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

// text must be upper case and include the colon, because the comparison raises only the path's
// letters. sub_key_start goes in front of the rest of the path, so it carries its own closing
// backslash.
struct Prefix {
  std::u16string_view text;
  HKEY root;
  std::u16string_view sub_key_start;
};

// In the order they are tested.
const Prefix kPrefixes[] = {
    {u"HKLM:", HKEY_LOCAL_MACHINE, u""},  {u"HKCU:", HKEY_CURRENT_USER, u""},
    {u"HKCC:", HKEY_CURRENT_CONFIG, u""}, {u"HKCR:", HKEY_CLASSES_ROOT, u""},
    {u"HKU:", HKEY_USERS, u""},           {u"CCS:", HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\"},
};

// Raises a to z alone, so the result doesn't depend on the locale; other characters must match
// exactly.
char16_t UpperAscii(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
}

bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (UpperAscii(text[i]) != prefix[i]) return false;
  }
  return true;
}

// A value name for the Win32 calls: NUL-terminated.
std::u16string Name(std::u16string_view name) {
  return std::u16string(name);
}

// REG_MULTI_SZ counts as a string here, so the readers below must treat its inner NULs with care.
bool IsStringType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

}  // namespace

RegKey::RegKey() = default;

// Opens nothing; the first read or write does. A path without a known prefix leaves root_ at its
// initial value.
RegKey::RegKey(std::u16string_view path, REGSAM access) : access_(access) {
  ParseKeyName(path, root_, path_);
}

// The path is taken literally under the given root: prefixes such as "HKLM:" are not looked for.
RegKey::RegKey(HKEY root, std::u16string_view path, REGSAM access)
    : path_(path), access_(access), root_(root) {}

RegKey::~RegKey() {
  Close();
}

// Copies what names the key but not the handle, since two owners would close it twice. The copy
// starts closed and opens a handle of its own when first used.
RegKey::RegKey(const RegKey& other)
    : path_(other.path_),
      access_(other.access_),
      root_(other.root_),
      create_options_(other.create_options_) {}

RegKey& RegKey::operator=(const RegKey& other) {
  if (this != &other) {
    Close();
    path_ = other.path_;
    access_ = other.access_;
    root_ = other.root_;
    create_options_ = other.create_options_;
  }
  return *this;
}

// The handle and its created_ mark move together, and the source is left closed, so its destructor
// has nothing to release.
RegKey::RegKey(RegKey&& other) noexcept
    : path_(std::move(other.path_)),
      access_(other.access_),
      root_(other.root_),
      handle_(std::exchange(other.handle_, nullptr)),
      created_(std::exchange(other.created_, false)),
      create_options_(other.create_options_) {}

RegKey& RegKey::operator=(RegKey&& other) noexcept {
  // Without this test, assigning an object to itself would close its handle and then keep nothing.
  if (this != &other) {
    Close();
    path_ = std::move(other.path_);
    access_ = other.access_;
    root_ = other.root_;
    handle_ = std::exchange(other.handle_, nullptr);
    created_ = std::exchange(other.created_, false);
    create_options_ = other.create_options_;
  }
  return *this;
}

// Splits a prefixed path into root and sub-key: "ccs:/Services\X" gives HKEY_LOCAL_MACHINE and
// "SYSTEM\CurrentControlSet\Services\X". Separators are dropped only right behind the prefix;
// later ones stay as written. Without a prefix the root is not touched, so callers must set their
// default before the call.
void RegKey::ParseKeyName(std::u16string_view path, HKEY& root, std::u16string& sub_key) {
  for (const Prefix& prefix : kPrefixes) {
    if (!StartsWithIgnoringCase(path, prefix.text)) continue;
    std::u16string_view rest = path.substr(prefix.text.size());
    while (!rest.empty() && (rest.front() == u'\\' || rest.front() == u'/'))
      rest.remove_prefix(1);
    root = prefix.root;
    sub_key.assign(prefix.sub_key_start);
    sub_key.append(rest);
    return;
  }
  sub_key.assign(path);
}

bool RegKey::Open() {
  // A handle from Create serves reads too, so it is kept.
  if (handle_ != nullptr) return true;
  // Windows would accept an empty sub-key and give access to the root itself; a bare "HKLM:"
  // therefore fails here.
  if (path_.empty()) return false;
  HKEY handle = nullptr;
  if (RegOpenKeyExW(root_, path_.c_str(), 0, access_, &handle) != ERROR_SUCCESS) return false;
  handle_ = handle;
  // Marks the handle as merely opened, so that the first write goes through Create.
  created_ = false;
  return true;
}

bool RegKey::Open(std::u16string_view path, REGSAM access) {
  Close();
  access_ = access;
  // Set before parsing, or a path without a prefix would inherit the root of the key held
  // previously.
  root_ = HKEY_LOCAL_MACHINE;
  ParseKeyName(path, root_, path_);
  return Open();
}

bool RegKey::Open(HKEY root, std::u16string_view path, REGSAM access) {
  Close();
  root_ = root;
  path_.assign(path);
  access_ = access;
  return Open();
}

// Returns at once only for a handle that Create itself obtained; one from Open is closed and
// requested anew. An existing key is opened with its contents intact, and the options matter only
// when the key is new. They are not stored: a write after Close uses create_options_ instead.
bool RegKey::Create(DWORD options) {
  if (handle_ != nullptr && created_) return true;
  Close();
  if (path_.empty()) return false;
  HKEY handle = nullptr;
  if (RegCreateKeyExW(root_, path_.c_str(), 0, nullptr, options, access_, nullptr, &handle, nullptr) !=
      ERROR_SUCCESS) {
    return false;  // not marked as created: the next write tries again
  }
  handle_ = handle;
  created_ = true;
  return true;
}

bool RegKey::Create(std::u16string_view path, DWORD options, REGSAM access) {
  Close();
  root_ = HKEY_LOCAL_MACHINE;
  access_ = access;
  ParseKeyName(path, root_, path_);
  return Create(options);
}

bool RegKey::Create(HKEY root, std::u16string_view path, DWORD options, REGSAM access) {
  Close();
  root_ = root;
  path_.assign(path);
  access_ = access;
  return Create(options);
}

void RegKey::Close() {
  if (handle_ != nullptr) RegCloseKey(handle_);
  handle_ = nullptr;
  created_ = false;
}

// An open handle answers true without asking the registry again. Otherwise the key is opened as a
// probe and closed, so the object stays closed; a key that access_ does not permit to open counts
// as absent.
bool RegKey::KeyExists() {
  if (handle_ != nullptr) return true;
  const bool opened = Open();
  Close();
  return opened;
}

bool RegKey::KeyExists(std::u16string_view path) {
  return RegKey(path, KEY_READ).KeyExists();
}

bool RegKey::KeyExists(HKEY root, std::u16string_view path) {
  return RegKey(root, path, KEY_READ).KeyExists();
}

// Opens on demand and yields null on failure. The object still owns the handle, so the caller must
// not close it.
RegKey::operator HKEY() {
  Open();
  return handle_;
}

bool RegKey::GetKeyInfo(LPDWORD sub_keys, LPDWORD max_sub_key_length, LPDWORD max_class_length,
                        LPDWORD values, LPDWORD max_value_name_length, LPDWORD max_value_length,
                        LPDWORD security_descriptor_size, PFILETIME last_write_time) {
  if (!Open()) return false;
  return RegQueryInfoKeyW(handle_, nullptr, nullptr, nullptr, sub_keys, max_sub_key_length, max_class_length,
                          values, max_value_name_length, max_value_length, security_descriptor_size,
                          last_write_time) == ERROR_SUCCESS;
}

// Passing no data buffer makes the query report the type and the size in bytes without copying the
// data.
bool RegKey::GetValueInfo(std::u16string_view name, DWORD& type, DWORD& size) {
  if (!Open()) return false;
  size = 0;
  return RegQueryValueExW(handle_, Name(name).c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
}

bool RegKey::GetKeyLastWriteTime(PFILETIME last_write_time) {
  return GetKeyInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, last_write_time);
}

bool RegKey::ValueExists(std::u16string_view name) {
  DWORD type = 0;
  DWORD size = 0;
  return GetValueInfo(name, type, size);
}

DWORD RegKey::GetValueSize(std::u16string_view name) {
  DWORD type = 0;
  DWORD size = 0;
  // Zero is a valid size for an empty value, so failure needs a number of its own.
  return GetValueInfo(name, type, size) ? size : 0xFFFFFFFFu;
}

DWORD RegKey::GetValueType(std::u16string_view name) {
  DWORD type = 0;
  DWORD size = 0;
  // Zero is the valid type REG_NONE, hence the all-ones result for failure.
  return GetValueInfo(name, type, size) ? type : 0xFFFFFFFFu;
}

LSTATUS RegKey::GetValue(std::u16string_view name, LPDWORD type, void* data, LPDWORD size) {
  // Any failure to open becomes ERROR_NOT_READY; later errors, such as ERROR_MORE_DATA for a short
  // buffer, pass through unchanged.
  if (!Open()) return ERROR_NOT_READY;
  return RegQueryValueExW(handle_, Name(name).c_str(), nullptr, type, static_cast<BYTE*>(data), size);
}

LSTATUS RegKey::GetValue(std::u16string_view name, DWORD& type, void* data, DWORD& size) {
  return GetValue(name, &type, data, &size);
}

bool RegKey::GetValue(std::u16string_view name, DWORD& value) {
  if (!Open()) return false;
  BYTE data[4];
  DWORD type = 0;
  DWORD size = sizeof data;
  if (RegQueryValueExW(handle_, Name(name).c_str(), nullptr, &type, data, &size) != ERROR_SUCCESS)
    return false;
  // A shorter REG_DWORD would leave part of data unset, so exactly four bytes are required. The
  // caller's value changes only after this test.
  if (type != REG_DWORD || size != sizeof data) return false;
  // Joins the bytes lowest first: 78 56 34 12 becomes 0x12345678.
  value = static_cast<DWORD>(data[0]) | (static_cast<DWORD>(data[1]) << 8) |
          (static_cast<DWORD>(data[2]) << 16) | (static_cast<DWORD>(data[3]) << 24);
  return true;
}

bool RegKey::GetValue(std::u16string_view name, std::u16string& value) {
  DWORD type = 0;
  DWORD size = 0;
  if (!GetValueInfo(name, type, size) || !IsStringType(type)) return false;
  // Fewer than two bytes hold no whole character, so the result is an empty string, not a failure.
  if (size <= 1) {
    value.clear();
    return true;
  }
  // Read into a buffer of the data's exact size (an odd last byte is then dropped), never into the
  // string's own smaller storage.
  std::vector<BYTE> data(size);
  DWORD read = size;
  // The value may have changed since its size was asked for: growth fails the call with
  // ERROR_MORE_DATA, and the type is tested again.
  if (RegQueryValueExW(handle_, Name(name).c_str(), nullptr, &type, data.data(), &read) != ERROR_SUCCESS ||
      !IsStringType(type)) {
    return false;
  }
  value.assign(read / 2, u'\0');
  std::memcpy(value.data(), data.data(), (read / 2) * sizeof(WCHAR));
  // Stored "AB" with its NUL is 6 bytes, thus 3 characters, trimmed to 2. A REG_MULTI_SZ keeps its
  // NULs because they separate and end its strings.
  if (type != REG_MULTI_SZ) {
    while (!value.empty() && value.back() == u'\0')
      value.pop_back();
  }
  return true;
}

// capacity counts characters, not bytes. One place is reserved beyond the stored data, even when
// that data already ends in NUL: "AB" stored as 6 bytes needs a capacity of 4.
bool RegKey::GetValue(std::u16string_view name, WCHAR* buffer, DWORD capacity) {
  DWORD type = 0;
  DWORD size = 0;
  if (buffer == nullptr || capacity == 0) return false;
  if (!GetValueInfo(name, type, size) || !IsStringType(type)) return false;
  if (size <= 1) {
    buffer[0] = u'\0';
    return true;
  }
  // Room for the data (an odd size rounded up to whole characters) and the terminating NUL.
  DWORD characters = (size + 1) / 2;
  if (characters >= capacity) return false;
  DWORD read = (capacity - 1) * sizeof(WCHAR);  // the read itself never reaches the NUL's place
  if (RegQueryValueExW(handle_, Name(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &read) !=
          ERROR_SUCCESS ||
      !IsStringType(type)) {
    return false;
  }
  // After 5 bytes, byte 5 is cleared to complete the third character, and the NUL goes to
  // buffer[3].
  if (read % 2 != 0) reinterpret_cast<BYTE*>(buffer)[read] = 0;  // the odd byte's character ends there
  buffer[(read + 1) / 2] = u'\0';
  return true;
}

// size is the buffer's room on entry and the data's length afterwards. The type is tested after
// the read, so the buffer may have been filled even when the result is false.
bool RegKey::GetValue(std::u16string_view name, BYTE* buffer, DWORD& size) {
  if (!Open()) return false;
  DWORD type = 0;
  return RegQueryValueExW(handle_, Name(name).c_str(), nullptr, &type, buffer, &size) == ERROR_SUCCESS &&
         type == REG_BINARY;
}

// Packs the data of every value into the caller's buffer, in enumeration order, each right behind
// the previous one: records of one length land at index × record size. The work is bounded both by
// the value count and by the space that RegQueryInfoKey reported, so a value added or grown between
// the two calls can't run past the buffer (it ends the packing or fails the call instead).
LSTATUS RegKey::GetAllValues(BYTE* buffer, DWORD& buffer_size, DWORD& record_size, DWORD& value_count) {
  // Each way out after this point closes the handle, including one that was open before the call.
  if (!Open()) return ERROR_INVALID_FUNCTION;
  DWORD count = 0;
  DWORD max_name = 0;
  DWORD max_data = 0;
  LSTATUS status = RegQueryInfoKeyW(handle_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                                    &max_name, &max_data, nullptr, nullptr);
  if (status != ERROR_SUCCESS) {
    Close();
    return status;
  }
  // Multiplied in 64 bits so that a product beyond a DWORD is noticed instead of wrapping to a
  // small size.
  std::uint64_t total64 = std::uint64_t{count} * max_data;
  if (total64 > 0xFFFFFFFFu) {
    Close();
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  DWORD total = static_cast<DWORD>(total64);
  record_size = max_data;
  value_count = count;
  // First half of a two-call use: a null or short buffer gets the size needed, so three values of
  // at most 624 bytes report 1872. A null buffer gives ERROR_MORE_DATA even for a key without
  // values, with size 0.
  if (buffer == nullptr || buffer_size < total) {
    buffer_size = total;
    Close();
    return ERROR_MORE_DATA;
  }
  std::vector<BYTE> work;
  std::vector<WCHAR> name;
  std::vector<BYTE> data;
  try {
    // Zero-filled, and copied out only at the end, so a failed enumeration leaves the caller's
    // buffer unchanged.
    work.resize(total);
    // The reported maximum name length excludes the terminating NUL.
    name.resize(std::size_t{max_name} + 1);
    data.resize(max_data);
  } catch (const std::bad_alloc&) {
    Close();
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  std::size_t offset = 0;
  for (DWORD index = 0; index < count; ++index) {
    // Both lengths are overwritten by each call with the actual sizes, so they must be reset to
    // the full room every time.
    DWORD name_length = static_cast<DWORD>(name.size());
    DWORD data_length = max_data;
    status = RegEnumValueW(handle_, index, name.data(), &name_length, nullptr, nullptr,
                           data.empty() ? nullptr : data.data(), &data_length);
    if (status != ERROR_SUCCESS) {
      Close();
      return status;
    }
    if (data_length > total - offset) break;  // cannot happen with the bounds above; kept as the guard
    if (data_length != 0) std::memcpy(work.data() + offset, data.data(), data_length);
    // Advances by the actual length: sizes 10, 4 and 10 start at 0, 10 and 14, and the last 6 of
    // the 30 bytes stay zero.
    offset += data_length;
    if (data_length > record_size) record_size = data_length;
  }
  if (total != 0) std::memcpy(buffer, work.data(), total);
  Close();
  return ERROR_SUCCESS;
}

// Creates the key if it is absent. access_ must include the right to set values, since Create
// requests the handle with it.
LSTATUS RegKey::SetValue(std::u16string_view name, DWORD type, const void* data, DWORD size) {
  if (!Create(create_options_)) return ERROR_NOT_READY;
  return RegSetValueExW(handle_, Name(name).c_str(), 0, type, static_cast<const BYTE*>(data), size);
}

bool RegKey::SetValue(std::u16string_view name, DWORD value) {
  BYTE data[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                  static_cast<BYTE>(value >> 24)};
  return SetValue(name, REG_DWORD, data, sizeof data) == ERROR_SUCCESS;
}

bool RegKey::SetValue(std::u16string_view name, std::u16string_view value, DWORD type) {
  std::u16string text(value);  // with its terminating NUL
  // The size counts bytes including the NUL: "AB" gives 6. For REG_MULTI_SZ the caller supplies
  // the NUL after each string, and this one closes the list.
  return SetValue(name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR))) ==
         ERROR_SUCCESS;
}

bool RegKey::SetValue(std::u16string_view name, const BYTE* data, DWORD size) {
  return SetValue(name, REG_BINARY, data, size) == ERROR_SUCCESS;
}

bool RegKey::DeleteValue(std::u16string_view name) {
  // Goes through Create as writes do, so an absent key comes into being and the deletion then
  // returns false.
  if (!Create(create_options_)) return false;
  return RegDeleteValueW(handle_, Name(name).c_str()) == ERROR_SUCCESS;
}

bool RegKey::DeleteTree(std::u16string_view path) {
  return DeleteTree(HKEY_LOCAL_MACHINE, path);
}

bool RegKey::DeleteTree(HKEY root, std::u16string_view path) {
  std::u16string sub_key;
  // A prefix in the path overrides the root passed in; the argument counts only for a path without
  // one.
  ParseKeyName(path, root, sub_key);
  // An empty sub-key would empty the whole root: refused.
  if (sub_key.empty()) return false;
  return RegDeleteTreeW(root, sub_key.c_str()) == ERROR_SUCCESS;
}

RegKeyEnum::RegKeyEnum(HKEY root, std::u16string_view path, REGSAM access) : key_(root, path, access) {}

RegKeyEnum::~RegKeyEnum() {
  key_.Close();
}

bool RegKeyEnum::GetNext(std::u16string& name) {
  name.clear();
  // Advances even when the call fails, so a retry asks for the next sub-key. Deleting sub-keys
  // during the walk moves later ones down and makes it skip some.
  DWORD index = index_++;
  if (!key_.Open()) return false;
  WCHAR buffer[MAX_PATH];
  DWORD length = MAX_PATH;
  FILETIME last_write{};
  if (RegEnumKeyExW(static_cast<HKEY>(key_), index, buffer, &length, nullptr, nullptr, nullptr,
                    &last_write) != ERROR_SUCCESS) {
    return false;
  }
  last_write_ = last_write;
  // On return length excludes the NUL.
  name.assign(buffer, length);
  return true;
}

bool RegKeyEnum::GetNext(RegKey& key) {
  std::u16string name;
  return GetNext(name, key);
}

bool RegKeyEnum::GetNext(std::u16string& name, RegKey& key) {
  key.Close();
  if (!GetNext(name)) return false;
  // The result is not passed on: true means a sub-key was found, while key may still be closed,
  // for instance when access is denied. Its root and path are set even then.
  key.Open(key_.GetRoot(), key_.GetPath() + u"\\" + name, key_.GetAccess());
  return true;
}
