// The MIB-store utility library over the registry, SNMP and event-log stand-ins.
#include "outside/mibutil/quenby/quenby.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/mib_store.h"
#include "outside/mibutil/quenby/key_map.h"
#include "platform/base/errors.h"
#include "platform/base/text.h"
#include "platform/eventlog/eventlog.h"
#include "platform/snmpapi/snmpapi.h"

namespace {

// The sub-key path that a key index names below the root; false when it names none. Index 0 is the
// root itself (an empty path).
bool KeyPathOf(DWORD key_index, std::u16string* path) {
  // Index 0 is settled before the lookup because an empty name from MibUtilKeyName means that no
  // key exists, whereas here the empty path is a valid answer.
  if (key_index == 0) {
    path->clear();
    return true;
  }
  const std::string_view name = MibUtilKeyName(key_index);
  if (name.empty()) return false;
  *path = winhost::AnsiToWide(name);
  return true;
}

// Closes a key on every way out.
class KeyCloser {
 public:
  explicit KeyCloser(HKEY key) : key_(key) {}
  ~KeyCloser() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  // Copying is barred because two owners of one handle would close it twice.
  KeyCloser(const KeyCloser&) = delete;
  KeyCloser& operator=(const KeyCloser&) = delete;

 private:
  HKEY key_;
};

// Gives up silently when the source cannot be registered, so callers learn nothing of a lost
// report. The code travels as its four raw bytes, and a null text gives a report with no strings
// rather than an empty one.
void Report(DWORD event_id, LPCWSTR text, DWORD code, WORD category) {
  HANDLE source = RegisterEventSourceW(nullptr, kMibUtilEventSource);
  if (source == nullptr) return;
  LPCWSTR strings[] = {text};
  ReportEventW(source, winhost::eventlog::TypeOfEventId(event_id), category, event_id, nullptr,
               text != nullptr ? 1 : 0, sizeof(code), text != nullptr ? strings : nullptr, &code);
  DeregisterEventSource(source);
}

}  // namespace

extern "C" {

LONG openKey(DWORD key_index, HKEY* key) {
  if (key == nullptr) return ERROR_INVALID_PARAMETER;
  *key = nullptr;
  std::u16string path;
  if (!KeyPathOf(key_index, &path)) return ERROR_FILE_NOT_FOUND;
  std::u16string full(kMibStoreKey);
  // The separator is added for a non-empty path only, so index 0 opens the root without a trailing
  // backslash.
  if (!path.empty()) full += u"\\" + path;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, full.c_str(), 0, KEY_READ, key);
}

