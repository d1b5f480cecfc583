// Column tables in general: every kind of column, counts cut to their room, up to four index parts, a
// paired key read by position, failed allocations, and the soundness check that every table's
// description passes at compile time.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agents/framework/column_table.h"
#include "common/mib_store.h"
#include "common/records/record_bytes.h"
#include "platform/base/clock.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"

namespace {

// Key 1 holds the table's 24-byte records, key 2 the 4-byte records paired with them.
const std::u16string kKeys[3] = {u"", std::u16string(kMibStoreKey) + u"\\Test\\Rows",
                                 std::u16string(kMibStoreKey) + u"\\Test\\Paired"};

LONG OpenKey(DWORD key_index, HKEY* key) {
  if (key_index < 1 || key_index > 2) return ERROR_FILE_NOT_FOUND;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKeys[key_index].c_str(), 0, KEY_READ, key);
}

void WriteKey(DWORD key_index, const std::vector<std::vector<BYTE>>& records) {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKeys[key_index].c_str());
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKeys[key_index].c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::u16string name = u"Row" + std::u16string(1, static_cast<char16_t>(u'A' + i));
    RegSetValueExW(key, name.c_str(), 0, REG_BINARY, records[i].data(),
                   static_cast<DWORD>(records[i].size()));
  }
  RegCloseKey(key);
}

// 0 byte (index 3), 1 half (index 2), 3 word vs 65535 (index 1), 7 byte vs 255, 8 text (4), 12 one-byte
// count of 3-byte units (room 2), 19 four-byte count of single bytes (room 1), 7 again as Gauge32 (the
// same field twice), the paired record's byte 2 vs 255 (index 4), and column 10 not served.
constexpr ColumnTable MakeTable() {
  ColumnTable t{0, 1, 24, 11, {3, 2, 1, 9}, {}};
  t.columns[1] = column::Byte(0);
  t.columns[2] = column::Half(1, ASN_COUNTER32);
  t.columns[3] = column::Word(3, ASN_INTEGER, column::kHalfAllOnes);
  t.columns[4] = column::Byte(7, ASN_INTEGER, column::kByteAllOnes);
  t.columns[5] = column::Text(8, 4);
  t.columns[6] = column::Counted(12, 1, 3, 2);
  t.columns[7] = column::Counted(19, 4, 1, 1);
  t.columns[8] = column::Byte(7, ASN_GAUGE32);
  t.columns[9] = column::PairedByte(2, ASN_INTEGER, column::kByteAllOnes);
  t.columns[11] = column::Half(22, ASN_INTEGER, column::kByteAllOnes);
  t.paired_key_index = 2;
  t.paired_record_size = 4;
  return t;
}
constexpr ColumnTable kTable = MakeTable();
static_assert(column::IsSound(kTable));

std::vector<BYTE> Record(BYTE first, WORD half, DWORD word, BYTE byte7, std::string_view text, BYTE units,
                         DWORD count19) {
  std::vector<BYTE> r(24, 0);
  r[0] = first;
  records::PutU16(&r[1], half);
  records::PutU32(&r[3], word);
  r[7] = byte7;
  for (std::size_t i = 0; i < text.size() && i < 4; ++i)
    r[8 + i] = static_cast<BYTE>(text[i]);
  r[12] = units;
  for (BYTE i = 0; i < 6; ++i)
    r[13 + i] = static_cast<BYTE>('a' + i);
  records::PutU32(&r[19], count19);
  r[23] = 'z';
  return r;
}

class ColumnTables : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::clock::UseManualClock();
    descriptor_.key_index = kTable.key_index;
  }
  void TearDown() override { FreeColumnTableRows(&descriptor_); }

  std::string Answer(UINT row, UINT column) {
    SnmpVarBind varbind{};
    const UINT status = AnswerColumn(kTable, &descriptor_.rows[row], column, &varbind);
    std::string answer;
    if (status != 0) {
      answer = "status " + std::to_string(status);
    } else if (varbind.value.asnType == ASN_OCTETSTRING) {
      answer.assign(reinterpret_cast<const char*>(varbind.value.asnValue.string.stream),
                    varbind.value.asnValue.string.length);
    } else {
      answer =
          std::to_string(varbind.value.asnType) + ":" + std::to_string(varbind.value.asnValue.unsigned32);
    }
    SnmpUtilVarBindFree(&varbind);
    return answer;
  }
  std::vector<UINT> Index(UINT row) {
    const AsnObjectIdentifier& index = descriptor_.rows[row].index;
    return std::vector<UINT>(index.ids, index.ids + index.idLength);
  }

  winhost::testing::TempHostRoot root_;
  MibTableDescriptor descriptor_{};
};

