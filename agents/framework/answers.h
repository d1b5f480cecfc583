// Answers of the handlers: the values that get handlers put into a varbind, and the value records
// that scalar handlers return. Every string is a copy of its own (SnmpUtilMemAlloc) marked dynamic,
// so that whoever frees the varbind frees it.
#pragma once

#include <span>

#include "agents/framework/agent.h"

// Get handler answers: 0, or 5 when memory runs out.
UINT AnswerInteger(SnmpVarBind* varbind, LONG value);
UINT AnswerUnsigned(SnmpVarBind* varbind, BYTE asn_type, ULONG value);  // Counter32, Gauge32, TimeTicks
// A copy of the bytes, as an OCTET STRING or another string type (an IpAddress).
UINT AnswerOctets(SnmpVarBind* varbind, const BYTE* bytes, UINT length, BYTE asn_type = ASN_OCTETSTRING);
// A text field of `width` bytes: the text before its first NUL, never more than the field.
UINT AnswerText(SnmpVarBind* varbind, const BYTE* field, UINT width);
// A column the table does not serve: the table's line on stdout (by default "Internal Error Services
// Table"), then 2.
UINT AnswerColumnNotServed(const char* line = "Internal Error Services Table\n");

// Scalar handler answers: a value record, or null when memory runs out.
MibValueRecord* NewIntegerValue(LONG value);
MibValueRecord* NewOctetsValue(const BYTE* bytes, UINT length);

// One value of `type` and exactly `size` bytes from an open key; false when it is missing or of
// another type or size.
bool ReadExactValue(HKEY key, const WCHAR* name, DWORD type, BYTE* value, DWORD size);

// MIB-store group values: a 4-byte REG_DWORD, or exactly `size` bytes of REG_BINARY; false when the
// key does not open or the value is missing or of another form.
bool ReadStoreDword(MibOpenKey open_key, DWORD key_index, const WCHAR* name, DWORD* value);
bool ReadStoreBinary(MibOpenKey open_key, DWORD key_index, const WCHAR* name, BYTE* value, DWORD size);

// The revision and condition scalars every MIB-store group carries, read from the group's key (a
// null `open_key` reads nothing). A revision is "RevMajor" or "RevMinor" as a 4-byte REG_DWORD,
// else `default_value`; a "MibStats" field comes from a whole 6-byte REG_BINARY (byte 1 the
// condition, bytes 2-5 the number), else there is no answer (null).
MibValueRecord* NewRevisionValue(MibOpenKey open_key, DWORD key_index, bool major, LONG default_value);
// An agent's revision items: `major_item` answers "RevMajor" of the group's key, the next id
// "RevMinor"; an item of no group answers 0.
struct GroupRevisionItem {
  UINT major_item;
  DWORD key_index;
  LONG default_major;
  LONG default_minor;
};
MibValueRecord* NewGroupRevisionValue(MibOpenKey open_key, std::span<const GroupRevisionItem> items,
                                      UINT item_id);
enum class MibStatsField { kCondition, kNumber };
MibValueRecord* NewMibStatsValue(MibOpenKey open_key, DWORD key_index, MibStatsField field);
