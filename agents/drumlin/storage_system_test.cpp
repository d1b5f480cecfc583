// The storage-system group's tables: every column from bytes poked into a zero record, the boxes as
// the bridge service writes them, texts that end at their fields (the last field of a record among
// them), the -1 rules, indexes of one to three parts and columns the tables do not serve.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "agents/drumlin/testing/storage_groups_fixture.h"

namespace storage_testing {
namespace {

// A case per byte column: the column's number poked at its offset answers that number.
void AddByteColumns(std::vector<ColumnCase>* cases,
                    std::initializer_list<std::pair<UINT, std::size_t>> bytes) {
  // Using the column's own number as the byte makes each expected answer different, so two columns
  // with swapped offsets fail. Columns with the -1 rule can be listed as well, since no column
  // number here comes near 255.
  for (const auto& [column, offset] : bytes)
    cases->push_back({column, {{offset, {static_cast<BYTE>(column)}}}, ASN_INTEGER, ULONG{column}});
}

// A case per text column: a text filling its whole field with no NUL answers the field, not a byte more
// (the next field holds letters too).
void AddFullTexts(std::vector<ColumnCase>* cases, std::size_t record_size,
                  std::initializer_list<std::tuple<UINT, std::size_t, std::size_t>> texts) {
  // Every offset plus width must lie within record_size: the subtraction below is unsigned and
  // would wrap to a huge number instead of going negative.
  for (const auto& [column, offset, width] : texts) {
    // The fill is an upper-case letter that depends on the column, for example 'E' for column 4
    // and 'A' for column 26. It can never equal the 'z' put behind the field, so one byte too many
    // shows up in the answer.
    const std::string field(width, static_cast<char>('A' + column % 26));
    // Up to four bytes go behind the field, fewer at the record's end: a field ending at 204 in a
    // record of 205 gets one, and a field that ends the record gets none.
    const std::size_t after = std::min<std::size_t>(4, record_size - offset - width);
    cases->push_back({column, {{offset, Bytes(field + std::string(after, 'z'))}}, ASN_OCTETSTRING, field});
    // The opposite case: the rest of the zero record supplies the NUL, so the answer stops after
    // two letters instead of being padded to the field's width.
    cases->push_back({column, {{offset, Bytes("ab")}}, ASN_OCTETSTRING, std::string("ab")});
  }
}

TEST_F(StorageColumns, BoxColumnsAsTheBridgeServiceWritesThem) {
  // Column 1 is poked at offset 76 although it is the first part of the index. Columns 13, 16 and
  // 22 get 255 for the -1 rule; 13 and 22 also get an ordinary value here, while 16 gets its own
  // in the byte list.
  std::vector<ColumnCase> cases = {
      {1, {{76, Le32(2)}}, ASN_INTEGER, 2u},        {13, {{43, {255}}}, ASN_INTEGER, kMinusOne},
      {13, {{43, {254}}}, ASN_INTEGER, 254u},       {16, {{46, {255}}}, ASN_INTEGER, kMinusOne},
      {22, {{216, {255}}}, ASN_INTEGER, kMinusOne}, {22, {{216, {7}}}, ASN_INTEGER, 7u},
  };
  AddByteColumns(&cases, {{2, 1},
                          {3, 2},
                          {7, 37},
                          {8, 38},
                          {9, 39},
                          {10, 40},
                          {11, 41},
                          {12, 42},
                          {14, 44},
                          {15, 45},
                          {16, 46},
                          {19, 209},
                          {20, 211},
                          {28, 220},
                          {29, 221}});
  // The last text ends at 386 + 64 = 450, far from 712, so every field here has four letters
  // behind it.
  AddFullTexts(&cases, 712,
               {{4, 3, 17},
                {5, 20, 8},
                {6, 28, 9},
                {17, 47, 24},
                {18, 80, 128},
                {21, 212, 4},
                {23, 224, 64},
                {24, 288, 17},
                {25, 305, 17},
                {26, 322, 64},
                {27, 386, 64}});
  CheckColumns(kBoxTable, cases);
  // The numbers just outside the served range of 1 to 29.
  CheckUnserved(kBoxTable, {0, 30});

  // Loads a whole box instead of single poked bytes, so that the index and the texts are checked
  // together on one row: 2 and 5 become the index, in the order of columns 1 and 2.
  ASSERT_EQ(Load(kBoxTable, {Box(2, 5, "Shelf A", "SGH1234XYZ")}), 0u);
  EXPECT_EQ(IndexOf(kBoxTable, 0), (std::vector<UINT>{2, 5}));
  EXPECT_EQ(Answer(kBoxTable, 0, 4), "Shelf A");
  EXPECT_EQ(Answer(kBoxTable, 0, 18), "SGH1234XYZ");
}

TEST_F(StorageColumns, ChassisColumns) {
  // The two bytes of 0x1234 differ, so reading them in the wrong order would give 0x3412. The word
  // in column 18 has its high bit set and must come back bit for bit, with no -1 rule applied.
  std::vector<ColumnCase> cases = {
      {1, {{0, Le16(0x1234)}}, ASN_INTEGER, 0x1234u},
      {18, {{164, Le32(0xFFFFFFF0u)}}, ASN_INTEGER, 0xFFFFFFF0u},
  };
  AddByteColumns(&cases, {{2, 2},
                          {11, 3},
                          {12, 168},
                          {13, 169},
                          {14, 170},
                          {15, 171},
                          {16, 172},
                          {17, 173},
                          {19, 174},
                          {20, 175},
                          {21, 193},
                          {22, 195},
                          {23, 197},
                          {24, 198},
                          {25, 199}});
  // The letters written behind column 10 land in the word of column 18. That does no harm, because
  // a case states the answer of its own column only.
  AddFullTexts(&cases, 232,
               {{3, 4, 32},
                {4, 36, 32},
                {5, 68, 24},
                {6, 92, 8},
                {7, 100, 24},
                {8, 124, 8},
                {9, 132, 24},
                {10, 156, 8},
                {26, 200, 32}});
  CheckColumns(kChassisTable, cases);
  CheckUnserved(kChassisTable, {0, 27});
}

// The tables whose rows are small: their every column, and an index part from each index column.
TEST_F(StorageColumns, SlotSupplyFanTempAttachmentColumns) {
  {
    // 300 does not fit in one byte, so a column that read only the low byte would answer 44.
    std::vector<ColumnCase> cases = {{1, {{0, Le16(300)}}, ASN_INTEGER, 300u}};
    AddByteColumns(&cases, {{2, 2}, {3, 3}});
    CheckColumns(kIoSlotTable, cases);
  }
  {
    std::vector<ColumnCase> cases = {{1, {{0, Le16(7)}}, ASN_INTEGER, 7u}};
    AddByteColumns(&cases, {{2, 2}, {3, 3}, {4, 74}, {5, 77}, {6, 72}});
    // Column 9 ends at 79 + 12 = 91, the record's end, so its full text has no letters behind it.
    AddFullTexts(&cases, 91, {{7, 4, 24}, {8, 28, 44}, {9, 79, 12}});
    CheckColumns(kPowerSupplyTable, cases);
  }
  {
    std::vector<ColumnCase> cases = {{1, {{0, Le16(7)}}, ASN_INTEGER, 7u}};
    AddByteColumns(&cases, {{2, 2}, {3, 75}, {4, 72}, {5, 73}});
    AddFullTexts(&cases, 77, {{6, 4, 24}, {7, 28, 44}});
    CheckColumns(kFanTable, cases);
  }
  {
    std::vector<ColumnCase> cases = {{1, {{0, Le16(7)}}, ASN_INTEGER, 7u}};
    // Columns 4 to 7 hold their own number at the offset of the same number.
    AddByteColumns(&cases, {{2, 2}, {3, 46}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 44}});
    CheckColumns(kTempTable, cases);
  }
  {
    // Both values are above 65535, so reading 16 bits would cut them: 70000 would become 4464.
    // Column 5 holds 0xFFFF to show that a 16-bit column answers 65535 and not -1.
    std::vector<ColumnCase> cases = {{1, {{0, Le32(70000)}}, ASN_INTEGER, 70000u},
                                     {2, {{4, Le32(80000)}}, ASN_INTEGER, 80000u},
                                     {5, {{10, Le16(0xFFFF)}}, ASN_INTEGER, 0xFFFFu}};
    AddByteColumns(&cases, {{3, 8}, {4, 9}, {6, 12}});
    CheckColumns(kFibreAttachmentTable, cases);
  }
  {
    // 70000 needs the full word and 600 more than one byte, which tells the three widths of this
    // record apart.
    std::vector<ColumnCase> cases = {{1, {{0, Le32(70000)}}, ASN_INTEGER, 70000u},
                                     {6, {{8, Le16(600)}}, ASN_INTEGER, 600u}};
    AddByteColumns(&cases, {{2, 4}, {3, 5}, {4, 6}, {5, 7}, {7, 10}, {8, 11}, {9, 12}});
    CheckColumns(kScsiAttachmentTable, cases);
  }
  // Column 9 of the three-column slot table is not served: the stdout line and noSuchName.
  CheckUnserved(kIoSlotTable, {0, 4, 9});
  // One past the highest column of the table, 6.
  CheckUnserved(kFibreAttachmentTable, {7});
}

TEST_F(StorageColumns, BackplaneBoxPathAndRaidSystemColumns) {
  {
    // The pair 255 and 254 marks the edge of the -1 rule in column 19, the record's last byte.
    std::vector<ColumnCase> cases = {{1, {{0, Le16(2)}}, ASN_INTEGER, 2u},
                                     {19, {{204, {255}}}, ASN_INTEGER, kMinusOne},
                                     {19, {{204, {254}}}, ASN_INTEGER, 254u}};
    AddByteColumns(&cases, {{2, 2},
                            {4, 3},
                            {5, 12},
                            {6, 14},
                            {7, 15},
                            {10, 43},
                            {11, 45},
                            {12, 47},
                            {14, 124},
                            {15, 125},
                            {16, 132},
                            {17, 135}});
    // Column 18's field is the last but one of the record: 4 bytes, then the -1 byte.
    AddFullTexts(&cases, 205,
                 {{3, 4, 8}, {8, 16, 9}, {9, 25, 18}, {13, 48, 76}, {18, 200, 4}, {20, 136, 64}});
    CheckColumns(kBackplaneTable, cases);
  }
  {
    // 9 fits in a byte, so this case fixes the offset and byte order of column 1 but not its
    // width.
    std::vector<ColumnCase> cases = {{1, {{0, Le32(9)}}, ASN_INTEGER, 9u}};
    AddByteColumns(&cases, {{2, 4}, {3, 5}, {4, 6}, {5, 7}, {7, 76}});
    AddFullTexts(&cases, 80, {{6, 72, 4}, {8, 8, 64}});
    CheckColumns(kBoxPathTable, cases);
  }
  {
    // Column 6 is the last field: a text without a NUL ends with the record.
    std::vector<ColumnCase> cases = {{1, {{0, Le16(3)}}, ASN_INTEGER, 3u}};
    AddByteColumns(&cases, {{3, 257}, {4, 258}});
    // Column 2 fills 2 to 257, directly before the byte of column 3, so its trailing letters
    // overwrite columns 3 and 4 and the start of column 5 in that record.
    AddFullTexts(&cases, 323, {{2, 2, 255}, {5, 259, 32}, {6, 291, 32}});
    CheckColumns(kRaidSystemTable, cases);
  }
  // A record of 80 zero bytes with only the three index fields set: the word 4 at 0 and the bytes
  // 1 and 2 at 4 and 5. Distinct values show the order of the parts as well as their offsets.
  Record path(80, 0);
  records::PutU32(&path[0], 4);
  path[4] = 1;
  path[5] = 2;
  ASSERT_EQ(Load(kBoxPathTable, {path}), 0u);
  EXPECT_EQ(IndexOf(kBoxPathTable, 0), (std::vector<UINT>{4, 1, 2}));
  CheckUnserved(kBoxPathTable, {9});
}

TEST_F(StorageColumns, StorageSystemDescriptorsFollowTheirEntryNodes) {
  struct Expect {
    UINT descriptor;
    DWORD key_index;
    UINT highest_column;
    UINT full_length;
  };
  // Repeats the numbers instead of taking them from the layouts, so a changed key or column count
  // must be changed here too. The full length follows the depth in the node list: 11 for entries
  // declared with three arcs, such as the box table's, and 12 for those with four.
  const Expect expected[] = {{kBoxTable, 46, 29, 11},
                             {kChassisTable, 112, 26, 12},
                             {kIoSlotTable, 113, 3, 12},
                             {kPowerSupplyTable, 114, 9, 12},
                             {kFanTable, 115, 7, 12},
                             {kTempTable, 116, 8, 12},
                             {kBackplaneTable, 55, 20, 12},
                             {kFibreAttachmentTable, 138, 6, 12},
                             {kScsiAttachmentTable, 139, 9, 12},
                             {kBoxPathTable, 3, 8, 11},
                             {kRaidSystemTable, 130, 6, 11}};
  for (const Expect& e : expected) {
    const MibTableDescriptor& d = Descriptor(e.descriptor);
    // Adds the descriptor index to a failure message, since all tables share the same checks.
    SCOPED_TRACE(e.descriptor);
    EXPECT_EQ(d.key_index, e.key_index);
    EXPECT_EQ(d.highest_column, e.highest_column);
    EXPECT_EQ(d.full_entry_oid_length, e.full_length);
    // The descriptor's own OID leaves out the root and one more arc, so it is shorter than the
    // full length by a fixed amount.
    EXPECT_EQ(d.entry_oid.idLength, e.full_length - kTornelRootLength - 1);
    EXPECT_EQ(d.cache_mode, 1);
    // No set handler may be installed, as the tables are read-only.
    EXPECT_EQ(d.set, nullptr);
    EXPECT_NE(d.loader, nullptr);
  }
}

}  // namespace
}  // namespace storage_testing