TEST_F(ColumnTables, EveryKindOfColumnFromItsField) {
  WriteKey(1, {Record(7, 0xFFFF, 65535, 255, "abcd", 2, 1), Record(1, 2, 65536, 254, "ab", 200, 0xFFFFFFFFu),
               Record(3, 4, 5, 6, "", 0, 0)});
  WriteKey(2, {{9, 9, 255, 9}, {9, 9, 17, 9}});
  ASSERT_EQ(LoadColumnTable(kTable, &descriptor_, OpenKey), 0u);
  ASSERT_EQ(descriptor_.row_count, 3u);
  const std::string minus_one = std::to_string(0xFFFFFFFFu);
  // Row 0: a half of 65535 has no rule; the word is compared with 65535; a text without NUL is its
  // whole field; two units of 3 bytes; one unit of a byte; the paired 255 is -1.
  EXPECT_EQ(Answer(0, 1), "2:7");
  EXPECT_EQ(Answer(0, 2), "65:65535");
  EXPECT_EQ(Answer(0, 3), "2:" + minus_one);
  EXPECT_EQ(Answer(0, 4), "2:" + minus_one);
  EXPECT_EQ(Answer(0, 5), "abcd");
  EXPECT_EQ(Answer(0, 6), "abcdef");
  EXPECT_EQ(Answer(0, 7), "z");
  EXPECT_EQ(Answer(0, 8), "66:255");
  EXPECT_EQ(Answer(0, 9), "2:" + minus_one);
  // Row 1: counts past their room answer the room; 65536 is no -1; the paired byte as stored.
  EXPECT_EQ(Answer(1, 3), "2:65536");
  EXPECT_EQ(Answer(1, 4), "2:254");
  EXPECT_EQ(Answer(1, 5), "ab");
  EXPECT_EQ(Answer(1, 6), "abcdef");
  EXPECT_EQ(Answer(1, 7), "z");
  EXPECT_EQ(Answer(1, 9), "2:17");
  // Row 2: empty texts and counts; no paired record left: -1.
  EXPECT_EQ(Answer(2, 5), "");
  EXPECT_EQ(Answer(2, 6), "");
  EXPECT_EQ(Answer(2, 7), "");
  EXPECT_EQ(Answer(2, 9), "2:" + minus_one);
  // Index parts in the table's order, the paired column among them.
  EXPECT_EQ(Index(0), (std::vector<UINT>{0xFFFFFFFFu, 0xFFFF, 7, 0xFFFFFFFFu}));
  EXPECT_EQ(Index(2), (std::vector<UINT>{5, 4, 3, 0xFFFFFFFFu}));
  // Columns outside the table or not served: 2 with the line.
  for (UINT column : {0u, 10u, 12u, 81u}) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Answer(0, column), "status 2");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Internal Error Services Table\n");
  }
}

TEST_F(ColumnTables, APairedKeyThatDoesNotOpenIsOne) {
  WriteKey(1, {Record(1, 1, 1, 1, "", 0, 0)});
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKeys[2].c_str());
  descriptor_.load_time = 5;
  EXPECT_EQ(LoadColumnTable(kTable, &descriptor_, OpenKey), 1u);
  EXPECT_EQ(descriptor_.row_count, 0u);
  EXPECT_EQ(descriptor_.load_time, 5);
  // Without a paired key a missing key answers the registry's error.
  ColumnTable unpaired = kTable;
  unpaired.paired_record_size = 0;
  unpaired.columns[9] = {};
  unpaired.index_columns[3] = 0;
  descriptor_.key_index = 2;
  EXPECT_EQ(LoadColumnTable(unpaired, &descriptor_, OpenKey), static_cast<UINT>(ERROR_FILE_NOT_FOUND));
}

