// For tests: a served column table one column at a time. A case pokes bytes into a zero record, the
// record is written as the only value of the table's key, the table's loader builds its one row and
// its get handler answers the column; the answer is compared by type and value.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agents/framework/column_table.h"
#include "agents/framework/testing/mib_store_rows.h"
#include "common/records/record_bytes.h"

namespace column_testing {

using Record = std::vector<BYTE>;

struct Poke {
  std::size_t offset;
  std::vector<BYTE> bytes;
  bool paired = false;  // into the record of the table's paired key
};

// A number (its 32 bits), or the bytes of an OCTET STRING or IpAddress.
using Expected = std::variant<ULONG, std::string>;

struct ColumnCase {
  UINT column;
  std::vector<Poke> pokes;
  BYTE type;
  Expected value;
};

inline constexpr ULONG kMinusOne = 0xFFFFFFFFu;

inline std::vector<BYTE> Bytes(std::string_view text) {
  return std::vector<BYTE>(text.begin(), text.end());
}
inline std::vector<BYTE> Fill(std::size_t count, char c) {
  return std::vector<BYTE>(count, static_cast<BYTE>(c));
}
inline std::vector<BYTE> Le32(DWORD value) {
  std::vector<BYTE> bytes(4);
  records::PutU32(bytes.data(), value);
  return bytes;
}
inline std::vector<BYTE> Le16(WORD value) {
  std::vector<BYTE> bytes(2);
  records::PutU16(bytes.data(), value);
  return bytes;
}

// A zero record of `size` bytes with the pokes in it: those into the table's own record, or with
// `paired` those into its paired record.
inline Record Poked(std::size_t size, const std::vector<Poke>& pokes, bool paired = false) {
  Record record(size, 0);
  for (const Poke& poke : pokes) {
    if (poke.paired != paired) continue;
    EXPECT_LE(poke.offset + poke.bytes.size(), size);
    if (poke.offset + poke.bytes.size() > size) continue;
    std::copy(poke.bytes.begin(), poke.bytes.end(), record.begin() + static_cast<long>(poke.offset));
  }
  return record;
}

// Values (name, type, data) of a key, and a key made to hold only them.
using Value = agent_testing::StoreValue;
using agent_testing::WriteKeyValues;

// Records as REG_BINARY values "Row000", "Row001", ...
inline bool WriteRecords(const std::u16string& path, const std::vector<Record>& records) {
  std::vector<Value> values;
  for (std::size_t i = 0; i < records.size(); ++i) {
    char16_t name[] = u"Row000";
    name[3] = static_cast<char16_t>(u'0' + i / 100 % 10);
    name[4] = static_cast<char16_t>(u'0' + i / 10 % 10);
    name[5] = static_cast<char16_t>(u'0' + i % 10);
    values.push_back({name, REG_BINARY, records[i]});
  }
  return WriteKeyValues(path, values);
}

// What a get handler answered: "<status N>" when it failed, else the bytes of a string or the number.
inline std::string AnswerText(UINT status, const SnmpVarBind& varbind) {
  if (status != 0) return "<status " + std::to_string(status) + ">";
  const AsnAny& value = varbind.value;
  if (value.asnType == ASN_OCTETSTRING || value.asnType == ASN_IPADDRESS)
    return std::string(reinterpret_cast<const char*>(value.asnValue.string.stream),
                       value.asnValue.string.length);
  return std::to_string(value.asnValue.unsigned32);
}

// The index of a loaded row, and what its column answers (see AnswerText).
inline std::vector<UINT> RowIndex(const MibTableDescriptor& descriptor, UINT row) {
  const AsnObjectIdentifier& index = descriptor.rows[row].index;
  return std::vector<UINT>(index.ids, index.ids + index.idLength);
}
inline std::string RowAnswer(const ServedColumnTable& table, MibTableDescriptor& descriptor, UINT row,
                             UINT column) {
  SnmpVarBind varbind{};
  const UINT status = table.get(&descriptor.rows[row], column, &varbind);
  std::string answer = AnswerText(status, varbind);
  SnmpUtilVarBindFree(&varbind);
  return answer;
}

// Checks the answer of a get handler against a case: type, and number or bytes; a string answered
// is the binding's own (whoever frees the binding frees it).
inline void ExpectAnswer(const SnmpVarBind& varbind, BYTE type, const Expected& expected) {
  EXPECT_EQ(varbind.value.asnType, type);
  if (const auto* number = std::get_if<ULONG>(&expected)) {
    EXPECT_EQ(varbind.value.asnValue.unsigned32, *number);
    return;
  }
  const std::string& text = std::get<std::string>(expected);
  const AsnOctetString& s = varbind.value.asnValue.string;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.stream), s.length), text);
  EXPECT_EQ(s.dynamic, s.length != 0 ? TRUE : FALSE);
}

// The full path of the key that a table's key index names.
using KeyPathOf = std::u16string (*)(DWORD key_index);

// Loads one record made of each case's pokes (and a paired record, when the table has a paired key)
// through the table's loader and checks the column the case names.
inline void CheckColumns(const ServedColumnTable& table, MibTableDescriptor& descriptor, KeyPathOf key_path,
                         const std::vector<ColumnCase>& cases) {
  const ColumnTable& columns = *table.columns;
  for (const ColumnCase& c : cases) {
    SCOPED_TRACE(std::string(table.name) + " column " + std::to_string(c.column));
    ASSERT_TRUE(WriteRecords(key_path(columns.key_index), {Poked(columns.record_size, c.pokes)}));
    if (columns.paired_record_size != 0) {
      ASSERT_TRUE(WriteRecords(key_path(columns.paired_key_index),
                               {Poked(columns.paired_record_size, c.pokes, true)}));
    }
    ASSERT_EQ(table.load(), 0u);
    ASSERT_EQ(descriptor.row_count, 1u);
    SnmpVarBind varbind{};
    ASSERT_EQ(table.get(&descriptor.rows[0], c.column, &varbind), 0u);
    ExpectAnswer(varbind, c.type, c.value);
    SnmpUtilVarBindFree(&varbind);
  }
}

// Columns the table does not serve answer 2, with the stdout line or, for a silent table, without.
inline void CheckUnserved(const ServedColumnTable& table, MibTableDescriptor& descriptor, KeyPathOf key_path,
                          const std::vector<UINT>& columns) {
  ASSERT_TRUE(WriteRecords(key_path(table.columns->key_index), {Record(table.columns->record_size, 0)}));
  if (table.columns->paired_record_size != 0) {
    ASSERT_TRUE(WriteRecords(key_path(table.columns->paired_key_index), {}));
  }
  ASSERT_EQ(table.load(), 0u);
  ASSERT_EQ(descriptor.row_count, 1u);
  for (UINT column : columns) {
    SnmpVarBind varbind{};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(table.get(&descriptor.rows[0], column, &varbind), 2u) << column;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), table.columns->silent_unserved ? ""
                                                        : table.columns->unserved_line != nullptr
                                                            ? table.columns->unserved_line
                                                            : "Internal Error Services Table\n")
        << table.name << " column " << column;
    SnmpUtilVarBindFree(&varbind);
  }
}

}  // namespace column_testing
