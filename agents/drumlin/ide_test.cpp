// The IDE group's five tables: every column from bytes poked into a zero record, texts that end at
// their fields, counts cut to their room, the -1 rule, the indexes and the copies the handlers answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/drumlin/testing/storage_groups_fixture.h"
#include "platform/snmpapi/snmpapi.h"

namespace storage_testing {
namespace {

// Appends one case for each pair, poking a value derived from the column number at the offset and
// expecting it back. The rest of the record is zero, so a column that reads from another offset
// gets zero or only part of the value, and its case fails.
void AddNumbers(std::vector<ColumnCase>* cases, BYTE type,
                std::initializer_list<std::pair<UINT, std::size_t>> columns, bool words = false) {
  for (const auto& [column, offset] : columns) {
    // The word form puts a nonzero value in all four bytes: column 5 expects 0x0A0B0C05, so
    // reading a single byte or the wrong byte order cannot match. The byte form is the column
    // number itself, which must stay below 256.
    const ULONG value = words ? 0x0A0B0C00u + column : column;
    cases->push_back(
        {column, {{offset, words ? Le32(value) : std::vector<BYTE>{static_cast<BYTE>(value)}}}, type, value});
  }
}

// Adds two cases per text: a full field with no terminator, and an empty one. The first also pokes
// the byte just past the field, so the field must end before the record does; a text that closes
// its record is added by hand in the tests below.
void AddTexts(std::vector<ColumnCase>* cases,
              std::initializer_list<std::tuple<UINT, std::size_t, std::size_t>> texts) {
  for (const auto& [column, offset, width] : texts) {
    // The fill letter follows the column, so column 3 expects a run of 'd' and a mix-up with a
    // neighbouring text shows.
    const std::string field(width, static_cast<char>('a' + column % 26));
    // A read that ran on past the width would bring the '!' into the answer.
    cases->push_back({column, {{offset, Bytes(field)}, {offset + width, {'!'}}}, ASN_OCTETSTRING, field});
    // A NUL in the first byte must give an empty text even though an 'x' follows it.
    cases->push_back({column, {{offset, {0}}, {offset + 1, {'x'}}}, ASN_OCTETSTRING, std::string()});
  }
}

TEST_F(StorageColumns, IdeDeviceColumns) {
  std::vector<ColumnCase> cases = {
      {2, {{4, Bytes(std::string("abc\0xyz", 7))}}, ASN_OCTETSTRING, std::string("abc")},
  };
  AddNumbers(&cases, ASN_INTEGER, {{1, 0}, {5, 76}, {7, 112}, {8, 116}, {9, 120}, {10, 124}}, true);
  AddTexts(&cases, {{2, 4, 41}, {3, 45, 21}, {4, 66, 10}, {6, 80, 32}});
  // A word one below all ones comes back unchanged.
  cases.push_back({11, {{128, Le32(0xFFFFFFFEu)}}, ASN_INTEGER, 0xFFFFFFFEu});
  CheckColumns(kIdeDeviceTable, cases);
  CheckUnserved(kIdeDeviceTable, {0, 12});
}

TEST_F(StorageColumns, IdeControllerColumnsAsTheCollectorWritesThem) {
  std::vector<ColumnCase> cases;
  AddNumbers(&cases, ASN_INTEGER, {{1, 0}, {2, 1}, {6, 104}, {7, 105}});
  AddNumbers(&cases, ASN_INTEGER, {{5, 100}}, true);
  AddTexts(&cases, {{3, 2, 81}, {4, 83, 17}, {8, 106, 81}, {9, 187, 256}});
  // This text occupies bytes 443 to 698, the end of the 699-byte record, so there is no following
  // byte to poke.
  cases.push_back({10, {{443, Bytes(std::string(256, 'z'))}}, ASN_OCTETSTRING, std::string(256, 'z')});
  CheckColumns(kIdeControllerTable, cases);
  Record record(699, 0);
  // The index has one part, the byte at offset 0 that column 1 also reads.
  record[0] = 4;
  ASSERT_EQ(Load(kIdeControllerTable, {record}), 0u);
  EXPECT_EQ(IndexOf(kIdeControllerTable, 0), (std::vector<UINT>{4}));
}

TEST_F(StorageColumns, AtaDiskColumns) {
  std::vector<ColumnCase> cases;
  // Column 8 is the word at 76, column 9 the byte before it.
  AddNumbers(&cases, ASN_INTEGER,
             {{1, 0},
              {2, 1},
              {6, 73},
              {7, 74},
              {9, 75},
              {10, 80},
              {11, 81},
              {12, 82},
              {13, 83},
              {14, 84},
              {16, 97},
              {17, 98},
              {18, 99},
              {19, 100}});
  AddNumbers(&cases, ASN_INTEGER, {{8, 76}}, true);
  AddNumbers(&cases, ASN_COUNTER32, {{20, 101}, {22, 109}}, true);
  AddNumbers(&cases, ASN_GAUGE32, {{21, 105}, {23, 113}, {24, 117}, {25, 121}, {26, 125}}, true);
  AddTexts(&cases, {{3, 2, 41}, {4, 43, 9}, {5, 52, 21}, {15, 85, 12}});
  CheckColumns(kAtaDiskTable, cases);
  CheckUnserved(kAtaDiskTable, {27});

  // Here the record comes from the row builder instead of pokes, so the builder and the column
  // table must agree on the layout. The values 2 and 5 become the two index parts.
  ASSERT_TRUE(WriteRows(135, u"AtaDisk", {AtaDisk(2, 5, "Corvane AT-500", "1.02", "CV5000123")}));
  ASSERT_EQ(Table(kAtaDiskTable).load(), 0u);
  EXPECT_EQ(IndexOf(kAtaDiskTable, 0), (std::vector<UINT>{2, 5}));
  EXPECT_EQ(Answer(kAtaDiskTable, 0, 1), "2");
  EXPECT_EQ(Answer(kAtaDiskTable, 0, 3), "Corvane AT-500");
  EXPECT_EQ(Answer(kAtaDiskTable, 0, 5), "CV5000123");
}

TEST_F(StorageColumns, AtapiDeviceColumns) {
  std::vector<ColumnCase> cases;
  AddNumbers(&cases, ASN_INTEGER, {{1, 0}, {2, 1}, {5, 52}, {6, 53}, {7, 54}, {8, 55}});
  AddTexts(&cases, {{3, 2, 41}, {4, 43, 9}});
  CheckColumns(kAtapiDeviceTable, cases);
}

TEST_F(StorageColumns, IdeLogicalDriveCountsStayInTheirRoom) {
  std::string data(89, 0);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i * 7);  // NULs and high bytes among them: copied unchanged
  // Column 7 has its count at 16 and 8 bytes of room, so a count of 9 must stop before byte 25,
  // which is the count of column 9. That column has 89 bytes of room, from 26 to 114, and counts
  // of 200 and 255 both answer just those 89. Column 10 turns 255 into -1 but leaves 254 alone.
  std::vector<ColumnCase> cases = {
      {7, {{16, {0}}, {17, Bytes(data.substr(0, 8))}}, ASN_OCTETSTRING, std::string()},
      {7, {{16, {3}}, {17, Bytes(data.substr(0, 8))}}, ASN_OCTETSTRING, data.substr(0, 3)},
      {7, {{16, {9}}, {17, Bytes(data.substr(0, 8))}, {25, {1}}}, ASN_OCTETSTRING, data.substr(0, 8)},
      {9, {{25, {89}}, {26, Bytes(data)}}, ASN_OCTETSTRING, data},
      {9, {{25, {200}}, {26, Bytes(data)}, {115, {'x'}}}, ASN_OCTETSTRING, data},
      {9, {{25, {255}}, {26, Bytes(data)}}, ASN_OCTETSTRING, data},
      {10, {{5, {255}}}, ASN_INTEGER, kMinusOne},
      {10, {{5, {254}}}, ASN_INTEGER, 254u},
  };
  AddNumbers(&cases, ASN_INTEGER, {{1, 0}, {2, 1}, {3, 2}, {5, 3}, {6, 4}});
  AddNumbers(&cases, ASN_INTEGER, {{4, 8}, {8, 12}}, true);
  // One text fills all twelve bytes without a terminator; the next ends at the record's own zero
  // bytes.
  cases.push_back({11, {{115, Bytes(std::string(12, 'k'))}}, ASN_OCTETSTRING, std::string(12, 'k')});
  cases.push_back({11, {{115, Bytes("C:")}}, ASN_OCTETSTRING, std::string("C:")});
  CheckColumns(kIdeLogicalDriveTable, cases);
}

TEST_F(StorageColumns, AnIdeTextAnswerThatCannotBeAllocatedIsGenErr) {
  ASSERT_TRUE(WriteRows(135, u"AtaDisk", {AtaDisk(0, 0, "model")}));
  ASSERT_EQ(Table(kAtaDiskTable).load(), 0u);
  // The failure is armed only after the load, so it strikes the answer's allocation. Status 5 is
  // SNMP's genErr.
  winhost::snmpapi::FailNthAllocation(1);
  EXPECT_EQ(Answer(kAtaDiskTable, 0, 3), "<status 5>");
  winhost::snmpapi::FailNthAllocation(0);
  // With the failure disarmed the same row answers normally, so the failed request left the stored
  // text intact.
  EXPECT_EQ(Answer(kAtaDiskTable, 0, 3), "model");
}

}  // namespace
}  // namespace storage_testing
