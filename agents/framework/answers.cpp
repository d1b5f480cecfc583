// Handler answers and the group values they read.
#include "agents/framework/answers.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/mib_store.h"
#include "common/records/mib_stats_record.h"
#include "common/records/record_bytes.h"
#include "platform/base/errors.h"

// Turns values into the two answer forms that handlers give: a varbind filled in place, or a newly
// allocated value record. The varbind writers first release what the varbind held, then set type
// and value. The store readers open a key by index, accept a value only in its exact type and
// size, and close the key again. The revision and condition scalars join both halves, reading the
// store and passing the result to NewIntegerValue.
UINT AnswerInteger(SnmpVarBind* varbind, LONG value) {
  SnmpUtilAsnAnyFree(&varbind->value);
  varbind->value.asnType = ASN_INTEGER;
  varbind->value.asnValue.number = value;
  return SNMP_ERRORSTATUS_NOERROR;
}

UINT AnswerUnsigned(SnmpVarBind* varbind, BYTE asn_type, ULONG value) {
  SnmpUtilAsnAnyFree(&varbind->value);
  varbind->value.asnType = asn_type;
  varbind->value.asnValue.unsigned32 = value;
  return SNMP_ERRORSTATUS_NOERROR;
}

// The old value is released before the copy is made, so `bytes` must not point into the varbind's
// own value. A null `bytes` counts as length 0.
UINT AnswerOctets(SnmpVarBind* varbind, const BYTE* bytes, UINT length, BYTE asn_type) {
  SnmpUtilAsnAnyFree(&varbind->value);
  const AsnOctetString view{const_cast<BYTE*>(bytes), bytes != nullptr ? length : 0, FALSE};
  if (SnmpUtilOctetsCpy(&varbind->value.asnValue.string, &view) != SNMPAPI_NOERROR)
    return SNMP_ERRORSTATUS_GENERR;
  // Set only once the copy exists, so a failed copy is not labelled as a string.
  varbind->value.asnType = asn_type;
  return SNMP_ERRORSTATUS_NOERROR;
}

UINT AnswerText(SnmpVarBind* varbind, const BYTE* field, UINT width) {
  // With width 4, the field "ab" followed by two NULs gives length 2, and "abcd" without a NUL
  // gives 4.
  const void* nul = std::memchr(field, 0, width);
  const UINT length = nul == nullptr ? width : static_cast<UINT>(static_cast<const BYTE*>(nul) - field);
  return AnswerOctets(varbind, field, length);
}

UINT AnswerColumnNotServed(const char* line) {
  std::fputs(line, stdout);
  std::fflush(stdout);
  return SNMP_ERRORSTATUS_NOSUCHNAME;
}

MibValueRecord* NewIntegerValue(LONG value) {
  auto* record = static_cast<MibValueRecord*>(SnmpUtilMemAlloc(sizeof(MibValueRecord)));
  if (record == nullptr) return nullptr;
  record->asn_type = ASN_INTEGER;
  record->value.number = value;
  return record;
}

MibValueRecord* NewOctetsValue(const BYTE* bytes, UINT length) {
  auto* record = static_cast<MibValueRecord*>(SnmpUtilMemAlloc(sizeof(MibValueRecord)));
  if (record == nullptr) return nullptr;
  auto* stream = static_cast<BYTE*>(SnmpUtilMemAlloc(length));
  if (stream == nullptr) {
    // The record and its bytes are separate blocks, so the first must be given back when the
    // second cannot be had.
    SnmpUtilMemFree(record);
    return nullptr;
  }
  if (length != 0) std::memcpy(stream, bytes, length);
  record->asn_type = ASN_OCTETSTRING;
  record->value.stream = stream;
  record->length = length;
  return record;
}

bool ReadExactValue(HKEY key, const WCHAR* name, DWORD type, BYTE* value, DWORD size) {
  // For size 4 the buffer holds 5 bytes: a 5-byte value is read but fails the size comparison
  // below, and a longer one makes the query itself fail.
  std::vector<BYTE> data(static_cast<std::size_t>(size) + 1);  // a longer value does not fit
  DWORD found_type = 0;
  DWORD found_size = static_cast<DWORD>(data.size());
  const LONG status = RegQueryValueExW(key, name, nullptr, &found_type, data.data(), &found_size);
  if (status != ERROR_SUCCESS || found_type != type || found_size != size) return false;
  // Copied only after all checks pass, so a failed read leaves the caller's buffer as it was.
  std::memcpy(value, data.data(), size);
  return true;
}

namespace {

// Reads one value of exactly `size` bytes and `type` from the indexed key.
bool ReadExact(MibOpenKey open_key, DWORD key_index, const WCHAR* name, DWORD type, BYTE* value, DWORD size) {
  HKEY key = nullptr;
  if (open_key(key_index, &key) != ERROR_SUCCESS) return false;
  const bool read = ReadExactValue(key, name, type, value, size);
  RegCloseKey(key);
  return read;
}

}  // namespace

bool ReadStoreDword(MibOpenKey open_key, DWORD key_index, const WCHAR* name, DWORD* value) {
  BYTE bytes[sizeof(DWORD)] = {};
  if (!ReadExact(open_key, key_index, name, REG_DWORD, bytes, sizeof(bytes))) return false;
  std::memcpy(value, bytes, sizeof(bytes));
  return true;
}

bool ReadStoreBinary(MibOpenKey open_key, DWORD key_index, const WCHAR* name, BYTE* value, DWORD size) {
  return ReadExact(open_key, key_index, name, REG_BINARY, value, size);
}

MibValueRecord* NewRevisionValue(MibOpenKey open_key, DWORD key_index, bool major, LONG default_value) {
  DWORD stored = 0;
  if (open_key != nullptr &&
      ReadStoreDword(open_key, key_index, major ? kRevMajorValue : kRevMinorValue, &stored))
    return NewIntegerValue(static_cast<LONG>(stored));
  return NewIntegerValue(default_value);
}

MibValueRecord* NewGroupRevisionValue(MibOpenKey open_key, std::span<const GroupRevisionItem> items,
                                      UINT item_id) {
  for (const GroupRevisionItem& item : items) {
    // An item with `major_item` 5 covers ids 5 and 6; the first item that matches decides.
    if (item_id != item.major_item && item_id != item.major_item + 1) continue;
    const bool major = item_id == item.major_item;
    return NewRevisionValue(open_key, item.key_index, major, major ? item.default_major : item.default_minor);
  }
  return NewIntegerValue(0);
}

// One buffer serves both fields, so even the single condition byte needs the whole record to be
// present.
MibValueRecord* NewMibStatsValue(MibOpenKey open_key, DWORD key_index, MibStatsField field) {
  BYTE stats[mib_stats_record::kSize] = {};
  if (open_key == nullptr || !ReadStoreBinary(open_key, key_index, kMibStatsValue, stats, sizeof(stats)))
    return nullptr;
  if (field == MibStatsField::kCondition) return NewIntegerValue(stats[mib_stats_record::kConditionOffset]);
  // A stored number above 0x7FFFFFFF comes out negative, since the answer is a signed INTEGER.
  return NewIntegerValue(static_cast<LONG>(records::GetU32(stats + mib_stats_record::kNumberOffset)));
}