TEST_F(ColumnTables, EveryFailedAllocationLeavesTheTableEmpty) {
  WriteKey(1, {Record(1, 1, 1, 1, "ab", 1, 1), Record(2, 2, 2, 2, "cd", 1, 1)});
  WriteKey(2, {{1, 2, 3, 4}});
  descriptor_.load_time = 77;
  // The row array, then per row its one block and its index.
  for (unsigned n = 1; n <= 5; ++n) {
    winhost::snmpapi::FailNthAllocation(n);
    EXPECT_EQ(LoadColumnTable(kTable, &descriptor_, OpenKey), static_cast<UINT>(ERROR_NOT_ENOUGH_MEMORY))
        << n;
    EXPECT_EQ(descriptor_.row_count, 0u) << n;
    EXPECT_EQ(descriptor_.rows, nullptr) << n;
    EXPECT_EQ(descriptor_.load_time, 77) << n;
  }
  winhost::snmpapi::FailNthAllocation(0);
  ASSERT_EQ(LoadColumnTable(kTable, &descriptor_, OpenKey), 0u);
  // An answer that cannot be copied is genErr.
  winhost::snmpapi::FailNthAllocation(1);
  EXPECT_EQ(Answer(0, 5), "status 5");
  winhost::snmpapi::FailNthAllocation(0);
}

// The other kinds of column: fixed bytes (NULs kept), an IpAddress, constants, rules over their own
// field, and strings kept by the engine or answered through it.
UINT g_engine_stores = 0;
UINT g_engine_returns = 0;
UINT StoreString(const BYTE* source, AsnOctetString* target, UINT length) {
  ++g_engine_stores;
  const AsnOctetString view{const_cast<BYTE*>(source), length, FALSE};
  return SnmpUtilOctetsCpy(target, &view) == SNMPAPI_NOERROR ? 0 : 8;
}
UINT ReturnString(SnmpVarBind* varbind, AsnOctetString value) {
  ++g_engine_returns;
  SnmpUtilAsnAnyFree(&varbind->value);
  if (SnmpUtilOctetsCpy(&varbind->value.asnValue.string, &value) != SNMPAPI_NOERROR) return 8;
  varbind->value.asnType = ASN_OCTETSTRING;
  return 0;
}
const EngineFunctionTable kStringEngine = {nullptr, nullptr, nullptr, StoreString, ReturnString};
const EngineFunctionTable* g_string_engine = &kStringEngine;

ULONG SumOfBytes(const BYTE* field, UINT width) {
  ULONG sum = 0;
  for (UINT i = 0; i < width; ++i)
    sum += field[i];
  return sum;
}
UINT Reversed(const BYTE* field, UINT width, BYTE* text) {
  for (UINT i = 0; i < width; ++i)
    text[i] = field[width - 1 - i];
  return width;
}

constexpr ColumnTable MakeOtherKinds(ColumnStrings strings) {
  ColumnTable t{0, 1, 24, 8, {1, 4}, {}};
  t.columns[1] = column::Byte(0);
  t.columns[2] = column::Bytes(8, 4);
  t.columns[3] = column::IpAddress(12);
  t.columns[4] = column::Constant(0xFFFFFFFFu);
  t.columns[5] = column::EmptyOctets();
  t.columns[6] = column::NumberRule(16, 3, SumOfBytes, ASN_GAUGE32);
  t.columns[7] = column::TextRule(19, 3, Reversed);
  t.columns[8] = column::Text(20, 4);
  t.strings = strings;
  t.engine = &g_string_engine;
  return t;
}
constexpr ColumnTable kOwnStrings = MakeOtherKinds(ColumnStrings::kOwn);
constexpr ColumnTable kEngineAnswered = MakeOtherKinds(ColumnStrings::kEngineAnswered);
constexpr ColumnTable kEngineStored = MakeOtherKinds(ColumnStrings::kEngineStored);
static_assert(column::IsSound(kOwnStrings) && column::IsSound(kEngineAnswered) &&
              column::IsSound(kEngineStored));

