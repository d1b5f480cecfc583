// The SCSI group's thirteen tables: every column from bytes poked into a zero record, texts stored and
// answered through the engine and ending at their fields, counts cut to their fields' room (a 32-bit
// count among them), the -1 rules and constant columns, the indexes, and the loads' outcomes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/drumlin/testing/column_case_builders.h"
#include "agents/drumlin/testing/storage_groups_fixture.h"
#include "platform/snmpapi/snmpapi.h"

namespace storage_testing {
namespace {

// The columns are checked one case at a time, then a whole record is loaded to check the index,
// which single columns do not show.
TEST_F(StorageColumns, ScsiControllerColumns) {
  std::vector<ColumnCase> cases = {
      // Column 5 is always empty, whatever the record holds.
      {5, {{0, Bytes(std::string(289, 'x'))}}, ASN_OCTETSTRING, std::string()},
  };
  AddWords(&cases, ASN_INTEGER, {{1, 157}, {11, 28}, {14, 56}});
  AddWords(&cases, ASN_COUNTER32, {{8, 16}, {9, 20}, {10, 24}});
  AddNumbers(&cases, ASN_INTEGER, {{2, 60}, {3, 2}, {6, 3}, {7, 4}, {12, 5}});
  AddTexts(&cases, {{4, 6, 10}, {13, 32, 24}, {15, 76, 81}});
  // The last field: a full text ends with the record.
  cases.push_back({16, {{161, Bytes(std::string(128, 'p'))}}, ASN_OCTETSTRING, std::string(128, 'p')});
  CheckColumns(kScsiControllerTable, cases);
  // 0 and 17 are the numbers just outside the served range of 1 to 16.
  CheckUnserved(kScsiControllerTable, {0, 17});

  // The index must come out as the word at 157 followed by the byte at 60, so 7 and 1 give {7, 1},
  // although the byte comes first in the record.
  Record record(289, 0);
  records::PutU32(&record[157], 7);
  record[60] = 1;
  ASSERT_EQ(Load(kScsiControllerTable, {record}), 0u);
  EXPECT_EQ(IndexOf(kScsiControllerTable, 0), (std::vector<UINT>{7, 1}));
}

// Both counted columns are tried with counts inside and beyond their 16 bytes. In the oversized
// cases the byte right after the room is set too: 30 is the count of column 10 and 47 the start of
// column 9, so one byte too many would show in the answer. The four-byte case has NULs at both
// ends and must keep its full length, since counted data does not stop at a NUL.
TEST_F(StorageColumns, ScsiLogicalDriveCountsStayInTheirRoom) {
  const std::string data = Letters(40, 'A');
  std::vector<ColumnCase> cases = {
      {7, {{13, {0}}, {14, Bytes(data.substr(0, 16))}}, ASN_OCTETSTRING, std::string()},
      {7, {{13, {4}}, {14, {0, 255, 1, 0}}}, ASN_OCTETSTRING, std::string("\0\xff\x01\0", 4)},
      {7, {{13, {200}}, {14, Bytes(data.substr(0, 16))}, {30, {9}}}, ASN_OCTETSTRING, data.substr(0, 16)},
      {10, {{30, {3}}, {31, Bytes(data.substr(0, 16))}}, ASN_OCTETSTRING, data.substr(0, 3)},
      {10, {{30, {17}}, {31, Bytes(data.substr(0, 16))}, {47, {1}}}, ASN_OCTETSTRING, data.substr(0, 16)},
      {11, {{51, {255}}}, ASN_GAUGE32, kMinusOne},
      {11, {{51, {254}}}, ASN_GAUGE32, 254u},
  };
  AddWords(&cases, ASN_INTEGER, {{1, 0}, {6, 9}, {9, 47}});
  AddNumbers(&cases, ASN_INTEGER, {{2, 64}, {3, 5}, {4, 6}, {5, 7}, {8, 8}});
  AddTexts(&cases, {{12, 52, 12}});
  CheckColumns(kScsiLogDrvTable, cases);
  CheckUnserved(kScsiLogDrvTable, {13});
}

TEST_F(StorageColumns, ScsiPhysicalDriveColumns) {
  // The two gauges turn 255 into -1, and 254 marks the edge of that rule for column 27. Column 31
  // is tried with an empty record and with bytes 108 to 120 filled, and must answer -1 both times.
  // The 16-bit value has its top bit set, so an answer that extended the sign would differ.
  std::vector<ColumnCase> cases = {
      {27, {{105, {255}}}, ASN_GAUGE32, kMinusOne},
      {27, {{105, {254}}}, ASN_GAUGE32, 254u},
      {28, {{106, {255}}}, ASN_GAUGE32, kMinusOne},
      {31, {}, ASN_INTEGER, kMinusOne},
      {31, {{108, Bytes(std::string(13, 'x'))}}, ASN_INTEGER, kMinusOne},
      {38, {{187, Le16(0xBEEF)}}, ASN_INTEGER, 0xBEEFu},
  };
  // Column 21 is an INTEGER among counters, so it is listed here and left out of the counter list
  // below.
  AddWords(&cases, ASN_INTEGER, {{1, 190}, {7, 34}, {21, 84}, {25, 100}, {33, 123}});
  // Columns 11 to 14 read the words at 48, 44, 56 and 52.
  AddWords(&cases, ASN_COUNTER32,
           {{10, 40},
            {11, 48},
            {12, 44},
            {13, 56},
            {14, 52},
            {15, 60},
            {16, 64},
            {17, 68},
            {18, 72},
            {19, 76},
            {20, 80},
            {22, 88},
            {23, 92},
            {24, 96}});
  AddNumbers(&cases, ASN_INTEGER,
             {{2, 132},
              {3, 2},
              {8, 38},
              {9, 39},
              {26, 104},
              {29, 107},
              {32, 122},
              {34, 127},
              {35, 121},
              {36, 131},
              {39, 189}});
  AddTexts(&cases, {{4, 3, 17}, {5, 20, 5}, {6, 25, 9}, {30, 133, 42}, {37, 175, 12}});
  CheckColumns(kScsiPhyDrvTable, cases);
  CheckUnserved(kScsiPhyDrvTable, {40});
}

TEST_F(StorageColumns, ScsiDeviceColumns) {
  std::vector<ColumnCase> cases;
  AddWords(&cases, ASN_INTEGER, {{1, 71}, {12, 52}, {14, 56}, {15, 60}, {16, 64}});
  AddWords(&cases, ASN_COUNTER32, {{8, 36}, {9, 40}, {10, 44}, {11, 48}});
  AddNumbers(&cases, ASN_INTEGER, {{2, 69}, {3, 2}, {4, 3}, {13, 4}, {17, 68}, {18, 70}});
  AddTexts(&cases, {{5, 5, 17}, {6, 22, 5}, {7, 27, 9}});
  CheckColumns(kScsiDeviceTable, cases);
  // Three different values at 71, 69 and 2 show that the index parts come in column order; a swap
  // of any two would change the result.
  Record record(84, 0);
  records::PutU32(&record[71], 6);
  record[69] = 2;
  record[2] = 3;
  ASSERT_EQ(Load(kScsiDeviceTable, {record}), 0u);
  EXPECT_EQ(IndexOf(kScsiDeviceTable, 0), (std::vector<UINT>{6, 2, 3}));
}

TEST_F(StorageColumns, CdDriveAndLibraryColumns) {
  {
    std::vector<ColumnCase> cases;
    AddWords(&cases, ASN_INTEGER, {{1, 39}});
    AddNumbers(&cases, ASN_INTEGER, {{2, 1}, {3, 2}, {4, 3}});
    AddTexts(&cases, {{5, 13, 17}, {6, 4, 9}, {7, 30, 9}});
    CheckColumns(kScsiCdDriveTable, cases);
  }
  const std::string data = Letters(32, 'a');
  // Column 10 has its count at 92 and room for 32 bytes. With a count of 33, the byte at 125 is
  // set to 1 and would be the 33rd byte of the answer if the cut failed; it belongs to the index
  // word of column 1.
  std::vector<ColumnCase> cases = {
      {10, {{92, {2}}, {93, Bytes(data)}}, ASN_OCTETSTRING, data.substr(0, 2)},
      {10, {{92, {33}}, {93, Bytes(data)}, {125, {1}}}, ASN_OCTETSTRING, data},
  };
  AddWords(&cases, ASN_INTEGER, {{1, 125}});
  AddNumbers(&cases, ASN_INTEGER, {{2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {12, 91}});
  AddTexts(&cases, {{7, 15, 17}, {8, 6, 9}, {9, 32, 50}, {11, 82, 9}});
  CheckColumns(kScsiCdLibraryTable, cases);
  // The cache mode is set when the tables are installed at start-up, so it can be checked here
  // without another load.
  EXPECT_EQ(Descriptor(kScsiCdDriveTable).cache_mode, 0);
  EXPECT_EQ(Descriptor(kScsiCdLibraryTable).cache_mode, 0);
}

TEST_F(StorageColumns, TapeDriveAndCounterColumns) {
  {
    std::vector<ColumnCase> cases;
    AddWords(&cases, ASN_INTEGER, {{1, 386}, {13, 194}});
    // Columns 16 and 17 read the bytes at 200 and 199.
    AddNumbers(&cases, ASN_INTEGER,
               {{2, 60},
                {3, 2},
                {4, 3},
                {5, 4},
                {6, 5},
                {7, 6},
                {9, 57},
                {10, 58},
                {11, 59},
                {15, 198},
                {16, 200},
                {17, 199},
                {18, 201}});
    AddTexts(&cases, {{8, 7, 50}, {12, 61, 128}, {14, 189, 5}, {19, 203, 128}, {20, 331, 5}, {21, 336, 50}});
    CheckColumns(kScsiPhyTapeTable, cases);
  }
  // The five counters are the words from 4 to 20, four bytes apart, and the index word stands at
  // the odd offset 25.
  std::vector<ColumnCase> cases;
  AddWords(&cases, ASN_INTEGER, {{1, 25}});
  AddWords(&cases, ASN_COUNTER32, {{5, 4}, {6, 8}, {7, 12}, {8, 16}, {9, 20}});
  AddNumbers(&cases, ASN_INTEGER, {{2, 24}, {3, 2}, {4, 3}});
  CheckColumns(kScsiTapeCountersTable, cases);
  // All four index parts are set, the second one to zero. A zero part must still appear in the
  // index, giving {3, 0, 1, 4} and not a shorter list.
  Record record(29, 0);
  records::PutU32(&record[25], 3);
  record[24] = 0;
  record[2] = 1;
  record[3] = 4;
  ASSERT_EQ(Load(kScsiTapeCountersTable, {record}), 0u);
  EXPECT_EQ(IndexOf(kScsiTapeCountersTable, 0), (std::vector<UINT>{3, 0, 1, 4}));
}

TEST_F(StorageColumns, TapeLibraryCountIsAWordCutToItsRoom) {
  const std::string data = Letters(561, 'A');
  // The data starts at 639 and its 561 letters reach the end of the 1200-byte record. A count of
  // 561 is therefore the largest that fits, and the last case expects the same answer as that one.
  // Column 12 is filled over with 'x' and must stay empty.
  std::vector<ColumnCase> cases = {
      {12, {{0, Bytes(std::string(600, 'x'))}}, ASN_OCTETSTRING, std::string()},
      {18, {{635, Le32(0)}, {639, Bytes(data)}}, ASN_OCTETSTRING, std::string()},
      {18, {{635, Le32(5)}, {639, Bytes(data)}}, ASN_OCTETSTRING, data.substr(0, 5)},
      {18, {{635, Le32(561)}, {639, Bytes(data)}}, ASN_OCTETSTRING, data},
      // A count of 4 GiB neither allocates it nor reads past the record.
      {18, {{635, Le32(0xFFFFFFFFu)}, {639, Bytes(data)}}, ASN_OCTETSTRING, data},
  };
  AddWords(&cases, ASN_INTEGER, {{1, 631}});
  AddWords(&cases, ASN_COUNTER32, {{8, 7}, {9, 11}});
  AddNumbers(&cases, ASN_INTEGER,
             {{2, 226}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 6}, {13, 227}, {14, 617}, {15, 618}, {16, 619}});
  AddTexts(&cases, {{10, 15, 161}, {11, 176, 50}, {17, 621, 10}});
  CheckColumns(kScsiLibraryTable, cases);
}

TEST_F(StorageColumns, SasAdapterAndPhysicalDriveColumns) {
  {
    std::vector<ColumnCase> cases;
    AddWords(&cases, ASN_INTEGER, {{1, 0}});
    // Columns 4 to 6 read the bytes at 136, 134 and 135.
    AddNumbers(&cases, ASN_INTEGER, {{3, 133}, {4, 136}, {5, 134}, {6, 135}});
    AddTexts(&cases, {{2, 4, 129}, {7, 173, 83}, {8, 139, 17}, {9, 156, 17}});
    cases.push_back({10, {{256, Bytes(std::string(256, 'q'))}}, ASN_OCTETSTRING, std::string(256, 'q')});
    CheckColumns(kSasHbaTable, cases);
  }
  std::vector<ColumnCase> cases;
  // The words at 381 and 385 and the counters at 358 and 366 are unaligned, so the reader must put
  // them together from bytes.
  AddWords(&cases, ASN_INTEGER, {{1, 0}, {2, 4}, {8, 8}, {26, 381}, {27, 385}});
  AddWords(&cases, ASN_COUNTER32, {{9, 12}, {20, 358}, {22, 366}});
  AddWords(&cases, ASN_GAUGE32, {{21, 362}});
  AddNumbers(&cases, ASN_INTEGER,
             {{5, 18},
              {6, 20},
              {11, 21},
              {12, 22},
              {14, 23},
              {15, 24},
              {16, 26},
              {18, 356},
              {19, 357},
              {23, 389},
              {24, 379},
              {25, 380}});
  AddTexts(&cases, {{3, 155, 81},
                    {4, 236, 41},
                    {7, 277, 9},
                    {10, 286, 41},
                    {13, 327, 12},
                    {17, 339, 17},
                    {28, 400, 17},
                    {29, 417, 8},
                    {30, 425, 9}});
  cases.push_back({31, {{434, Bytes(std::string(24, 'r'))}}, ASN_OCTETSTRING, std::string(24, 'r')});
  CheckColumns(kSasPhyDrvTable, cases);

  // Key number 153 is the one the table was declared with. The row comes from the builder, so this
  // also checks that the builder puts its texts where columns 3 and 7 read them, and that adapter
  // 1 and drive 3 become the index in that order.
  ASSERT_TRUE(WriteRows(153, u"SasPhyDrv", {SasPhyDrv(1, 3, "MZ-3000 SAS", "S3X0042", "C1D4")}));
  ASSERT_EQ(Table(kSasPhyDrvTable).load(), 0u);
  EXPECT_EQ(IndexOf(kSasPhyDrvTable, 0), (std::vector<UINT>{1, 3}));
  EXPECT_EQ(Answer(kSasPhyDrvTable, 0, 3), "MZ-3000 SAS");
  EXPECT_EQ(Answer(kSasPhyDrvTable, 0, 7), "C1D4");
}

TEST_F(StorageColumns, SasLogicalDriveListsAreRawWordsCutToSixteen) {
  // Builds the words 1 to 16 as 64 little-endian bytes, the full size of one list. Since the
  // values differ, a cut at the wrong place or words out of order would show.
  std::vector<BYTE> words;
  for (DWORD w = 1; w <= 16; ++w)
    for (BYTE b : Le32(w))
      words.push_back(b);
  // Built from a range and not from a C string, because most of these bytes are zero and the text
  // would otherwise end early.
  const std::string all(words.begin(), words.end());
  // The first list has its count at 166 and its words at 170 to 233; the second has its count at
  // 234 and its words at 238 to 301. A count of 2 answers 8 bytes, and one of 40 is cut to 16
  // words. The bytes set at 302 and 303 lie after the second list and must not appear. The gauge
  // value of 200 has its top bit set and must stay positive.
  std::vector<ColumnCase> cases = {
      {9,
       {{166, Le32(2)}, {170, Le32(5)}, {174, Le32(6)}},
       ASN_OCTETSTRING,
       std::string("\x05\0\0\0\x06\0\0\0", 8)},
      {9, {{166, Le32(0)}, {170, words}}, ASN_OCTETSTRING, std::string()},
      {9, {{166, Le32(40)}, {170, words}}, ASN_OCTETSTRING, all},
      // A count whose four-fold wraps 32 bits is cut to the room as well.
      {9, {{166, Le32(0x40000001u)}, {170, words}}, ASN_OCTETSTRING, all},
      {10, {{234, Le32(1)}, {238, words}}, ASN_OCTETSTRING, all.substr(0, 4)},
      {10, {{234, Le32(0xFFFFFFFFu)}, {238, words}, {302, {1, 1}}}, ASN_OCTETSTRING, all},
      {12, {{20, {200}}}, ASN_GAUGE32, 200u},
  };
  AddWords(&cases, ASN_INTEGER, {{1, 0}, {2, 4}, {6, 16}, {7, 8}, {8, 12}});
  AddNumbers(&cases, ASN_INTEGER, {{3, 21}, {4, 165}, {5, 22}});
  AddTexts(&cases, {{11, 152, 13}});
  CheckColumns(kSasLogDrvTable, cases);
}

TEST_F(StorageColumns, SasTapeDriveColumnsAndTheEntriesMarkedWritable) {
  std::vector<ColumnCase> cases;
  AddWords(&cases, ASN_INTEGER, {{1, 0}, {2, 4}});
  AddNumbers(&cases, ASN_INTEGER, {{5, 11}, {6, 8}});
  AddTexts(&cases, {{3, 140, 81}, {4, 221, 129}, {7, 350, 9}, {8, 359, 65}});
  // The text fills 424 to 447, the last bytes of the 448-byte record, so it ends without a
  // terminator and with nothing after it.
  cases.push_back({9, {{424, Bytes(std::string(24, 's'))}}, ASN_OCTETSTRING, std::string(24, 's')});
  CheckColumns(kSasTapeDrvTable, cases);
  // The four SAS entries are marked writable, the others not; no table of the group takes a SET.
  for (const MibNode& node : g_scsi_nodes.nodes) {
    // Other kinds of node are passed over, because the checks below look up a table's descriptor.
    if (node.kind != kMibNodeTableEntry) continue;
    // The first number of a node's identifier within the group is 5 for the SAS branch.
    const bool sas = node.oid.ids[0] == 5;
    EXPECT_EQ(node.access, sas ? kMibAccessWritable : 0u) << node.item_id;
    // A node marked writable has no set handler either, so the access mark alone does not make a
    // table take a SET.
    EXPECT_EQ(Descriptor(node.descriptor_index).set, nullptr);
  }
}

TEST_F(StorageColumns, EmptyKeysGiveNoRowsAndAFreshLoadTime) {
  // The storage system and IDE groups are covered too, so a table added to any of the three lists
  // is tested here without further changes.
  for (const auto& tables : {ScsiTables(), StorageSystemTables(), IdeTables()}) {
    for (const StorageTableDef& def : tables) {
      const UINT d = def.table->columns->descriptor;
      SCOPED_TRACE(def.table->name);
      // The clock moves before each load, so a load time left over from earlier cannot equal the
      // current one.
      winhost::clock::Advance(1000 * 1000);
      // A key without values is a successful load: no rows, but a new load time. The next test
      // shows the contrast with a key that is missing.
      ASSERT_EQ(Load(d, {}), 0u);
      EXPECT_EQ(Descriptor(d).row_count, 0u);
      EXPECT_EQ(Descriptor(d).load_time, CurrentTime64());
    }
  }
}

TEST_F(StorageColumns, AMissingKeyLeavesTheTableEmptyAndStale) {
  ASSERT_EQ(Load(kSasPhyDrvTable, {SasPhyDrv(1, 1)}), 0u);
  ASSERT_EQ(Descriptor(kSasPhyDrvTable).row_count, 1u);
  // The time of the good load is kept for comparison. The clock is then moved on before the
  // failing load, so a load time renewed by mistake would differ from it.
  const LONGLONG loaded = Descriptor(kSasPhyDrvTable).load_time;
  ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, KeyOf(kSasPhyDrvTable).c_str()), ERROR_SUCCESS);
  winhost::clock::Advance(1000 * 1000);
  // The failing load must report an error and also drop the row loaded before; old rows are not
  // served in place of the missing key.
  EXPECT_NE(Table(kSasPhyDrvTable).load(), 0u);
  EXPECT_EQ(Descriptor(kSasPhyDrvTable).row_count, 0u);
  EXPECT_EQ(Descriptor(kSasPhyDrvTable).load_time, loaded);  // loaded again at the next request
  // Once the key is back, an ordinary load recovers, now with two rows.
  ASSERT_EQ(Load(kSasPhyDrvTable, {SasPhyDrv(1, 1), SasPhyDrv(1, 2)}), 0u);
  EXPECT_EQ(Descriptor(kSasPhyDrvTable).row_count, 2u);
}

