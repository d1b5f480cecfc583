// One fuzz input through one column table of an agent: MIB-store values of any type and size under
// the table's key (and, for a table with a paired key, under that key too), through the table's loader
// and every column's get handler. What each column must answer comes from the table's own column
// description, so every column table of every agent is fuzzed the same way.
//
// Beyond "no crash" and no leak: exactly the REG_BINARY values of the record size become rows, in the
// key's order, paired by position; every served column answers 0 with its type, an unserved one 2; a
// number is the stored field (or -1 for its all-ones value, or for a paired field without a paired
// record); a text is the start of its own field, ending at its first NUL or the field's end; fixed
// bytes are the whole field; counted data are the units the count gives, cut to the field's room; an
// OID is the count byte's number of sub-identifiers, at most the field's room, as stored; the index is
// the index columns' numbers.
//
// Input (after whatever picked the table): values, each a type byte (bit 7: the paired key), a
// two-byte length (up to the record size + 2) and that many data bytes (cut at the input's end).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "agents/framework/column_table.h"
#include "agents/framework/testing/mib_store_rows.h"
#include "common/records/record_bytes.h"

namespace column_fuzz {

inline void Check(bool condition) {
  if (!condition) __builtin_trap();
}

inline constexpr ULONG kMinusOne = 0xFFFFFFFFu;

inline ULONG Stored(const ColumnDef& s, const std::vector<BYTE>& record) {
  switch (s.source) {
    case ColumnSource::kHalf:
      return records::GetU16(&record[s.offset]);
    case ColumnSource::kWord:
      return records::GetU32(&record[s.offset]);
    default:
      return record[s.offset];
  }
}

inline ULONG Number(const ColumnDef& s, const std::vector<BYTE>& record) {
  const ULONG stored = Stored(s, record);
  return s.minus_one_at != 0 && stored == s.minus_one_at ? kMinusOne : stored;
}

inline void CheckNumber(const ColumnDef& s, const AsnAny& value, const std::vector<BYTE>* record) {
  Check(value.asnType == s.asn_type);
  // A paired column without its paired record knows nothing: -1.
  Check(value.asnValue.unsigned32 == (record == nullptr ? kMinusOne : Number(s, *record)));
}

inline void CheckOctets(const ColumnDef& s, const AsnOctetString& value, const std::vector<BYTE>& record) {
  const BYTE* field = &record[s.offset];
  switch (s.source) {
    case ColumnSource::kText:
      Check(value.length <= s.width);
      Check(value.length == 0 || std::memcmp(value.stream, field, value.length) == 0);
      Check(std::memchr(field, 0, value.length) == nullptr);
      Check(value.length == s.width || field[value.length] == 0);
      return;
    case ColumnSource::kBytes:
      Check(value.length == s.width && std::memcmp(value.stream, field, s.width) == 0);
      return;
    default: {
      ULONG count = field[0];
      if (s.count_width == 2) count = records::GetU16(field);
      if (s.count_width == 4) count = records::GetU32(field);
      const ULONG units = count < s.width ? count : s.width;
      Check(value.length == units * s.unit_size);
      Check(value.length == 0 ||
            std::memcmp(value.stream, field + s.count_width + s.count_pad, value.length) == 0);
    }
  }
}

inline void CheckOid(const ColumnDef& s, const AsnObjectIdentifier& value, const std::vector<BYTE>& record) {
  const BYTE* field = &record[s.offset];
  Check(value.idLength == (field[0] < s.width ? field[0] : s.width));
  Check((value.idLength == 0) == (value.ids == nullptr));
  for (UINT i = 0; i < value.idLength; ++i)
    Check(value.ids[i] == records::GetU32(field + s.count_width + 4 * i));
}

// Runs the input through the table: writes its values, loads the table into `descriptor` and checks
// every row. The caller frees the rows.
inline void FuzzColumnTable(const std::uint8_t* data, std::size_t size, const ServedColumnTable& table,
                            const MibTableDescriptor& descriptor) {
  const ColumnTable& columns = *table.columns;
  const bool has_paired = columns.paired_record_size != 0;
  std::vector<agent_testing::StoreValue> values[2];
  std::vector<std::vector<BYTE>> expected[2];
  std::size_t at = 0;
  for (int n = 0; at + 3 <= size && n < 48; ++n) {
    const int key = has_paired && (data[at] & 0x80) != 0 ? 1 : 0;
    const DWORD type = (data[at] & 0x7F) % 12;
    const std::size_t record_size = key == 1 ? columns.paired_record_size : columns.record_size;
    std::size_t length = (data[at + 1] | (data[at + 2] << 8)) % (record_size + 3);
    at += 3;
    if (length > size - at) length = size - at;
    std::vector<BYTE> value(data + at, data + at + length);
    at += length;
    if (type == REG_BINARY && length == record_size) expected[key].push_back(value);
    // Names differ in more than case: the registry compares them without it.
    const std::u16string name = u"V" + std::u16string(1, static_cast<char16_t>(u'0' + n / 10)) +
                                std::u16string(1, static_cast<char16_t>(u'0' + n % 10));
    values[key].push_back({name, type, value});
  }
  Check(agent_testing::WriteTable(columns.key_index, values[0]));
  if (has_paired) Check(agent_testing::WriteTable(columns.paired_key_index, values[1]));
  Check(table.load() == 0);
  Check(descriptor.row_count == expected[0].size());
  for (UINT r = 0; r < descriptor.row_count; ++r) {
    const std::vector<BYTE>& record = expected[0][r];
    const std::vector<BYTE>* paired = r < expected[1].size() ? &expected[1][r] : nullptr;
    // The index: the index columns' numbers, in order.
    const AsnObjectIdentifier& index = descriptor.rows[r].index;
    UINT parts = 0;
    for (; parts < kMaxIndexParts && columns.index_columns[parts] != 0; ++parts)
      Check(parts < index.idLength &&
            index.ids[parts] == Number(columns.columns[columns.index_columns[parts]], record));
    Check(index.idLength == parts);
    for (UINT column = 1; column <= columns.highest_column; ++column) {
      const ColumnDef& s = columns.columns[column];
      SnmpVarBind varbind{};
      const UINT status = table.get(&descriptor.rows[r], column, &varbind);
      if (s.source == ColumnSource::kNone) {
        Check(status == SNMP_ERRORSTATUS_NOSUCHNAME);
      } else if (s.source == ColumnSource::kOid) {
        Check(status == 0 && varbind.value.asnType == ASN_OBJECTIDENTIFIER);
        CheckOid(s, varbind.value.asnValue.object, record);
      } else if (s.asn_type == ASN_OCTETSTRING) {
        Check(status == 0 && varbind.value.asnType == ASN_OCTETSTRING);
        CheckOctets(s, varbind.value.asnValue.string, record);
      } else {
        Check(status == 0);
        CheckNumber(s, varbind.value, s.source == ColumnSource::kPairedByte ? paired : &record);
      }
      SnmpUtilVarBindFree(&varbind);
    }
  }
}

}  // namespace column_fuzz
