// The drive-array tape tables: every column from bytes poked into a zero record, their four-part
// index, the library's counted column cut to its room, and unserved columns answered without a word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/drumlin/testing/drive_array_fixture.h"

namespace drive_array_testing {
namespace {

TEST_F(DriveArrayColumns, TapeDriveColumnsAndIndex) {
  std::vector<ColumnCase> cases = {
      {1, {{360, Le32(9)}}, ASN_INTEGER, 9u},
      {2, {{1, {1}}}, ASN_INTEGER, 1u},
      {3, {{2, {2}}}, ASN_INTEGER, 2u},
      {4, {{3, {4}}}, ASN_INTEGER, 4u},
      {5, {{12, Bytes("Tape drive five")}}, ASN_OCTETSTRING, std::string("Tape drive five")},
      {6, {{141, Bytes("SN-6")}}, ASN_OCTETSTRING, std::string("SN-6")},
      {7, {{206, Bytes("0123456789")}, {216, {8}}}, ASN_OCTETSTRING, std::string("0123456789")},
      {14, {{4, Le32(140000)}}, ASN_INTEGER, 140000u},
      {16, {{8, Le32(160000)}}, ASN_INTEGER, 160000u},
  };
  const std::pair<UINT, std::size_t> bytes[] = {{8, 216},  {9, 218},  {10, 219}, {11, 220}, {12, 221},
                                                {13, 223}, {15, 225}, {17, 227}, {18, 226}, {19, 228},
                                                {20, 229}, {21, 231}, {22, 364}};
  for (const auto& [column, offset] : bytes)
    cases.push_back({column, {{offset, {static_cast<BYTE>(column)}}}, ASN_INTEGER, ULONG{column}});
  CheckColumns(kDaTapeDriveTable, cases);
  CheckUnserved(kDaTapeDriveTable, {0, 23, 100});
  ASSERT_TRUE(WriteRows(132, u"Tape", {Tape(365, 360, 9, 1, 0, 4)}));
  ASSERT_EQ(Table(kDaTapeDriveTable).load(), 0u);
  EXPECT_EQ(IndexOf(kDaTapeDriveTable, 0), (std::vector<UINT>{9, 1, 0, 4}));
}

TEST_F(DriveArrayColumns, TapeCountersColumnsAndIndex) {
  std::vector<ColumnCase> cases = {
      {1, {{24, Le32(3)}}, ASN_INTEGER, 3u},
      {2, {{1, {2}}}, ASN_INTEGER, 2u},
      {3, {{2, {3}}}, ASN_INTEGER, 3u},
      {4, {{3, {4}}}, ASN_INTEGER, 4u},
  };
  for (UINT c = 5; c <= 9; ++c)
    cases.push_back({c, {{4 * (c - 4), Le32(0xF0000000u + c)}}, ASN_COUNTER32, ULONG{0xF0000000u + c}});
  CheckColumns(kDaTapeCountersTable, cases);
  CheckUnserved(kDaTapeCountersTable, {0, 10});
  ASSERT_TRUE(WriteRows(133, u"Tape", {Tape(28, 24, 3, 0, 1, 4)}));
  ASSERT_EQ(Table(kDaTapeCountersTable).load(), 0u);
  EXPECT_EQ(IndexOf(kDaTapeCountersTable, 0), (std::vector<UINT>{3, 0, 1, 4}));
}

TEST_F(DriveArrayColumns, TapeLibraryColumns) {
  std::string entries(9 * 7, 0);
  for (std::size_t i = 0; i < entries.size(); ++i)
    entries[i] = static_cast<char>('a' + i % 26);
  CheckColumns(kDaTapeLibraryTable,
               {
                   {1, {{424, Le32(5)}}, ASN_INTEGER, 5u},
                   {2, {{1, {2}}}, ASN_INTEGER, 2u},
                   {4, {{3, {4}}}, ASN_INTEGER, 4u},
                   {5, {{14, Bytes("Library five")}}, ASN_OCTETSTRING, std::string("Library five")},
                   {6, {{79, Bytes("Library six")}}, ASN_OCTETSTRING, std::string("Library six")},
                   {7, {{208, Bytes("seven")}}, ASN_OCTETSTRING, std::string("seven")},
                   {8, {{218, {8}}}, ASN_INTEGER, 8u},
                   {9, {{221, {9}}}, ASN_INTEGER, 9u},
                   {10, {{223, {10}}}, ASN_INTEGER, 10u},
                   {11, {{224, {11}}}, ASN_INTEGER, 11u},
                   {12, {{12, Le16(1200)}}, ASN_INTEGER, 1200u},
                   {13, {{4, Le32(13)}}, ASN_COUNTER32, 13u},
                   {14, {{8, Le32(14)}}, ASN_COUNTER32, 14u},
                   {16, {{290, {255}}}, ASN_COUNTER32, 255u},
                   {17, {{291, {17}}}, ASN_COUNTER32, 17u},
                   // k entries of 7 bytes; a count past the field's 9 answers the 9.
                   {18, {{225, {2}}, {226, Bytes(entries)}}, ASN_OCTETSTRING, entries.substr(0, 14)},
                   {18, {{226, Bytes(entries)}}, ASN_OCTETSTRING, std::string()},
                   {18, {{225, {12}}, {226, Bytes(entries)}, {289, {1}}}, ASN_OCTETSTRING, entries},
                   {18, {{225, {255}}, {226, Bytes(entries)}}, ASN_OCTETSTRING, entries},
                   {19, {{428, {19}}}, ASN_COUNTER32, 19u},
                   {20, {{429, {20}}}, ASN_COUNTER32, 20u},
               });
  // Column 15 below the highest column is not served either; none of them prints.
  CheckUnserved(kDaTapeLibraryTable, {0, 15, 21});
}

}  // namespace
}  // namespace drive_array_testing
