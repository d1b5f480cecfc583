// The SNMP utility functions that extension agents, their engines and the SNMP service use: the
// records of variable bindings with their 4-byte packing, one allocator for every block that passes
// between them, and the copy, compare and free helpers for object identifiers and variable bindings.
//
// Every block that one side allocates and the other frees comes from SnmpUtilMemAlloc (zero-filled;
// a size of 0 gives a block that can be freed like any other). The platform is one library per
// process, so agents, engines and the service share this allocator.
#pragma once

#include <cstddef>

#include "platform/base/types.h"

// Result of the helpers that can fail.
using SNMPAPI = INT;
constexpr SNMPAPI SNMPAPI_NOERROR = TRUE;
constexpr SNMPAPI SNMPAPI_ERROR = FALSE;

// ASN.1 type tags of a value.
constexpr BYTE ASN_INTEGER = 0x02;
constexpr BYTE ASN_BITS = 0x03;
constexpr BYTE ASN_OCTETSTRING = 0x04;
constexpr BYTE ASN_NULL = 0x05;
constexpr BYTE ASN_OBJECTIDENTIFIER = 0x06;
constexpr BYTE ASN_INTEGER32 = ASN_INTEGER;
constexpr BYTE ASN_SEQUENCE = 0x30;
constexpr BYTE ASN_IPADDRESS = 0x40;
constexpr BYTE ASN_COUNTER32 = 0x41;
constexpr BYTE ASN_GAUGE32 = 0x42;
constexpr BYTE ASN_TIMETICKS = 0x43;
constexpr BYTE ASN_OPAQUE = 0x44;
constexpr BYTE ASN_COUNTER64 = 0x46;
constexpr BYTE ASN_UNSIGNED32 = 0x47;
constexpr BYTE SNMP_EXCEPTION_NOSUCHOBJECT = 0x80;
constexpr BYTE SNMP_EXCEPTION_NOSUCHINSTANCE = 0x81;
constexpr BYTE SNMP_EXCEPTION_ENDOFMIBVIEW = 0x82;

// Request types (PDU tags).
constexpr BYTE SNMP_PDU_GET = 0xA0;
constexpr BYTE SNMP_PDU_GETNEXT = 0xA1;
constexpr BYTE SNMP_PDU_RESPONSE = 0xA2;
constexpr BYTE SNMP_PDU_SET = 0xA3;
constexpr BYTE SNMP_PDU_V1TRAP = 0xA4;
constexpr BYTE SNMP_PDU_GETBULK = 0xA5;

// Error statuses.
constexpr INT SNMP_ERRORSTATUS_NOERROR = 0;
constexpr INT SNMP_ERRORSTATUS_TOOBIG = 1;
constexpr INT SNMP_ERRORSTATUS_NOSUCHNAME = 2;
constexpr INT SNMP_ERRORSTATUS_BADVALUE = 3;
constexpr INT SNMP_ERRORSTATUS_READONLY = 4;
constexpr INT SNMP_ERRORSTATUS_GENERR = 5;
constexpr INT SNMP_ERRORSTATUS_NOACCESS = 6;
constexpr INT SNMP_ERRORSTATUS_WRONGTYPE = 7;
constexpr INT SNMP_ERRORSTATUS_NOTWRITABLE = 17;

// Generic trap numbers.
constexpr INT SNMP_GENERICTRAP_COLDSTART = 0;
constexpr INT SNMP_GENERICTRAP_WARMSTART = 1;
constexpr INT SNMP_GENERICTRAP_LINKDOWN = 2;
constexpr INT SNMP_GENERICTRAP_LINKUP = 3;
constexpr INT SNMP_GENERICTRAP_AUTHFAILURE = 4;
constexpr INT SNMP_GENERICTRAP_EGPNEIGHLOSS = 5;
constexpr INT SNMP_GENERICTRAP_ENTERSPECIFIC = 6;

using AsnInteger32 = LONG;
using AsnUnsigned32 = ULONG;
using AsnCounter32 = ULONG;
using AsnGauge32 = ULONG;
using AsnTimeticks = ULONG;
using AsnInteger = AsnInteger32;
using AsnCounter = AsnCounter32;
using AsnGauge = AsnGauge32;

// The records are laid out with 4-byte packing: the engine and the agents exchange them by offset.
#pragma pack(push, 4)

struct AsnOctetString {
  BYTE* stream;
  UINT length;
  BOOL dynamic;  // TRUE: `stream` was allocated with SnmpUtilMemAlloc and is freed with the value
};

struct AsnObjectIdentifier {
  UINT idLength;
  UINT* ids;
};

