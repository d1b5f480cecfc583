// The storage agents' key map: the shared list of key names, reports from "Storage Agents".
#include "outside/mibutil/quenby/key_map.h"

#include "common/mib_store_keys.h"
#include "outside/mibutil/quenby/quenby.h"

std::string_view MibUtilKeyName(DWORD key_index) {
  return key_index < kMibKeyCount ? kMibKeyNames[key_index] : std::string_view{};
}

const WCHAR kMibUtilEventSource[] = u"Storage Agents";
