// The four entry points of an SNMP extension agent library, as the SNMP service calls them.
//
// Order: Init once, then InitEx until it returns FALSE, then Query per request and Trap while the trap
// event is set. The region identifiers that Init and InitEx hand out are allocated with
// SnmpUtilMemAlloc (SnmpUtilOidFree releases them); so are the enterprise and varbinds of a trap.
#pragma once

#include "platform/base/types.h"
#include "platform/snmpapi/snmpapi.h"

using PFNSNMPEXTENSIONINIT = BOOL (*)(DWORD uptime_reference, HANDLE* trap_event,
                                      AsnObjectIdentifier* first_region);
using PFNSNMPEXTENSIONINITEX = BOOL (*)(AsnObjectIdentifier* next_region);
// Always TRUE; the outcome is in the error status (0, 2 noSuchName, 5 genErr) and the 1-based index.
using PFNSNMPEXTENSIONQUERY = BOOL (*)(BYTE request_type, SnmpVarBindList* varbinds,
                                       AsnInteger32* error_status, AsnInteger32* error_index);
using PFNSNMPEXTENSIONTRAP = BOOL (*)(AsnObjectIdentifier* enterprise, AsnInteger32* generic_trap,
                                      AsnInteger32* specific_trap, AsnTimeticks* time_stamp,
                                      SnmpVarBindList* varbinds);

#define SNMP_EXTENSION_EXPORT extern "C" __attribute__((visibility("default")))