struct AsnCounter64 {
  DWORD lowPart;
  DWORD highPart;
};

using AsnBits = AsnOctetString;
using AsnSequence = AsnOctetString;
using AsnIPAddress = AsnOctetString;
using AsnNetworkAddress = AsnOctetString;
using AsnDisplayString = AsnOctetString;
using AsnOpaque = AsnOctetString;
using AsnObjectName = AsnObjectIdentifier;

struct AsnAny {
  BYTE asnType;
  union {
    AsnInteger32 number;
    AsnUnsigned32 unsigned32;
    AsnCounter64 counter64;
    AsnOctetString string;
    AsnBits bits;
    AsnObjectIdentifier object;
    AsnSequence sequence;
    AsnIPAddress address;
    AsnCounter32 counter;
    AsnGauge32 gauge;
    AsnTimeticks ticks;
    AsnOpaque arbitrary;
  } asnValue;
};
using AsnObjectSyntax = AsnAny;

struct SnmpVarBind {
  AsnObjectName name;
  AsnObjectSyntax value;
};

struct SnmpVarBindList {
  SnmpVarBind* list;
  UINT len;
};

#pragma pack(pop)

using RFC1157VarBind = SnmpVarBind;
using RFC1157VarBindList = SnmpVarBindList;
using AsnObjectIdentifierPtr = AsnObjectIdentifier*;

static_assert(sizeof(AsnObjectIdentifier) == 12 && offsetof(AsnObjectIdentifier, ids) == 4);
static_assert(sizeof(AsnOctetString) == 16 && offsetof(AsnOctetString, length) == 8 &&
              offsetof(AsnOctetString, dynamic) == 12);
static_assert(sizeof(AsnAny) == 20 && offsetof(AsnAny, asnValue) == 4);
static_assert(sizeof(SnmpVarBind) == 32 && offsetof(SnmpVarBind, value) == 12 &&
              offsetof(SnmpVarBind, value.asnValue) == 16);
static_assert(sizeof(SnmpVarBindList) == 12 && offsetof(SnmpVarBindList, len) == 8);

// Memory: zero-filled blocks; Free accepts null. ReAlloc keeps the contents up to the smaller size
// and zero-fills what it adds; a failed ReAlloc leaves the old block as it was.
LPVOID SnmpUtilMemAlloc(UINT size);
LPVOID SnmpUtilMemReAlloc(LPVOID block, UINT size);
void SnmpUtilMemFree(LPVOID block);

// Object identifiers. Cpy and Append allocate the ids (SNMPAPI_ERROR when that fails, the target then
// empty or unchanged); Cmp compares by arcs, then by length (<0, 0, >0); NCmp compares at most the
// first `length` arcs; Free releases the ids and leaves the identifier empty.
SNMPAPI SnmpUtilOidCpy(AsnObjectIdentifier* destination, const AsnObjectIdentifier* source);
SNMPAPI SnmpUtilOidAppend(AsnObjectIdentifier* destination, const AsnObjectIdentifier* source);
INT SnmpUtilOidCmp(const AsnObjectIdentifier* a, const AsnObjectIdentifier* b);
INT SnmpUtilOidNCmp(const AsnObjectIdentifier* a, const AsnObjectIdentifier* b, UINT length);
void SnmpUtilOidFree(AsnObjectIdentifier* oid);

// Values: a copy owns its own strings (dynamic) and identifiers. Free releases a string only when it
// is marked dynamic, and leaves the value as ASN_NULL.
SNMPAPI SnmpUtilAsnAnyCpy(AsnAny* destination, const AsnAny* source);
void SnmpUtilAsnAnyFree(AsnAny* value);
SNMPAPI SnmpUtilOctetsCpy(AsnOctetString* destination, const AsnOctetString* source);
void SnmpUtilOctetsFree(AsnOctetString* value);

// Variable bindings and lists. A failed copy leaves the destination empty (nothing to free).
SNMPAPI SnmpUtilVarBindCpy(SnmpVarBind* destination, const SnmpVarBind* source);
void SnmpUtilVarBindFree(SnmpVarBind* varbind);
SNMPAPI SnmpUtilVarBindListCpy(SnmpVarBindList* destination, const SnmpVarBindList* source);
void SnmpUtilVarBindListFree(SnmpVarBindList* list);

namespace winhost::snmpapi {

// Fault injection for tests: the `n`-th allocation from now (1 = the next one) through
// SnmpUtilMemAlloc or SnmpUtilMemReAlloc fails once; 0 switches it off.
void FailNthAllocation(unsigned n);

// Allocations made so far in this process (for tests that count them).
unsigned long AllocationCount();

}  // namespace winhost::snmpapi