LONG get_reginfo(LPCWSTR machine, DWORD key_index, LPCWSTR sub_key, LPCWSTR base_key, BYTE* buffer,
                 DWORD* length, DWORD* longest, DWORD* count) {
  // The three counters are required even for a size query; the buffer alone may be null.
  if (length == nullptr || longest == nullptr || count == nullptr) return ERROR_INVALID_PARAMETER;
  HKEY machine_root = nullptr;
  if (LONG status = RegConnectRegistryW(machine, HKEY_LOCAL_MACHINE, &machine_root); status != ERROR_SUCCESS)
    return status;
  // Each handle gets its closer as soon as it is open, so every later return releases what has
  // been opened so far, in reverse order.
  KeyCloser close_root(machine_root);
  HKEY base = nullptr;
  if (LONG status =
          RegOpenKeyExW(machine_root, base_key != nullptr ? base_key : kMibStoreKey, 0, KEY_READ, &base);
      status != ERROR_SUCCESS)
    return status;
  KeyCloser close_base(base);
  std::u16string path;
  // A given sub_key wins, and key_index is then not looked at, not even to check its range.
  if (sub_key != nullptr) {
    path = sub_key;
  } else if (!KeyPathOf(key_index, &path)) {
    return ERROR_FILE_NOT_FOUND;
  }
  HKEY key = nullptr;
  if (LONG status = RegOpenKeyExW(base, path.c_str(), 0, KEY_READ, &key); status != ERROR_SUCCESS)
    return status;
  KeyCloser close_key(key);

  DWORD values = 0;
  DWORD max_name = 0;
  DWORD max_data = 0;
  if (LONG status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                     &max_name, &max_data, nullptr, nullptr);
      status != ERROR_SUCCESS)
    return status;
  *longest = max_data;
  *count = values;
  // The product is formed in 64 bits because it can pass 32: 65536 values of up to 65536 bytes
  // would wrap to 0 and let any buffer through.
  const std::uint64_t needed = std::uint64_t{values} * max_data;
  if (needed > 0xFFFFFFFFu) return ERROR_NOT_ENOUGH_MEMORY;
  // By now longest and count are already set, so a size query gets them too. For a key without
  // values needed is 0: a null buffer still yields ERROR_MORE_DATA, while any other buffer goes on
  // to success.
  if (buffer == nullptr || *length < needed) {
    *length = static_cast<DWORD>(needed);
    return ERROR_MORE_DATA;
  }

  // The values are read whole first, so that a failure copies nothing.
  std::vector<BYTE> work;
  // The queried name length leaves out the terminator, hence one more character.
  std::vector<WCHAR> name(max_name + 1u);
  std::vector<BYTE> data(max_data);
  DWORD read = 0;
  for (DWORD index = 0; index < values; ++index) {
    // Both lengths are in/out and hold the previous value's sizes after a call, so they are set
    // again for each index.
    DWORD name_length = static_cast<DWORD>(name.size());
    DWORD data_size = static_cast<DWORD>(data.size());
    LONG status =
        RegEnumValueW(key, index, name.data(), &name_length, nullptr, nullptr, data.data(), &data_size);
    if (status == ERROR_MORE_DATA) {
      // The value grew since the key was queried: read it again into room of its new size.
      data.resize(data_size);
      // The same status also reports a name that no longer fits, so the name buffer grows too.
      // There is one retry; if that fails as well, its status is returned.
      name.resize(name.size() + 256u);
      name_length = static_cast<DWORD>(name.size());
      status =
          RegEnumValueW(key, index, name.data(), &name_length, nullptr, nullptr, data.data(), &data_size);
    }
    // Values deleted since the query end the enumeration early, which is why count is finally set
    // from read and not from values.
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) return status;
    // Only the bytes of this value are taken, since data is as large as the longest one. The type
    // is not asked for, so values of every type are appended.
    work.insert(work.end(), data.begin(), data.begin() + data_size);
    if (data_size > *longest) *longest = data_size;
    ++read;
  }
  // Values that grew during the loop can push the total past the buffer although the earlier check
  // passed. Length then receives the real total, and the buffer is still untouched.
  if (work.size() > *length) {
    *length = static_cast<DWORD>(work.size());
    return ERROR_MORE_DATA;
  }
  if (!work.empty()) std::memcpy(buffer, work.data(), work.size());
  // Clears up to needed, not up to the caller's full length; the earlier check ensured that needed
  // fits. Values of 4, 2 and 3 bytes need 3 x 4 = 12, so 9 are copied and 3 cleared.
  if (work.size() < needed)
    std::memset(buffer + work.size(), 0, static_cast<std::size_t>(needed - work.size()));
  *length = static_cast<DWORD>(work.size());
  *count = read;
  return ERROR_SUCCESS;
}

LPVOID KpzSnmpAlloc(UINT size) {
  return SnmpUtilMemAlloc(size);
}
LPVOID KpzSnmpRealloc(LPVOID block, UINT size) {
  return SnmpUtilMemReAlloc(block, size);
}
void KpzSnmpFree(LPVOID block) {
  SnmpUtilMemFree(block);
}

void KpzMgmtReportError(DWORD event_id, LPCWSTR text, DWORD code) {
  Report(event_id, text, code, kQuenbyReportCategory);
}

#ifndef MIBUTIL_WITHOUT_DEBUG_REPORT
void KpzMgmtReportErrorDebug(DWORD event_id, LPCWSTR text, DWORD code) {
  Report(event_id, text, code, kQuenbyDebugCategory);
}
#endif

}  // extern "C"