TEST_F(ColumnTables, BytesAddressesConstantsRulesAndTheEnginesStrings) {
  std::vector<BYTE> record(24, 0);
  record[0] = 9;
  const BYTE bytes[] = {'a', 0, 'b', 0, 192, 0, 2, 17, 1, 2, 3, 'x', 'y', 'z', 'w'};
  std::copy(std::begin(bytes), std::end(bytes), record.begin() + 8);
  WriteKey(1, {record});
  for (const ColumnTable* table : {&kOwnStrings, &kEngineAnswered, &kEngineStored}) {
    SCOPED_TRACE(static_cast<int>(table->strings));
    g_engine_stores = 0;
    g_engine_returns = 0;
    ASSERT_EQ(LoadColumnTable(*table, &descriptor_, OpenKey), 0u);
    ASSERT_EQ(descriptor_.row_count, 1u);
    // The strings the engine keeps: one per string column, each stored once.
    EXPECT_EQ(g_engine_stores, table->strings == ColumnStrings::kEngineStored ? 5u : 0u);
    auto answer = [&](UINT column, BYTE* type = nullptr) {
      SnmpVarBind varbind{};
      const UINT status = AnswerColumn(*table, &descriptor_.rows[0], column, &varbind);
      if (type != nullptr) *type = varbind.value.asnType;
      std::string text =
          status != 0 ? "status " + std::to_string(status)
          : varbind.value.asnType == ASN_OCTETSTRING || varbind.value.asnType == ASN_IPADDRESS
              ? std::string(reinterpret_cast<const char*>(varbind.value.asnValue.string.stream),
                            varbind.value.asnValue.string.length)
              : std::to_string(varbind.value.asnValue.unsigned32);
      SnmpUtilVarBindFree(&varbind);
      return text;
    };
    BYTE type = 0;
    EXPECT_EQ(answer(2), std::string("a\0b\0", 4));
    EXPECT_EQ(answer(3, &type), std::string("\xC0\x00\x02\x11", 4));
    EXPECT_EQ(type, ASN_IPADDRESS);
    EXPECT_EQ(answer(4, &type), std::to_string(0xFFFFFFFFu));
    EXPECT_EQ(type, ASN_INTEGER);
    EXPECT_EQ(answer(5, &type), "");
    EXPECT_EQ(type, ASN_OCTETSTRING);
    EXPECT_EQ(answer(6, &type), "6");
    EXPECT_EQ(type, ASN_GAUGE32);
    EXPECT_EQ(answer(7), "zyx");
    EXPECT_EQ(answer(8), "yzw");
    EXPECT_EQ(g_engine_returns, table->strings == ColumnStrings::kOwn ? 0u : 5u);
    EXPECT_EQ(Index(0), (std::vector<UINT>{9, 0xFFFFFFFFu}));
    FreeColumnTableRows(&descriptor_);
  }
  // An engine that cannot store a string fails the load, and what it stored is released (the
  // sanitizers see it).
  ColumnTable failing = kEngineStored;
  const EngineFunctionTable failing_engine = {
      nullptr, nullptr, nullptr,
      [](const BYTE*, AsnOctetString* target, UINT) -> UINT {
        return ++g_engine_stores == 3 ? 8u : StoreString(nullptr, target, 0);
      },
      ReturnString};
  const EngineFunctionTable* failing_pointer = &failing_engine;
  failing.engine = &failing_pointer;
  g_engine_stores = 0;
  EXPECT_EQ(LoadColumnTable(failing, &descriptor_, OpenKey), static_cast<UINT>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(descriptor_.row_count, 0u);
}

TEST_F(ColumnTables, AnUnservedColumnCanTellTheDebugger) {
  WriteKey(1, {std::vector<BYTE>(24, 0)});
  ColumnTable table = kOwnStrings;
  table.unserved_debug_text = "no such column ";
  table.silent_unserved = true;
  ASSERT_EQ(LoadColumnTable(table, &descriptor_, OpenKey), 0u);
  SnmpVarBind varbind{};
  EXPECT_EQ(AnswerColumn(table, &descriptor_.rows[0], 9, &varbind), 2u);
  EXPECT_EQ(AnswerColumn(table, &descriptor_.rows[0], 0, &varbind), 2u);
  std::ifstream in(root_.path() + "/debug/output.txt");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "no such column no such column ");
}

