// The server agent's key map for the utility code: its key names, reports from "Server Agents".
#include "outside/mibutil/ravelin/server_keys.h"
#include "outside/mibutil/quenby/key_map.h"
#include "outside/mibutil/ravelin/ravelin.h"

std::string_view MibUtilKeyName(DWORD key_index) {
  for (const ServerKeyName& entry : kServerKeyNames) {
    if (entry.key_index == key_index) return entry.name;
  }
  return {};
}

const WCHAR kMibUtilEventSource[] = u"Server Agents";