TEST_F(StorageColumns, RecordsOfAnotherSizeOrTypeGiveNoRow) {
  Record good = SasPhyDrv(1, 1, "good");
  // Four values are written: A is one byte too long, B is right, C has another registry type and D
  // is one byte short. The size must match exactly, so a longer record is not accepted by reading
  // only its first part.
  Record longer = good;
  longer.push_back(0);
  ASSERT_TRUE(agent_testing::WriteTable(153, {{u"A", REG_BINARY, longer},
                                              {u"B", REG_BINARY, good},
                                              {u"C", REG_DWORD, {1, 0, 0, 0}},
                                              {u"D", REG_BINARY, Record(good.begin(), good.end() - 1)}}));
  ::testing::internal::CaptureStderr();
  // Skipping records does not make the load fail. Standard error is captured only to keep it out
  // of the test output, and the captured text is dropped.
  ASSERT_EQ(Table(kSasPhyDrvTable).load(), 0u);
  ::testing::internal::GetCapturedStderr();
  // One row remains, and its text shows that it is B and not one of the others.
  ASSERT_EQ(Descriptor(kSasPhyDrvTable).row_count, 1u);
  EXPECT_EQ(Answer(kSasPhyDrvTable, 0, 3), "good");
}

TEST_F(StorageColumns, AFailingReturnOfATextIsGenErr) {
  ASSERT_EQ(Load(kSasPhyDrvTable, {SasPhyDrv(1, 1, "model")}), 0u);
  // Armed after the load, so the next allocation to fail is the one for the answer. The load
  // itself has already succeeded.
  winhost::snmpapi::FailNthAllocation(1);
  EXPECT_EQ(Answer(kSasPhyDrvTable, 0, 3), "<status 5>");
  winhost::snmpapi::FailNthAllocation(0);
  EXPECT_EQ(Answer(kSasPhyDrvTable, 0, 3), "model");
  // A counted column copies into a buffer of the answer's own.
  Record logical(304, 0);
  // A count of one word gives the answer four bytes to copy, so there is data for the failing
  // allocation to hold.
  records::PutU32(&logical[166], 1);
  ASSERT_EQ(Load(kSasLogDrvTable, {logical}), 0u);
  winhost::snmpapi::FailNthAllocation(1);
  EXPECT_EQ(Answer(kSasLogDrvTable, 0, 9), "<status 5>");
  // The failure setting outlives a single call, so it is cleared again before the test ends.
  winhost::snmpapi::FailNthAllocation(0);
}