// Fixed bytes and OIDs: byte 0 the index, 2 bytes at 1 whole (NULs included), an OID with room for 3
// sub-identifiers at 3 (the count byte's word, then 12 bytes).
constexpr ColumnTable MakeOidTable() {
  ColumnTable t{0, 1, 20, 3, {1}, {}};
  t.columns[1] = column::Byte(0, ASN_GAUGE32);
  t.columns[2] = column::Bytes(1, 2);
  t.columns[3] = column::Oid(3, 3);
  return t;
}
constexpr ColumnTable kOidTable = MakeOidTable();
static_assert(column::IsSound(kOidTable));

std::vector<BYTE> OidRecord(BYTE index, BYTE count, std::vector<DWORD> ids) {
  std::vector<BYTE> r(20, 0xEE);  // the count's word and the byte after the room are not read
  r[0] = index;
  r[1] = 0;
  r[2] = 'x';
  r[3] = count;
  for (std::size_t i = 0; i < ids.size(); ++i)
    records::PutU32(&r[7 + 4 * i], ids[i]);
  return r;
}

TEST_F(ColumnTables, FixedBytesAndOidsFromTheirFields) {
  // Two sub-identifiers; a count past the room gives the room, never the bytes after it; none.
  WriteKey(1, {OidRecord(1, 2, {1, 3, 4}), OidRecord(2, 40, {7, 0xFFFFFFFFu, 9}), OidRecord(3, 0, {5})});
  ASSERT_EQ(LoadColumnTable(kOidTable, &descriptor_, OpenKey), 0u);
  ASSERT_EQ(descriptor_.row_count, 3u);
  auto oid = [&](UINT row) {
    SnmpVarBind varbind{};
    EXPECT_EQ(AnswerColumn(kOidTable, &descriptor_.rows[row], 3, &varbind), 0u);
    EXPECT_EQ(varbind.value.asnType, ASN_OBJECTIDENTIFIER);
    const AsnObjectIdentifier& value = varbind.value.asnValue.object;
    std::vector<UINT> ids(value.ids, value.ids + value.idLength);
    SnmpUtilVarBindFree(&varbind);
    return ids;
  };
  EXPECT_EQ(oid(0), (std::vector<UINT>{1, 3}));
  EXPECT_EQ(oid(1), (std::vector<UINT>{7, 0xFFFFFFFFu, 9}));
  EXPECT_EQ(oid(2), std::vector<UINT>{});
  SnmpVarBind varbind{};
  ASSERT_EQ(AnswerColumn(kOidTable, &descriptor_.rows[0], 2, &varbind), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(varbind.value.asnValue.string.stream),
                        varbind.value.asnValue.string.length),
            std::string("\0x", 2));
  SnmpUtilVarBindFree(&varbind);
  // An OID that cannot be copied is genErr.
  winhost::snmpapi::FailNthAllocation(1);
  EXPECT_EQ(AnswerColumn(kOidTable, &descriptor_.rows[0], 3, &varbind), 5u);
  winhost::snmpapi::FailNthAllocation(0);
  SnmpUtilVarBindFree(&varbind);
}

// A count, a byte not read, then the units: the units start after the pad and stay in their room.
TEST_F(ColumnTables, ACountedColumnWithAPadReadsItsUnitsAfterIt) {
  constexpr ColumnTable kPadded = [] {
    ColumnTable t{0, 1, 8, 2, {1}, {}};
    t.columns[1] = column::Byte(0);
    t.columns[2] = column::Counted(1, 1, 2, 2, 1);
    return t;
  }();
  static_assert(column::IsSound(kPadded));
  WriteKey(1, {{1, 1, '!', 'a', 'b', 'c', 'd', 'e'}, {2, 9, '!', 'a', 'b', 'c', 'd', 'e'}});
  ASSERT_EQ(LoadColumnTable(kPadded, &descriptor_, OpenKey), 0u);
  ASSERT_EQ(descriptor_.row_count, 2u);
  for (auto [row, want] : {std::pair<UINT, std::string>{0, "ab"}, {1, "abcd"}}) {
    SnmpVarBind varbind{};
    ASSERT_EQ(AnswerColumn(kPadded, &descriptor_.rows[row], 2, &varbind), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(varbind.value.asnValue.string.stream),
                          varbind.value.asnValue.string.length),
              want);
    SnmpUtilVarBindFree(&varbind);
  }
}

