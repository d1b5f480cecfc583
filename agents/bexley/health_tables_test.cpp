// The health group's eighteen tables column by column with the edge cases of their records, their
// unserved columns, the index orders, and the SETs of the three log tables.
#include <algorithm>
#include <string>
#include <vector>

#include "agents/bexley/health.h"
#include "agents/bexley/health_records.h"
#include "agents/bexley/testing/health_records.h"
#include "agents/bexley/testing/recording_set_library.h"
#include "agents/bexley/testing/server_tables_fixture.h"
#include "common/records/health.h"

namespace {

using namespace server_tables_testing;  // NOLINT(google-build-using-namespace)
namespace slt = set_library_testing;

// Type expected of a number column. The cases compare it along with the value, so the right bytes
// under the wrong type still fail.
constexpr BYTE kInt = ASN_INTEGER;
constexpr BYTE kOctets = ASN_OCTETSTRING;

// Builds the string from a list of bytes, so that NULs inside it count. A plain literal turned
// into a string would end at the first one.
std::string Str(std::initializer_list<unsigned char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

class HealthTables : public ServerTables {
 protected:
  // Columns `first` to `last` of a table of words, each holding its own column number.
  void CheckWordColumns(UINT descriptor, UINT first, UINT last) {
    // One case for each column, all run against the same descriptor.
    std::vector<ColumnCase> cases;
    // The top bit is set and the low part is the column number: column 3 holds 0x80000003. That
    // catches a word cut to fewer bytes, and a column that reads its neighbour's offset.
    for (UINT c = first; c <= last; ++c)
      cases.push_back(
          {c, {{records::word_record::ColumnOffset(c), Le32(0x80000000u + c)}}, kInt, 0x80000000u + c});
    CheckColumns(descriptor, cases);
  }
};

TEST_F(HealthTables, LogColumns) {
  namespace c = critical_err;
  // The byte columns 4 and 5 answer their full length with NULs kept, while the text of column 6
  // ends at the first NUL. So 264 characters without a terminator come back whole, and a text
  // poked one byte after the start of the field is empty.
  CheckColumns(kCriticalErrTable,
               {
                   {1, {{c::kIndex, {7}}}, kInt, 7u},
                   {2, {{c::kColumn2, {2}}}, kInt, 2u},
                   {3, {{c::kColumn3, {255}}}, kInt, 255u},
                   {4, {{c::kBytes4, {1, 2, 3}}}, kOctets, Str({1, 2, 3})},
                   {4, {{c::kBytes4, {1, 0, 3}}}, kOctets, Str({1, 0, 3})},
                   {5, {{c::kBytes5, {9, 0, 0, 4}}}, kOctets, Str({9, 0, 0, 4})},
                   {6, {{c::kText6, Bytes("Fan 3 failed")}}, kOctets, std::string("Fan 3 failed")},
                   {6, {{c::kText6, Fill(264, 'e')}}, kOctets, std::string(264, 'e')},
                   {6, {{c::kText6 + 1, Bytes("after a NUL")}}, kOctets, std::string()},
               });
  // Column 0 and the first number past the last column, the two edges of the served range 1 to 6.
  // The other tables are checked in the same way.
  CheckUnserved(kCriticalErrTable, {0, 7});
  namespace m = corrected_mem;
  // One poke of four bytes covers both pairs. Column 5 answers the first two, 5 and 6, and column
  // 4 the two behind them, 7 and 8, so exchanging the offsets would fail both cases.
  CheckColumns(kCorrectedMemTable, {
                                       {1, {{m::kIndex, {3}}}, kInt, 3u},
                                       {2, {{m::kColumn2, {4}}}, kInt, 4u},
                                       {3, {{m::kBytes3, {0, 5, 0}}}, kOctets, Str({0, 5, 0})},
                                       // Columns 4 and 5 stand the other way round.
                                       {4, {{m::kBytes5, {5, 6, 7, 8}}}, kOctets, Str({7, 8})},
                                       {5, {{m::kBytes5, {5, 6, 7, 8}}}, kOctets, Str({5, 6})},
                                       {6, {{m::kText6, Fill(89, 'c')}}, kOctets, std::string(89, 'c')},
                                   });
  CheckUnserved(kCorrectedMemTable, {0, 7});
  namespace p = post_msg;
  // The text fills its field of 256 bytes with no NUL at the end, so the answer has to stop at the
  // size of the field.
  CheckColumns(kPostMsgTable, {
                                  {1, {{p::kIndex, {1}}}, kInt, 1u},
                                  {2, {{p::kColumn2, {2}}}, kInt, 2u},
                                  {3, {{p::kText3, Fill(256, 'p')}}, kOctets, std::string(256, 'p')},
                              });
  CheckUnserved(kPostMsgTable, {0, 4});
}

TEST_F(HealthTables, EventLogColumns) {
  namespace e = system_event;
  // Longer than the 128 bytes the record has room for, to take the event through the shortening
  // done when it is written.
  const std::vector<BYTE> data = Fill(200, 'd');
  // Column 9 takes its length from the count, not from the data: with the data field full, a count
  // of 0 gives an empty string and 10 gives ten bytes. Larger counts are held to 128, and
  // 0xFFFFFFFF is one of them, so it must not be taken for -1.
  CheckColumns(
      kEventLogTable,
      {
          {1, {{e::kIndex, Le32(9)}}, kInt, 9u},
          {2, {{e::kColumn2, Le32(3)}}, kInt, 3u},
          {3, {{e::kColumn3, Le32(0xFFFFFFFFu)}}, kInt, 0xFFFFFFFFu},
          {4, {{e::kColumn4, Le32(4)}}, kInt, 4u},
          {5, {{e::kColumn5, Le32(5)}}, kInt, 5u},
          {6, {{e::kBytes6, {7, 0xE8, 8, 0, 9, 12}}}, kOctets, Str({7, 0xE8, 8, 0, 9, 12})},
          {7, {{e::kBytes7, {7, 0xE8, 10, 5, 8, 0}}}, kOctets, Str({7, 0xE8, 10, 5, 8, 0})},
          {8, {{e::kText8, Bytes("Server reset")}}, kOctets, std::string("Server reset")},
          {9, {{e::kDataCount, Le32(0)}, {e::kData, Fill(128, 'd')}}, kOctets, std::string()},
          {9, {{e::kDataCount, Le32(10)}, {e::kData, Fill(128, 'd')}}, kOctets, std::string(10, 'd')},
          // The processor's 200 octets: the record keeps 128, the count says 200.
          {9, {{e::kDataCount, Le32(200)}, {e::kData, Fill(128, 'd')}}, kOctets, std::string(128, 'd')},
          {9,
           {{e::kDataCount, Le32(0xFFFFFFFFu)}, {e::kData, Fill(128, 'd')}},
           kOctets,
           std::string(128, 'd')},
      });
  CheckUnserved(kEventLogTable, {0, 10});
  // As the bridge service writes a 200-octet event: 128 of them.
  ASSERT_TRUE(health_testing::WriteRows(91, "Event", {health_testing::Event(9, "Machine check", data)}));
  // Rows come from the registry at load time, so the event just written is not visible to Answer
  // before this call. A result of 0 means that the load succeeded.
  ASSERT_EQ(Table(kEventLogTable).load(), 0u);
  EXPECT_EQ(Answer(kEventLogTable, 0, 9), std::string(128, 'd'));
  // The index is the single word of column 1, the event's number 9, and not the position of the
  // row, which is 0.
  EXPECT_EQ(IndexOf(kEventLogTable, 0), (std::vector<UINT>{9}));
}

TEST_F(HealthTables, ThermalAndUtilisationColumns) {
  namespace f = fan_table;
  // Columns 2 to 5 are consecutive bytes, so column c is byte c - 2 of the run: column 2 gives the
  // first and column 5 the last.
  CheckColumns(kFanTable, {
                              {1, {{f::kIndex, Le32(3)}}, kInt, 3u},
                              {2, {{f::kBytes2To5, {2, 3, 4, 5}}}, kInt, 2u},
                              {5, {{f::kBytes2To5, {2, 3, 4, 5}}}, kInt, 5u},
                          });
  CheckUnserved(kFanTable, {0, 6});
  // Byte 9 is never answered: column 10 is byte 10.
  CheckColumns(kRedundantFanTable, {
                                       {1, {{0, {0, 1, 3, 4, 5, 6, 7, 8, 9, 7, 3}}}, kInt, 0u},
                                       {2, {{0, {0, 1, 3, 4, 5, 6, 7, 8, 9, 7, 3}}}, kInt, 1u},
                                       {9, {{0, {0, 1, 3, 4, 5, 6, 7, 8, 9, 7, 3}}}, kInt, 9u},
                                       {10, {{0, {0, 1, 3, 4, 5, 6, 7, 8, 9, 7, 3}}}, kInt, 3u},
                                   });
  CheckUnserved(kRedundantFanTable, {0, 11});
  namespace t = temp_sensor_info;
  // The cases for columns 6 and 7 both put a 9 at offset 12, and neither column may answer it.
  // This pins down the two offsets around a byte that belongs to no column. The index part in
  // column 1 may be 0.
  CheckColumns(kTemperatureTable, {
                                      {1, {{t::kIndex1, {0}}}, kInt, 0u},
                                      {2, {{t::kIndex2, {12}}}, kInt, 12u},
                                      {3, {{t::kColumn3, {4}}}, kInt, 4u},
                                      // A number at an odd offset.
                                      {4, {{t::kColumn4, Le32(0x01020304u)}}, kInt, 0x01020304u},
                                      {5, {{t::kColumn5, Le32(65)}}, kInt, 65u},
                                      {6, {{t::kColumn6, {2}}, {12, {9}}}, kInt, 2u},
                                      {7, {{12, {9}}, {t::kColumn7, {5}}}, kInt, 5u},
                                  });
  CheckUnserved(kTemperatureTable, {0, 8});
  // Seven words, one for each column, with nothing else in the served range.
  CheckWordColumns(kPciUtilTable, 1, 7);
  CheckUnserved(kPciUtilTable, {0, 8});
  // Column c is byte c - 1 of the record. The first and the last column are enough to show a shift
  // by one.
  CheckColumns(kPowerConverterTable, {
                                         {1, {{0, {1, 2, 3, 4, 5, 6, 7, 8}}}, kInt, 1u},
                                         {8, {{0, {1, 2, 3, 4, 5, 6, 7, 8}}}, kInt, 8u},
                                     });
  CheckUnserved(kPowerConverterTable, {0, 9});
}

TEST_F(HealthTables, PowerSupplyColumns) {
  namespace r = ps_info;
  // Three kinds of strings meet here. Texts end at a NUL or at the size of their field, 33 bytes
  // for column 10 and 12 for column 14, while column 12 is a run of four bytes that keeps its
  // NULs.
  CheckColumns(kPowerSupplyTable,
               {
                   {1, {{r::kIndex1, {2}}}, kInt, 2u},
                   {2, {{r::kIndex2, {5}}}, kInt, 5u},
                   {3, {{r::kColumn3, {3}}}, kInt, 3u},
                   {4, {{r::kColumn4, Le32(4)}}, kInt, 4u},
                   {8, {{r::kColumn8, Le32(118)}}, kInt, 118u},
                   {9, {{r::kColumn9, {9}}}, kInt, 9u},
                   {10, {{r::kText10, Fill(33, 's')}}, kOctets, std::string(33, 's')},
                   {11, {{r::kText11, Bytes("TPS-1600W")}}, kOctets, std::string("TPS-1600W")},
                   {12, {{r::kBytes12, {1, 0, 3, 0}}}, kOctets, Str({1, 0, 3, 0})},
                   {13, {{r::kColumn13, {2}}}, kInt, 2u},
                   {14, {{r::kText14, Fill(12, 'v')}}, kOctets, std::string(12, 'v')},
                   // The writer's 33-byte field: the 8 bytes behind it are never read.
                   {16, {{r::kText16, Fill(41, 'm')}}, kOctets, std::string(33, 'm')},
                   {16, {{r::kText16, Bytes("Tornel 1600 W")}}, kOctets, std::string("Tornel 1600 W")},
                   {18, {{r::kColumn18, Le32(2)}}, kInt, 2u},
               });
  // Besides the two edges, 15 and 17 are gaps inside the range: their neighbours 14, 16 and 18 are
  // served.
  CheckUnserved(kPowerSupplyTable, {0, 15, 17, 19});
  // The two index numbers differ, so the check below would notice if they were exchanged.
  ASSERT_TRUE(health_testing::WriteRows(93, "PSInfo", {health_testing::PowerSupply(2, 5, "A", "B")}));
  ASSERT_EQ(Table(kPowerSupplyTable).load(), 0u);
  // Two arcs, column 1 before column 2.
  EXPECT_EQ(IndexOf(kPowerSupplyTable, 0), (std::vector<UINT>{2, 5}));
}

TEST_F(HealthTables, BatteryAndFailureColumns) {
  namespace b = sys_battery;
  std::vector<ColumnCase> battery;
  // Each number is eleven times its column, 33 for column 3, so no two columns share an answer.
  for (UINT c = 1; c <= 6; ++c)
    battery.push_back({c, {{b::ColumnOffset(c), Le32(c * 11)}}, kInt, c * 11});
  for (UINT c = 7; c <= 11; ++c)
    battery.push_back(
        {c, {{b::TextOffset(c), Bytes("text " + std::to_string(c))}}, kOctets, "text " + std::to_string(c)});
  // The last text column at its full 256 bytes, with no NUL to end it inside the field.
  battery.push_back({11, {{b::TextOffset(11), Fill(256, 'z')}}, kOctets, std::string(256, 'z')});
  // Column 7 is full while column 8 holds a text of its own. The answer must stop after 256 bytes
  // and not run on into "next".
  battery.push_back({7,
                     {{b::TextOffset(7), Fill(256, 'y')}, {b::TextOffset(8), Bytes("next")}},
                     kOctets,
                     std::string(256, 'y')});
  CheckColumns(kSysBatteryTable, battery);
  CheckUnserved(kSysBatteryTable, {0, 12});
  namespace p = power_fail;
  // The five leading columns are plain words. The text and the two numbers behind it are checked
  // separately below, as they do not follow the word layout.
  CheckWordColumns(kPowerFailTable, 1, 5);
  CheckColumns(kPowerFailTable, {
                                    {6, {{p::kText6, Fill(256, 'f')}}, kOctets, std::string(256, 'f')},
                                    {7, {{p::kColumn7, Le32(1724121600)}}, kInt, 1724121600u},
                                    {8, {{p::kColumn8, Le32(58)}}, kInt, 58u},
                                });
  CheckUnserved(kPowerFailTable, {0, 9});
  namespace i = interlock_fail;
  // Only four words come before the text here, one fewer than in the table above, so the text is
  // column 5 and not 6.
  CheckWordColumns(kInterlockFailTable, 1, 4);
  CheckColumns(kInterlockFailTable,
               {
                   {5, {{i::kText5, Bytes("Cover open")}}, kOctets, std::string("Cover open")},
                   {6, {{i::kColumn6, Le32(6)}}, kInt, 6u},
               });
  CheckUnserved(kInterlockFailTable, {0, 7});
}

TEST_F(HealthTables, MemoryColumns) {
  // All nine columns are words, the index included.
  CheckWordColumns(kHealth21410Table, 1, 9);
  CheckUnserved(kHealth21410Table, {0, 10});
  namespace h = health_21411;
  CheckColumns(
      kHealth21411Table,
      {
          {1, {{h::kIndex1, Le32(1)}}, kInt, 1u},
          {2, {{h::kIndex2, Le32(2)}}, kInt, 2u},
          {3, {{h::kText3, Fill(265, 't')}}, kOctets, std::string(265, 't')},
          {4, {{h::kColumn4, Le32(4)}}, kInt, 4u},
          {5, {{h::kColumn5, Le32(5)}}, kInt, 5u},
          // A flagged field: all 256 bytes while the flag is set, NULs included; else empty.
          {6, {{h::kData6, Bytes("data")}}, kOctets, std::string()},
          {6, {{h::kFlag6, {1}}, {h::kData6, Bytes("data")}}, kOctets, "data" + std::string(252, '\0')},
      });
  CheckUnserved(kHealth21411Table, {0, 7});
  // Fourteen words and no strings, so the helper covers every column of this table.
  CheckWordColumns(kMemBoardTable, 1, 14);
  CheckUnserved(kMemBoardTable, {0, 15});
  namespace m = mem_module;
  CheckWordColumns(kMemModuleTable, 1, 8);
  // Cases without pokes show what a zero record answers: column 11, a run of seven bytes, gives
  // seven NULs, while column 21 with its flag clear gives an empty text. For that flag 0x80 counts
  // as set just as 1 does, and then all 256 bytes are answered, even if they are all NUL.
  CheckColumns(
      kMemModuleTable,
      {
          {9, {{m::kText9, Bytes("CPU1_DIMM_A1")}}, kOctets, std::string("CPU1_DIMM_A1")},
          {10, {{m::kText10, Fill(256, 'n')}}, kOctets, std::string(256, 'n')},
          {11, {{m::kBytes11, {7, 0xE7, 0, 0x0F, 0, 0, 0}}}, kOctets, Str({7, 0xE7, 0, 0x0F, 0, 0, 0})},
          {11, {}, kOctets, std::string(7, '\0')},
          {12, {{m::kText12, Bytes("36E1C4A0")}}, kOctets, std::string("36E1C4A0")},
          {13, {{m::kText13, Bytes("P0")}}, kOctets, std::string("P0")},
          {14, {{m::kColumn14, Le32(14)}}, kInt, 14u},
          {15, {{m::kColumn15, Le32(15)}}, kInt, 15u},
          {16, {{m::kColumn16, Le32(16)}}, kInt, 16u},
          {17, {{m::kText17, Bytes("DDR4")}}, kOctets, std::string("DDR4")},
          {18, {{m::kText18, Fill(256, 'r')}}, kOctets, std::string(256, 'r')},
          {19, {{m::kColumn19, Le32(19)}}, kInt, 19u},
          {20, {{m::kColumn20, Le32(20)}}, kInt, 20u},
          // Column 21 as the bridge service writes it: a text after a flag byte left 0.
          {21, {{m::kText21, Bytes("Not Specified")}}, kOctets, std::string("Not Specified")},
          {21, {{m::kText21, Fill(256, 'q')}}, kOctets, std::string(256, 'q')},
          {21, {}, kOctets, std::string()},
          // A flag set: the 256 bytes whole.
          {21,
           {{m::kReaderFlag21, {1}}, {m::kText21, Bytes("abc")}},
           kOctets,
           "abc" + std::string(253, '\0')},
          {21, {{m::kReaderFlag21, {0x80}}}, kOctets, std::string(256, '\0')},
          {22, {{m::kColumn22, Le32(22)}}, kInt, 22u},
          {23, {{m::kColumn23, Le32(23)}}, kInt, 23u},
          {24, {{m::kColumn24, Le32(24)}}, kInt, 24u},
      });
  CheckUnserved(kMemModuleTable, {0, 25});
  namespace n = nvdimm_info;
  CheckWordColumns(kNvDimmTable, 1, 12);
  std::vector<ColumnCase> texts;
  // Each text carries its own column number, "nv 13" to "nv 19", so a wrong offset shows in the
  // answer.
  for (UINT c = 13; c <= 19; ++c)
    texts.push_back(
        {c, {{n::TextOffset(c), Bytes("nv " + std::to_string(c))}}, kOctets, "nv " + std::to_string(c)});
  // The last text is tried at full length as well, where no NUL marks its end.
  texts.push_back({19, {{n::TextOffset(19), Fill(256, 'w')}}, kOctets, std::string(256, 'w')});
  CheckColumns(kNvDimmTable, texts);
  CheckUnserved(kNvDimmTable, {0, 20});
}

// The NVDIMM index takes the number at 4 first; the others from offset 0 on.
TEST_F(HealthTables, IndexOrders) {
  using health_testing::NvDimm;
  // The numbers within each pair differ, so each row tells the two orders apart. The name goes to
  // column 13 and identifies the row later on.
  ASSERT_TRUE(health_testing::WriteRows(149, "NvDimmInfo",
                                        {NvDimm(0, 1, "A"), NvDimm(1, 0, "B"), NvDimm(3, 1, "C")}));
  ASSERT_EQ(Table(kNvDimmTable).load(), 0u);
  ASSERT_EQ(Descriptor(kNvDimmTable).row_count, 3u);
  // The row written with (0, 1) has the index 1.0, second number first. The rows keep the order in
  // which they were written: sorted by index, 0.1 would have come before 1.0.
  EXPECT_EQ(IndexOf(kNvDimmTable, 0), (std::vector<UINT>{1, 0}));
  EXPECT_EQ(IndexOf(kNvDimmTable, 1), (std::vector<UINT>{0, 1}));
  EXPECT_EQ(IndexOf(kNvDimmTable, 2), (std::vector<UINT>{1, 3}));
  // Ties the row to its index: the third record written is the third row, and its index is 1.3.
  EXPECT_EQ(Answer(kNvDimmTable, 2, 13), "C");
  // The larger number is put first, so this index would read 1.3 if the table used the order of
  // the NVDIMM rows.
  ASSERT_TRUE(WriteRecords(
      TableKey(kHealth21411Table),
      {Poked(health_21411::kSize, {{health_21411::kIndex1, Le32(3)}, {health_21411::kIndex2, Le32(1)}})}));
  ASSERT_EQ(Table(kHealth21411Table).load(), 0u);
  EXPECT_EQ(IndexOf(kHealth21411Table, 0), (std::vector<UINT>{3, 1}));
  // The first index number is 0, which is a valid arc and must be neither dropped nor moved.
  ASSERT_TRUE(
      WriteRecords(TableKey(kSysBatteryTable), {Poked(sys_battery::kSize, {{0, Le32(0)}, {4, Le32(1)}})}));
  ASSERT_EQ(Table(kSysBatteryTable).load(), 0u);
  EXPECT_EQ(IndexOf(kSysBatteryTable, 0), (std::vector<UINT>{0, 1}));
}

// Values of another size or type are no rows, with one line on stderr for the key.
TEST_F(HealthTables, ValuesOfAnotherFormAreNoRows) {
  namespace e = system_event;
  // The first and last values are sound. Between them stand one that is a byte short, one of the
  // right size but of type REG_SZ, and one that is a byte too long. Sound values on both sides
  // show that a bad one does not end the load.
  ASSERT_TRUE(WriteKeyValues(TableKey(kEventLogTable),
                             {{u"Event000", REG_BINARY, health_testing::Event(1, "one", {})},
                              {u"Event001", REG_BINARY, Record(e::kSize - 1, 1)},
                              {u"Event002", REG_SZ, Record(e::kSize, 1)},
                              {u"Event003", REG_BINARY, Record(e::kSize + 1, 1)},
                              {u"Event004", REG_BINARY, health_testing::Event(4, "four", {})}}));
  ::testing::internal::CaptureStderr();
  // Skipping values is not a failure of the load: it still returns 0 and serves the rows that
  // remain.
  ASSERT_EQ(Table(kEventLogTable).load(), 0u);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(Descriptor(kEventLogTable).row_count, 2u);
  // The skipped values leave no gaps, so Event004 is row 1 and not row 4.
  EXPECT_EQ(Answer(kEventLogTable, 1, 8), "four");
  // Three values were skipped but there is a single newline: the key gets one line with a count,
  // not a line for each value.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_NE(errors.find("3 value(s) skipped"), std::string::npos) << errors;
}

class HealthTableSets : public HealthTables {
 protected:
  // A SET of `column` of row `row` through the table's set handler, with an INTEGER.
  UINT Set(UINT descriptor, UINT row, UINT column, LONG number) {
    // The name stays empty because the set handlers take the instance from the row's index, not
    // from the varbind. The value alone is filled in.
    SnmpVarBind varbind{};
    varbind.value = slt::Integer(number);
    // Goes straight to the table's handler, past the engine and its checks. The table must have
    // been loaded with more than `row` rows, since the pointer is taken without a check.
    return Descriptor(descriptor).set(&Descriptor(descriptor).rows[row], column, &varbind);
  }
  // A member of the fixture, so the recorder is in place before the body of a test runs and stays
  // until the test is over.
  slt::RecordingFernlea fernlea_;
};

TEST_F(HealthTableSets, ColumnTwoGoesToFernleaWithTheRowsIndex) {
  // The index numbers 5 and 12 differ from the row positions 0 and 1, so the recorded instance
  // shows which of the two was sent.
  ASSERT_TRUE(health_testing::WriteRows(
      91, "Event", {health_testing::Event(5, "five", {}), health_testing::Event(12, "twelve", {})}));
  ASSERT_TRUE(
      WriteRecords(TableKey(kCriticalErrTable), {Poked(critical_err::kSize, {{critical_err::kIndex, {3}}})}));
  ASSERT_TRUE(WriteRecords(TableKey(kCorrectedMemTable),
                           {Poked(corrected_mem::kSize, {{corrected_mem::kIndex, {4}}})}));
  for (UINT d : {kEventLogTable, kCriticalErrTable, kCorrectedMemTable})
    ASSERT_EQ(Table(d).load(), 0u);
  // Taken before the first SET, to be compared once all the SETs are done.
  const LONGLONG loaded = Descriptor(kEventLogTable).load_time;
  // The result 2 is SNMP's noSuchName, given for a column that takes no SET.
  EXPECT_EQ(Set(kEventLogTable, 0, 3, 1), 2u);
  EXPECT_TRUE(slt::g_calls.empty()) << "column 3 never reaches fernlea";
  // Row 1 is the event with index 12, so the instance recorded for this call must be 2.12.
  EXPECT_EQ(Set(kEventLogTable, 1, 2, 3), 0u);
  EXPECT_EQ(Set(kCriticalErrTable, 0, 2, 4), 0u);
  EXPECT_EQ(Set(kCorrectedMemTable, 0, 2, 5), 0u);
  // Column 6 exists and can be read, but a SET of it is refused in the same way as column 3 above,
  // so it adds no call to the three.
  EXPECT_EQ(Set(kCorrectedMemTable, 0, 6, 5), 2u);
  ASSERT_EQ(slt::g_calls.size(), 3u);
  EXPECT_EQ(slt::g_calls[0].command, 6069u);
  // The column comes first, then the row's index.
  EXPECT_EQ(slt::g_calls[0].instance, (std::vector<UINT>{2, 12}));
  EXPECT_EQ(slt::g_calls[0].type, ASN_INTEGER);
  EXPECT_EQ(slt::g_calls[0].number, 3);
  EXPECT_EQ(slt::g_calls[1].command, 6009u);
  EXPECT_EQ(slt::g_calls[1].instance, (std::vector<UINT>{2, 3}));
  EXPECT_EQ(slt::g_calls[2].command, 6014u);
  EXPECT_EQ(slt::g_calls[2].instance, (std::vector<UINT>{2, 4}));
  // No table is made stale: the rows stay until the next load.
  for (UINT d : {kEventLogTable, kCriticalErrTable, kCorrectedMemTable})
    EXPECT_NE(Descriptor(d).load_time, 0) << d;
  // An equal time rules out a reload during the SETs as well, which a check for a nonzero time
  // would miss.
  EXPECT_EQ(Descriptor(kEventLogTable).load_time, loaded);
  // A refusal, and a library that cannot be loaded: 5.
  slt::g_result = 1;
  // The library's own result of 1 is not passed on; it becomes 5, SNMP's genErr. The call was made
  // all the same, which brings the count to 4.
  EXPECT_EQ(Set(kEventLogTable, 0, 2, 1), 5u);
  EXPECT_EQ(slt::g_calls.size(), 4u);
  slt::RecordingFernlea::Unloadable();
  // The answer is the same 5, but this time nothing is recorded. The count of calls is what
  // separates a refusal from a library that did not load.
  EXPECT_EQ(Set(kEventLogTable, 0, 2, 1), 5u);
  EXPECT_EQ(slt::g_calls.size(), 4u);
}

}  // namespace
