// For the fuzz targets over column tables: what every column of a built row must answer against the
// record it was built from, as the column table describes it, and the inputs' MIB-store values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agents/framework/column_table.h"
#include "agents/framework/engine.h"
#include "agents/framework/testing/column_cases.h"
#include "common/records/record_bytes.h"
#include "platform/loader/loader.h"

namespace column_checks {

inline void Check(bool condition) {
  if (!condition) __builtin_trap();
}

inline constexpr ULONG kMinusOne = 0xFFFFFFFFu;

// The number a numeric column answers for `record`.
inline ULONG Stored(const ColumnDef& s, const BYTE* record) {
  ULONG value = 0;
  switch (s.source) {
    case ColumnSource::kByte:
      value = record[s.offset];
      break;
    case ColumnSource::kHalf:
      value = records::GetU16(record + s.offset);
      break;
    case ColumnSource::kWord:
      value = records::GetU32(record + s.offset);
      break;
    case ColumnSource::kConstant:
      return s.constant;
    case ColumnSource::kRuleNumber:
      return s.number(record + s.offset, s.width);
    default:
      return 0;
  }
  return s.minus_one_at != 0 && value == s.minus_one_at ? kMinusOne : value;
}

// The column's answer against its record: its type and status; a number its field (or its rule's
// answer); a text the start of its own field up to a NUL; fixed bytes the whole field; counted data the
// units the count gives, cut to the field's room; a rule's text what the rule gives for the field.
inline void CheckColumn(const ColumnDef& s, const SnmpVarBind& varbind, UINT status, const BYTE* record) {
  if (s.source == ColumnSource::kNone) {
    Check(status == SNMP_ERRORSTATUS_NOSUCHNAME);
    return;
  }
  Check(status == 0 && varbind.value.asnType == s.asn_type);
  if (column::IsNumber(s)) {
    Check(varbind.value.asnValue.unsigned32 == Stored(s, record));
    return;
  }
  const AsnOctetString& value = varbind.value.asnValue.string;
  const BYTE* field = record + s.offset;
  switch (s.source) {
    case ColumnSource::kText:
      Check(value.length <= s.width);
      Check(value.length == 0 || std::memcmp(value.stream, field, value.length) == 0);
      Check(std::memchr(field, 0, value.length) == nullptr);
      Check(value.length == s.width || field[value.length] == 0);
      break;
    case ColumnSource::kBytes:
      Check(value.length == s.width && std::memcmp(value.stream, field, s.width) == 0);
      break;
    case ColumnSource::kCounted: {
      ULONG count = field[0];
      if (s.count_width == 2) count = records::GetU16(field);
      if (s.count_width == 4) count = records::GetU32(field);
      const ULONG units = count < s.width ? count : s.width;
      Check(value.length == units * s.unit_size);
      Check(value.length == 0 ||
            std::memcmp(value.stream, field + s.count_width + s.count_pad, value.length) == 0);
      break;
    }
    case ColumnSource::kRuleText: {
      BYTE text[kRuleTextRoom];
      const UINT length = s.text(field, s.width, text);
      Check(length <= kRuleTextRoom);
      Check(value.length == length && (length == 0 || std::memcmp(value.stream, text, length) == 0));
      break;
    }
    default:
      Check(value.length == 0);
  }
}

// Every row of `descriptor` against the records it was built from: its index the index columns'
// numbers, every column (0 and one past the highest too) as CheckColumn says.
inline void CheckRows(const ServedColumnTable& table, const MibTableDescriptor& descriptor,
                      const std::vector<const BYTE*>& records) {
  const ColumnTable& columns = *table.columns;
  Check(descriptor.row_count == records.size());
  for (UINT r = 0; r < descriptor.row_count; ++r) {
    const AsnObjectIdentifier& index = descriptor.rows[r].index;
    UINT parts = 0;
    for (; parts < kMaxIndexParts && columns.index_columns[parts] != 0; ++parts)
      Check(parts < index.idLength &&
            index.ids[parts] == Stored(columns.columns[columns.index_columns[parts]], records[r]));
    Check(index.idLength == parts);
    for (UINT column = 0; column <= columns.highest_column + 1; ++column) {
      SnmpVarBind varbind{};
      const UINT status = table.get(&descriptor.rows[r], column, &varbind);
      if (column == 0 || column > columns.highest_column) {
        Check(status == SNMP_ERRORSTATUS_NOSUCHNAME);
      } else {
        CheckColumn(columns.columns[column], varbind, status, records[r]);
      }
      SnmpUtilVarBindFree(&varbind);
    }
  }
}

// The input's values from `at` on, at most `most`: each a type byte (any of the twelve registry
// types), a two-byte length (up to `record_size` + 2) and that many data bytes (cut at the input's
// end), named "V00", "V01", ... (names that differ in more than case: the registry compares them
// without it), or all `name` when given. `records` gets the data of those that are REG_BINARY of the
// record size.
inline std::vector<column_testing::Value> Values(const std::uint8_t* data, std::size_t size, std::size_t at,
                                                 std::size_t record_size, int most, const char16_t* name,
                                                 std::vector<std::vector<BYTE>>* records) {
  std::vector<column_testing::Value> values;
  for (int n = 0; at + 3 <= size && n < most; ++n) {
    const DWORD type = data[at] % 12;
    std::size_t length = (data[at + 1] | (data[at + 2] << 8)) % (record_size + 3);
    at += 3;
    if (length > size - at) length = size - at;
    std::vector<BYTE> value(data + at, data + at + length);
    at += length;
    if (type == REG_BINARY && length == record_size) records->push_back(value);
    const std::u16string numbered = u"V" + std::u16string(1, static_cast<char16_t>(u'0' + n / 10)) +
                                    std::u16string(1, static_cast<char16_t>(u'0' + n % 10));
    values.push_back({name != nullptr ? std::u16string(name) : numbered, type, value});
  }
  return values;
}

// A scratch host root for the run ("/tmp/<name>-XXXXXX") and the engine library `engine`, loaded for
// good (it stores and returns the strings of some tables): its function table, or null.
inline const EngineFunctionTable* StartRun(const char* name, const char* engine) {
  std::string root = std::string("/tmp/") + name + "-XXXXXX";
  if (::mkdtemp(root.data()) != nullptr) ::setenv("WINHOST_ROOT", root.c_str(), 1);
  HMODULE module = LoadLibraryA(engine);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<const EngineFunctionTable*>(GetProcAddress(module, kEngineFunctionTableExport));
}

}  // namespace column_checks
