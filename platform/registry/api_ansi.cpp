// The ANSI forms of the registry calls: names and string data in the host's ANSI code page, over
// the wide calls.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "platform/registry/value_buffer.h"

namespace {

// Only these types are converted between code pages; data of other types, such as REG_DWORD,
// passes byte for byte.
bool IsStringType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// A name argument: null stays null.
struct WideArg {
  explicit WideArg(LPCSTR text) {
    if (text != nullptr) value = winhost::AnsiToWide(text);
  }
  // The pointer is valid only while this object lives. A temporary inside a call's argument list
  // lasts until that call returns, so the one-line wrappers can use it directly.
  LPCWSTR get() const { return value ? value->c_str() : nullptr; }
  std::optional<std::u16string> value;
};

// Wide string data (UTF-16LE bytes) as ANSI bytes; an odd trailing byte is dropped.
std::string AnsiData(const std::vector<BYTE>& wide) {
  std::u16string units(wide.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    // The low byte comes first: 0xAC, 0x20 gives 0x20AC.
    units[i] = static_cast<char16_t>(wide[2 * i] | (wide[2 * i + 1] << 8));
  }
  return winhost::WideToAnsi(units);
}

// Measured after the conversion, because a character can take more than one ANSI byte. *length
// counts the NUL on input but not on output.
LSTATUS CopyNameOut(const std::u16string& name, LPSTR buffer, LPDWORD length) {
  std::string ansi = winhost::WideToAnsi(name);
  if (ansi.size() + 1 > *length) return ERROR_MORE_DATA;
  std::memcpy(buffer, ansi.c_str(), ansi.size() + 1);
  *length = static_cast<DWORD>(ansi.size());
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM desired, PHKEY result) {
  return RegOpenKeyExW(key, WideArg(sub_key).get(), options, desired, result);
}

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD reserved, LPSTR class_name, DWORD options,
                        REGSAM desired, LPSECURITY_ATTRIBUTES attributes, PHKEY result, LPDWORD disposition) {
  // The class is passed as null, since the wide call makes no use of it.
  return RegCreateKeyExW(key, WideArg(sub_key).get(), reserved, nullptr, options, desired, attributes, result,
                         disposition);
}