TEST_F(StorageColumns, TheLoaderFillsTheEnginesCurrentDescriptor) {
  ASSERT_TRUE(WriteRecords(KeyOf(kIdeControllerTable), {Record(699, 0)}));
  // In the first half the current descriptor already belongs to the table being loaded, which is
  // the plain case.
  g_drumlin.current_descriptor = &Descriptor(kIdeControllerTable);
  ASSERT_EQ(Table(kIdeControllerTable).load(), 0u);
  EXPECT_EQ(Descriptor(kIdeControllerTable).row_count, 1u);
  // Pointed at another table, the loader fills its own descriptor and leaves the other alone.
  g_drumlin.current_descriptor = &Descriptor(kAtaDiskTable);
  // The two records are filled with 0 and 1, so their index byte at offset 0 differs and both give
  // a row. The count must go from one to two in the table's own descriptor, while the one pointed
  // at stays at zero.
  ASSERT_TRUE(WriteRecords(KeyOf(kIdeControllerTable), {Record(699, 0), Record(699, 1)}));
  ASSERT_EQ(Table(kIdeControllerTable).load(), 0u);
  EXPECT_EQ(Descriptor(kIdeControllerTable).row_count, 2u);
  EXPECT_EQ(Descriptor(kAtaDiskTable).row_count, 0u);
}

}  // namespace
}  // namespace storage_testing
