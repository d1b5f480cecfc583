// The drive-array logical-drive tables: every column from bytes poked into a zero record, with the
// cases that tell the stored layout from the older reading (texts at 252 and 50, counts cut to their
// room), and the index forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/drumlin/testing/drive_array_fixture.h"

namespace drive_array_testing {
namespace {

// Bytes 0, 1, 2, ... of `length`.
std::string Pattern(std::size_t length) {
  std::string bytes(length, 0);
  for (std::size_t i = 0; i < length; ++i)
    bytes[i] = static_cast<char>('A' + i % 26);
  return bytes;
}

TEST_F(DriveArrayColumns, LogicalColumns) {
  const std::string units = Pattern(2 * 128);
  const std::string name_129(129, 'N');
  CheckColumns(
      kDaLogicalTable,
      {
          {1, {{770, Le32(2)}}, ASN_INTEGER, 2u},
          {2, {{1, {5}}}, ASN_INTEGER, 5u},
          {3, {{2, {3}}}, ASN_INTEGER, 3u},
          {4, {{3, {4}}}, ASN_INTEGER, 4u},
          {5, {{4, Le32(1144000)}}, ASN_INTEGER, 1144000u},
          {6, {{8, Le32(7)}}, ASN_COUNTER32, 7u},
          {7, {{12, {7}}}, ASN_INTEGER, 7u},
          // The name as the bridge service stores it: its first byte is no count.
          {8, {{252, Bytes("Logical Drive 1")}}, ASN_OCTETSTRING, std::string("Logical Drive 1")},
          {8, {{252, Bytes(name_129)}, {381, {'x'}}}, ASN_OCTETSTRING, name_129},
          {9, {{46, Le32(256)}}, ASN_INTEGER, 256u},
          // Column 10 at 50, where its writer puts it; 106 to 234 are not read.
          {10, {{50, Bytes("5A3C9E10001C")}, {106, {20}}}, ASN_OCTETSTRING, std::string("5A3C9E10001C")},
          {10, {{50, Bytes(std::string(33, 'I'))}, {83, {'y'}}}, ASN_OCTETSTRING, std::string(33, 'I')},
          {11, {{83, {11}}}, ASN_INTEGER, 11u},
          {12, {{93, {255}}}, ASN_GAUGE32, kMinusOne},
          {12, {{93, {3}}}, ASN_GAUGE32, 3u},
          // The word is compared with 65535.
          {13, {{102, Le32(65535)}}, ASN_INTEGER, kMinusOne},
          {13, {{102, Le32(65536)}}, ASN_INTEGER, 65536u},
          {14, {{235, Bytes("Boot")}}, ASN_OCTETSTRING, std::string("Boot")},
          {15, {{248, Le32(0xFFFFFFFFu)}}, ASN_COUNTER32, 4294967295u},
          {15, {{248, Le32(30)}}, ASN_COUNTER32, 30u},
          // Units copied as stored; a count past the room answers the room.
          {16, {{383, Le16(3)}, {385, Bytes(units)}}, ASN_OCTETSTRING, units.substr(0, 6)},
          {16, {{385, Bytes(units)}}, ASN_OCTETSTRING, std::string()},
          {16, {{383, Le16(200)}, {385, Bytes(units)}, {641, {9}}}, ASN_OCTETSTRING, units},
          {16, {{383, Le16(65535)}, {385, Bytes(units)}}, ASN_OCTETSTRING, units},
          {17, {{247, {255}}}, ASN_INTEGER, kMinusOne},
          {18, {{382, {255}}}, ASN_INTEGER, kMinusOne},
          {18, {{382, {1}}}, ASN_INTEGER, 1u},
          {19, {{641, {254}}}, ASN_INTEGER, 254u},
          {19, {{641, {255}}}, ASN_INTEGER, kMinusOne},
          {20, {{774, {20}}}, ASN_INTEGER, 20u},
          {21, {{775, {21}}}, ASN_INTEGER, 21u},
          {22, {{776, Le32(512)}}, ASN_INTEGER, 512u},
          {23, {{780, {255}}}, ASN_GAUGE32, kMinusOne},
          {23, {{780, {12}}}, ASN_GAUGE32, 12u},
          {24, {{781, {24}}}, ASN_INTEGER, 24u},
          {25, {{782, {25}}, {783, {1}}}, ASN_INTEGER, 25u},
      });
  CheckUnserved(kDaLogicalTable, {0, 26});
}

TEST_F(DriveArrayColumns, LogicalRowsAsTheBridgeServiceWritesThem) {
  ASSERT_TRUE(WriteRows(26, u"LogDrvInfo",
                        {LogicalDrive(2, 5, "Logical Drive 1 (RAID 1, 1.1 TB)", "5A3C9E10001C4D3E9A1B")}));
  ASSERT_EQ(Table(kDaLogicalTable).load(), 0u);
  EXPECT_EQ(IndexOf(kDaLogicalTable, 0), (std::vector<UINT>{2, 5}));
  EXPECT_EQ(Answer(kDaLogicalTable, 0, 8), "Logical Drive 1 (RAID 1, 1.1 TB)");
  EXPECT_EQ(Answer(kDaLogicalTable, 0, 10), "5A3C9E10001C4D3E9A1B");
  // The writer's zero column 15 is stored as all ones, and answered as stored.
  EXPECT_EQ(Answer(kDaLogicalTable, 0, 15), "4294967295");
  // Column 16: the writer leaves the count 0.
  EXPECT_EQ(Answer(kDaLogicalTable, 0, 16), "");
}

// The word tables: column c from the word at 4 x (c - 1), every one INTEGER.
TEST_F(DriveArrayColumns, WordTablesColumnsAndIndexes) {
  struct WordTable {
    UINT descriptor;
    UINT columns;
    std::vector<UINT> index;
  };
  for (const WordTable& t :
       {WordTable{kDaLogicalAttachExtTable, 4, {1}}, WordTable{kDaLogicalSpareReplaceExtTable, 5, {1}},
        WordTable{kDaLogicalAvailSpareExtTable, 4, {1}}, WordTable{kDaLogicalPerfTable, 13, {1, 4, 0}}}) {
    std::vector<ColumnCase> cases;
    for (UINT c = 1; c <= t.columns; ++c)
      cases.push_back(
          {c, {{4 * (c - 1), Le32(0x01000000u * c + 7)}}, ASN_INTEGER, ULONG{0x01000000u * c + 7}});
    CheckColumns(t.descriptor, cases);
    CheckUnserved(t.descriptor, {0, t.columns + 1});
    const ColumnTable& columns = Columns(t.descriptor);
    ASSERT_TRUE(WriteRows(columns.key_index, u"Row", {Words(columns.record_size, {1, 4, 0})}));
    ASSERT_EQ(Table(t.descriptor).load(), 0u);
    EXPECT_EQ(IndexOf(t.descriptor, 0), t.index) << Table(t.descriptor).name;
  }
}

TEST_F(DriveArrayColumns, LogicalCacheVolAccelColumns) {
  CheckColumns(kDaLogicalCacheVolAccelTable, {
                                                 {1, {{0, Le32(1)}}, ASN_INTEGER, 1u},
                                                 {2, {{4, Le32(2)}}, ASN_INTEGER, 2u},
                                                 {3, {{8, {3}}}, ASN_INTEGER, 3u},
                                                 {4, {{9, {4}}}, ASN_INTEGER, 4u},
                                                 {5, {{10, {5}}}, ASN_INTEGER, 5u},
                                                 // The words start at odd offsets.
                                                 {6, {{11, {0, 1, 0, 0}}}, ASN_INTEGER, 256u},
                                                 {7, {{15, Le32(7)}}, ASN_INTEGER, 7u},
                                                 {13, {{39, Le32(13)}}, ASN_INTEGER, 13u},
                                                 {14, {{43, {255}}}, ASN_GAUGE32, kMinusOne},
                                                 {14, {{43, {14}}}, ASN_GAUGE32, 14u},
                                                 {15, {{44, Le32(15)}}, ASN_INTEGER, 15u},
                                                 {22, {{72, Le32(22)}}, ASN_INTEGER, 22u},
                                                 {23, {{76, {255}}}, ASN_GAUGE32, kMinusOne},
                                                 {24, {{77, Le32(24)}}, ASN_INTEGER, 24u},
                                                 {33, {{113, Le32(33)}, {117, {1}}}, ASN_INTEGER, 33u},
                                             });
  CheckUnserved(kDaLogicalCacheVolAccelTable, {0, 34});
  ASSERT_TRUE(WriteRows(7, u"Row", {Words(120, {3, 9})}));
  ASSERT_EQ(Table(kDaLogicalCacheVolAccelTable).load(), 0u);
  EXPECT_EQ(IndexOf(kDaLogicalCacheVolAccelTable, 0), (std::vector<UINT>{3, 9}));
}

}  // namespace
}  // namespace drive_array_testing