TEST(ColumnTableSoundness, RefusesTablesThatReadOutsideTheirRecords) {
  auto with = [](auto change) {
    ColumnTable t = kTable;
    change(t);
    return column::IsSound(t);
  };
  EXPECT_TRUE(with([](ColumnTable&) {}));
  EXPECT_FALSE(with([](ColumnTable& t) { t.columns[3] = column::Word(21); }));              // past the record
  EXPECT_FALSE(with([](ColumnTable& t) { t.columns[6] = column::Counted(12, 1, 3, 4); }));  // room too big
  EXPECT_FALSE(with([](ColumnTable& t) { t.columns[6] = column::Counted(12, 3, 1, 2); }));  // count width
  EXPECT_TRUE(with([](ColumnTable& t) { t.columns[6] = column::Counted(12, 1, 3, 2, 5); }));   // pad within
  EXPECT_FALSE(with([](ColumnTable& t) { t.columns[6] = column::Counted(12, 1, 3, 2, 6); }));  // pad past
  EXPECT_FALSE(with([](ColumnTable& t) { t.paired_record_size = 2; }));         // paired field outside
  EXPECT_FALSE(with([](ColumnTable& t) { t.index_columns[0] = 5; }));           // a text as index
  EXPECT_FALSE(with([](ColumnTable& t) { t.index_columns[0] = 10; }));          // an unserved index
  EXPECT_FALSE(with([](ColumnTable& t) { t.index_columns[0] = 0; }));           // no index
  EXPECT_FALSE(with([](ColumnTable& t) { t.columns[12] = column::Byte(0); }));  // above the highest
  EXPECT_FALSE(with([](ColumnTable& t) { t.columns[1].asn_type = ASN_OCTETSTRING; }));  // a number as octets
  EXPECT_FALSE(with([](ColumnTable& t) { t.highest_column = kMaxTableColumns + 1; }));
  // The other kinds: a rule named, an IpAddress of four bytes, the engine where it keeps the strings.
  EXPECT_FALSE(with([](ColumnTable& t) { t.columns[1] = column::NumberRule(0, 1, nullptr); }));
  EXPECT_FALSE(with([](ColumnTable& t) { t.columns[5] = column::TextRule(8, 4, nullptr); }));
  EXPECT_FALSE(with([](ColumnTable& t) { t.columns[5] = column::Bytes(21, 4); }));  // past the record
  EXPECT_FALSE(with([](ColumnTable& t) {
    t.columns[5] = column::Bytes(8, 3);
    t.columns[5].asn_type = ASN_IPADDRESS;
  }));
  EXPECT_FALSE(with([](ColumnTable& t) { t.strings = ColumnStrings::kEngineStored; }));
  EXPECT_FALSE(with([](ColumnTable& t) { t.index_columns[0] = 10, t.columns[10] = column::EmptyOctets(); }));
  EXPECT_TRUE(with([](ColumnTable& t) { t.columns[10] = column::Constant(0); }));
  EXPECT_TRUE(with([](ColumnTable& t) { t.columns[5] = column::Oid(8, 3); }));      // 16 bytes: to the end
  EXPECT_FALSE(with([](ColumnTable& t) { t.columns[5] = column::Oid(8, 4); }));     // 20 bytes: past the end
  EXPECT_FALSE(with([](ColumnTable& t) { t.columns[5] = column::Bytes(20, 5); }));  // past the record
  EXPECT_FALSE(with([](ColumnTable& t) { t.columns[5].asn_type = ASN_OBJECTIDENTIFIER; }));  // a text as OID
  EXPECT_FALSE(with([](ColumnTable& t) {
    t.columns[5] = column::Oid(8, 3);
    t.columns[5].asn_type = ASN_OCTETSTRING;  // an OID as octets
  }));
  EXPECT_FALSE(
      with([](ColumnTable& t) { t.columns[1].asn_type = ASN_OBJECTIDENTIFIER; }));  // a number as OID
}

}  // namespace
