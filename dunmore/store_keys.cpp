/*
 * Opens MIB-store keys and writes numbered binary values into them. A component key is reached in
 * two steps, the store and then the key below it, and each failure is reported before its error is
 * returned.
 */
#include "dunmore/store_keys.h"

#include <cstdio>

#include "common/mib_store.h"
#include "dunmore/host_event.h"

namespace dunmore {

DWORD OpenStore(REGSAM access, OpenKey& store) {
  store.Close();
  const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMibStoreKey, 0, access, store.Out());
  if (status != ERROR_SUCCESS)
    ReportHostEvent(kEventMibStoreOpenFailed, "The MIB store key could not be opened",
                    static_cast<DWORD>(status));
  return static_cast<DWORD>(status);
}

DWORD OpenStoreKey(const WCHAR* sub_key, REGSAM access, OpenKey& key) {
  // Needed only to reach the sub key: it closes on return, while the caller's handle stays open.
  OpenKey store;
  if (DWORD error = OpenStore(access, store); error != 0) return error;
  key.Close();
  const LSTATUS status = RegOpenKeyExW(store.Get(), sub_key, 0, access, key.Out());
  if (status != ERROR_SUCCESS) {
    ReportHostEvent(kEventComponentOpenFailed, "A MIB-store key could not be opened",
                    static_cast<DWORD>(status));
    return static_cast<DWORD>(status);
  }
  return 0;
}

DWORD WriteBinary(HKEY key, const std::string& name, const BYTE* data, std::size_t size) {
  return static_cast<DWORD>(RegSetValueExA(key, name.c_str(), 0, REG_BINARY, data, static_cast<DWORD>(size)));
}

std::string NumberedName(const char* prefix, DWORD number) {
  char name[64];
  // 10 gives "00A" and 1499 gives "5DB" after the prefix; a name beyond 63 characters would be
  // cut.
  std::snprintf(name, sizeof name, "%s%03X", prefix, static_cast<unsigned>(number));
  return name;
}

}  // namespace dunmore
