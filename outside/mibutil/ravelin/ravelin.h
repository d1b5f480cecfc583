// The server agent's MIB-store utility library: the storage agents' utility code less the debug
// report, with the server agent's key map. Opens MIB-store keys by key index, reads a key's values in
// one piece, allocates SNMP memory and writes event-log reports from the source "Server Agents".
#pragma once

#include "platform/base/types.h"
#include "platform/registry/registry.h"

extern "C" {

// As the storage agents' library: the key that `key_index` names below the MIB store root, opened
// for reading (ERROR_FILE_NOT_FOUND for an index the server key map leaves empty).
LONG openKey(DWORD key_index, HKEY* key);
LONG get_reginfo(LPCWSTR machine, DWORD key_index, LPCWSTR sub_key, LPCWSTR base_key, BYTE* buffer,
                 DWORD* length, DWORD* longest, DWORD* count);
LPVOID KpzSnmpAlloc(UINT size);
LPVOID KpzSnmpRealloc(LPVOID block, UINT size);
void KpzSnmpFree(LPVOID block);
// An event-log report from "Server Agents": the event id's top two bits give the type, the text is
// the one string when given, the code 4 bytes of data.
void KpzMgmtReportError(DWORD event_id, LPCWSTR text, DWORD code);

}  // extern "C"

inline constexpr WCHAR kRavelinEventSource[] = u"Server Agents";
