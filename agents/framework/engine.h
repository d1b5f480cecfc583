// The engine's data export "Function_Table": the 8-byte slots of the functions through which an agent
// drives its SNMP engine (the `pelham` layout; `corrow` has the same).
#pragma once

#include <cstddef>

#include "agents/framework/mib_tables.h"

// Called once per served group at start-up; the result is not looked at.
using EngineInitGroup = UINT (*)(void* work_area3, UINT one, MibGroupRecord* group, void* work_area1,
                                 void* work_area2);
// Answers one varbind of a request within one group: the SNMP error status of the varbind.
using EngineProcessVarBind = UINT (*)(SnmpVarBind* varbind, UINT request_type, MibGroupRecord* group,
                                      AsnObjectIdentifier* group_oid, UINT one, void* work_area2,
                                      void* work_area1, void* work_area3, UINT sets_enabled,
                                      MibTableDescriptor** current_descriptor,
                                      MibTableDescriptor* descriptors, UINT timeout_seconds);
// Loads the SET-command library a record names and fills its entry; 0 once loaded.
using EngineLoadSetLibrary = UINT (*)(MibSetLibrary* library);
// Stores a copy of `length` bytes in `target` (freed later by the loader with SnmpUtilMemFree); 0 done.
using EngineStoreOctetString = UINT (*)(const BYTE* source, AsnOctetString* target, UINT length);
// Puts a copy of the string into the varbind as an OCTET STRING value; 0 done.
using EngineReturnOctetString = UINT (*)(SnmpVarBind* varbind, AsnOctetString value);

struct EngineFunctionTable {
  EngineInitGroup InitGroup;
  EngineProcessVarBind ProcessVarBind;
  EngineLoadSetLibrary LoadSetLibrary;
  EngineStoreOctetString StoreOctetString;
  EngineReturnOctetString ReturnOctetString;
};
static_assert(sizeof(EngineFunctionTable) == 40);
static_assert(offsetof(EngineFunctionTable, ProcessVarBind) == 8 &&
              offsetof(EngineFunctionTable, LoadSetLibrary) == 16 &&
              offsetof(EngineFunctionTable, StoreOctetString) == 24 &&
              offsetof(EngineFunctionTable, ReturnOctetString) == 32);

// The name of the data export.
inline constexpr char kEngineFunctionTableExport[] = "Function_Table";
// The entry every SET-command library exports.
inline constexpr char kSetLibraryEntryExport[] = "SnmpSetCommand";
