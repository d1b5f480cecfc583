// The MIB-store utility library of the storage agents: opens MIB-store keys by key index, reads a
// key's values in one piece, allocates SNMP memory and writes event-log reports.
#pragma once

#include "platform/base/types.h"
#include "platform/registry/registry.h"

extern "C" {

// The key that `key_index` names below the MIB store root (index 0: the root itself), opened for
// reading. ERROR_FILE_NOT_FOUND for an index with no key name or beyond the list, or the registry's
// error; the caller closes the key.
LONG openKey(DWORD key_index, HKEY* key);

// Every value of one key, back to back in enumeration order. The key is `sub_key` when given, else
// the one `key_index` names, below `base_key` (null: the MIB store root) of HKEY_LOCAL_MACHINE of
// `machine` (null: this host). `*longest` and `*count` receive the longest value's length and the
// number of values. Without a buffer, or when `*length` is below count x longest, the result is
// ERROR_MORE_DATA with `*length` set to that product; otherwise 0 with `*length` set to the bytes
// written (what is left of count x longest is zero-filled). A key that cannot be opened or read gives
// the registry's error.
LONG get_reginfo(LPCWSTR machine, DWORD key_index, LPCWSTR sub_key, LPCWSTR base_key, BYTE* buffer,
                 DWORD* length, DWORD* longest, DWORD* count);

// Memory for trap varbinds: the SNMP utility functions release these blocks.
LPVOID KpzSnmpAlloc(UINT size);
LPVOID KpzSnmpRealloc(LPVOID block, UINT size);
void KpzSnmpFree(LPVOID block);

// An event-log report from the source "Storage Agents": the event id (its top two bits give the
// type: error, warning, information), the text as the one string when given, the code as 4 bytes of
// data. The debug form writes the same with category kQuenbyDebugCategory.
void KpzMgmtReportError(DWORD event_id, LPCWSTR text, DWORD code);
void KpzMgmtReportErrorDebug(DWORD event_id, LPCWSTR text, DWORD code);

}  // extern "C"

inline constexpr WORD kQuenbyReportCategory = 0;
inline constexpr WORD kQuenbyDebugCategory = 1;
inline constexpr WCHAR kQuenbyEventSource[] = u"Storage Agents";