// Reads and converts the whole value even when the caller asks only for its size, because the ANSI
// size is known only afterwards: "ab" with its NUL is 6 wide bytes but 3 ANSI bytes in a
// single-byte code page.
LSTATUS RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD data_size) {
  if (reserved != nullptr || (data != nullptr && data_size == nullptr)) return ERROR_INVALID_PARAMETER;
  WideArg name(value_name);
  DWORD value_type = 0;
  DWORD size = 0;
  LSTATUS status = RegQueryValueExW(key, name.get(), nullptr, &value_type, nullptr, &size);
  if (status != ERROR_SUCCESS) return status;
  std::vector<BYTE> bytes(size);
  // The value may grow between the two calls: read until the buffer holds it.
  while ((status = RegQueryValueExW(key, name.get(), nullptr, &value_type,
                                    bytes.empty() ? nullptr : bytes.data(), &size)) == ERROR_SUCCESS &&
         size > bytes.size()) {
    // Reached when the value was empty at first: without a buffer the call succeeds and reports
    // only the new size.
    bytes.resize(size);
  }
  // Here the buffer was too small and `size` holds what is needed; the value may grow again before
  // the next try.
  while (status == ERROR_MORE_DATA) {
    bytes.resize(size);
    status = RegQueryValueExW(key, name.get(), nullptr, &value_type, bytes.data(), &size);
  }
  if (status != ERROR_SUCCESS) return status;
  // The value may also have shrunk, so the surplus bytes are cut off before conversion.
  bytes.resize(size);
  if (type != nullptr) *type = value_type;
  if (!IsStringType(value_type))
    return winhost::registry::CopyData(std::string(bytes.begin(), bytes.end()), data, data_size);
  return winhost::registry::CopyData(AnsiData(bytes), data, data_size);
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR value_name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD data_size) {
  if (data == nullptr && data_size != 0) return ERROR_NOACCESS;
  WideArg name(value_name);
  // Data without text goes through unchanged, so null data with size 0 stays null.
  if (!IsStringType(type) || data_size == 0) {
    return RegSetValueExW(key, name.get(), reserved, type, data, data_size);
  }
  // The view has an explicit length, so the NULs inside REG_MULTI_SZ data and at its end are
  // converted too.
  std::u16string wide = winhost::AnsiToWide(std::string_view(reinterpret_cast<const char*>(data), data_size));
  std::vector<BYTE> bytes(wide.size() * 2);
  for (std::size_t i = 0; i < wide.size(); ++i) {
    // Low byte first, the reverse of AnsiData: 0x20AC becomes 0xAC, 0x20.
    bytes[2 * i] = static_cast<BYTE>(wide[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<BYTE>(wide[i] >> 8);
  }
  return RegSetValueExW(key, name.get(), reserved, type, bytes.data(), static_cast<DWORD>(bytes.size()));
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR value_name) {
  return RegDeleteValueW(key, WideArg(value_name).get());
}

LSTATUS RegDeleteKeyA(HKEY key, LPCSTR sub_key) {
  return RegDeleteKeyW(key, WideArg(sub_key).get());
}

LSTATUS RegDeleteTreeA(HKEY key, LPCSTR sub_key) {
  return RegDeleteTreeW(key, WideArg(sub_key).get());
}

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_length, LPDWORD reserved,
                      LPSTR class_name, LPDWORD class_length, PFILETIME last_write_time) {
  if (reserved != nullptr || name == nullptr || name_length == nullptr) return ERROR_INVALID_PARAMETER;
  // Holds a name of up to 255 units and its NUL.
  WCHAR wide[256];
  DWORD wide_length = 256;
  LSTATUS status = RegEnumKeyExW(key, index, wide, &wide_length, nullptr, nullptr, nullptr, last_write_time);
  if (status != ERROR_SUCCESS) return status;
  // The wide call was given no class buffer, so the empty class is written here.
  if (class_length != nullptr) {
    if (class_name != nullptr && *class_length > 0) class_name[0] = 0;
    *class_length = 0;
  }
  return CopyNameOut(std::u16string(wide, wide_length), name, name_length);
}

// Fetches name and data in wide form, repeating until the data fits, and only then converts both
// for the caller.
LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR value_name, LPDWORD value_name_length, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD data_size) {
  if (reserved != nullptr || value_name == nullptr || value_name_length == nullptr)
    return ERROR_INVALID_PARAMETER;
  if (data != nullptr && data_size == nullptr) return ERROR_INVALID_PARAMETER;
  // Room for a name of 16383 units and its NUL.
  std::vector<WCHAR> wide(16384);
  std::vector<BYTE> bytes;
  DWORD value_type = 0;
  LSTATUS status;
  while (true) {
    // Both lengths are set again in each round, because the wide call overwrites them even when
    // the data does not fit.
    DWORD wide_length = static_cast<DWORD>(wide.size());
    DWORD size = static_cast<DWORD>(bytes.size());
    status = RegEnumValueW(key, index, wide.data(), &wide_length, nullptr, &value_type,
                           bytes.empty() ? nullptr : bytes.data(), &size);
    // ERROR_MORE_DATA with an unchanged `size` comes from the name, not the data; it falls through
    // to the return below instead of looping forever.
    if ((status == ERROR_MORE_DATA || status == ERROR_SUCCESS) && size > bytes.size()) {
      bytes.resize(size);  // a size probe, or the value grew: read again into a buffer that fits
      continue;
    }
    if (status != ERROR_SUCCESS) return status;
    bytes.resize(size);
    wide.resize(wide_length);
    break;
  }
  // A name that does not fit ends the call before type or data are written.
  if (LSTATUS s = CopyNameOut(std::u16string(wide.begin(), wide.end()), value_name, value_name_length);
      s != ERROR_SUCCESS) {
    return s;
  }
  if (type != nullptr) *type = value_type;
  if (!IsStringType(value_type))
    return winhost::registry::CopyData(std::string(bytes.begin(), bytes.end()), data, data_size);
  return winhost::registry::CopyData(AnsiData(bytes), data, data_size);
}
