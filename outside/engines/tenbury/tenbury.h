// The NIC agent's SNMP engine "tenbury.dll": the storage engine's walk behind an export layer of its
// own. Its data export "Function_Table" has four slots; it reads the MIB store itself through a key
// map of its own (kTenburyKeyNames) with "get_reginfo" and "openKey".
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "agents/framework/mib_tables.h"
#include "platform/base/types.h"
#include "platform/registry/registry.h"

// Answers one varbind within one group: the storage engine's call with one argument more at the
// end, which must be null.
using TenburyProcessVarBind = UINT (*)(SnmpVarBind* varbind, UINT request_type, MibGroupRecord* group,
                                       AsnObjectIdentifier* group_oid, UINT one, void* work_area2,
                                       void* work_area1, void* work_area3, UINT sets_enabled,
                                       MibTableDescriptor** current_descriptor,
                                       MibTableDescriptor* descriptors, UINT timeout_seconds, void* reserved);
using TenburyInitGroup = UINT (*)(void* work_area3, UINT one, MibGroupRecord* group, void* work_area1,
                                  void* work_area2);
using TenburyStoreOctetString = UINT (*)(const BYTE* source, AsnOctetString* target, UINT length);
using TenburyReturnOctetString = UINT (*)(SnmpVarBind* varbind, AsnOctetString value);

struct TenburyFunctionTable {
  TenburyInitGroup InitGroup;
  TenburyProcessVarBind ProcessVarBind;
  TenburyStoreOctetString StoreOctetString;
  TenburyReturnOctetString ReturnOctetString;
};
static_assert(sizeof(TenburyFunctionTable) == 32);
static_assert(offsetof(TenburyFunctionTable, ProcessVarBind) == 8 &&
              offsetof(TenburyFunctionTable, StoreOctetString) == 16 &&
              offsetof(TenburyFunctionTable, ReturnOctetString) == 24);

// get_reginfo(key index, buffer or null, in/out length, in/out record size, out count).
// The values of the indexed key back to back, in enumeration order. `*record_size` on entry: 0 takes
// every value; a size takes only the REG_BINARY values of exactly that many bytes. On return it holds
// the number of values left out. `*count` receives the number of values taken. Without a buffer, or
// with `*length` too small: ERROR_MORE_DATA (234) and `*length` set to the bytes needed. Otherwise 0
// and `*length` set to the bytes written. A key that cannot be opened gives the registry's error.
using TenburyGetRegInfo = LONG (*)(DWORD key_index, BYTE* buffer, DWORD* length, DWORD* record_size,
                                   DWORD* count);
// openKey(key index, out key): the indexed MIB-store key opened for reading; 0 on success.
using TenburyOpenKey = LONG (*)(DWORD key_index, HKEY* key);

inline constexpr char kTenburyFunctionTableExport[] = "Function_Table";
inline constexpr char kTenburyGetRegInfoExport[] = "get_reginfo";
inline constexpr char kTenburyOpenKeyExport[] = "openKey";

// The engine's key map: index N names this sub-key of the MIB store root (empty: the root itself for
// index 0, no key for the others).
inline constexpr std::size_t kTenburyKeyCount = 10;
inline constexpr std::array<std::string_view, kTenburyKeyCount> kTenburyKeyNames = {
    "",                                    // 0: the root, holding "Status"
    "KPZNIC\\Interface",                   // 1: the NIC group's values
    "KPZNIC\\Interface\\LogInterfaceMap",  // 2
    "KPZNIC\\Interface\\PhysInterface",    // 3
    "",                                    // 4
    "",                                    // 5
    "",                                    // 6
    "",                                    // 7
    "",                                    // 8
    "KPZNIC\\Interface\\VlanInterface",    // 9
};
