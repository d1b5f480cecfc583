// The fibre-array group's fourteen tables: every column from bytes poked into a zero record, texts and
// counts that end at their fields, the -1 rules, the indexes, the host controllers as the collector
// writes them, the thresholds paired by position with the physical drives, the engine-stored fields,
// the set handlers of the three writable tables, and the tables behind the real engine and brisco.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "agents/drumlin/drumlin.h"
#include "agents/drumlin/fibre_array.h"
#include "agents/drumlin/testing/column_case_builders.h"
#include "agents/drumlin/testing/fibre_array_records.h"
#include "agents/drumlin/testing/recording_set_library.h"
#include "agents/drumlin/testing/storage_groups_fixture.h"
#include "agents/framework/extension_agent.h"
#include "platform/base/clock.h"
#include "platform/loader/loader.h"
#include "platform/snmpapi/snmpapi.h"
#include "platform/testing/host_root.h"
#include "tornel_config.h"

namespace fibre_array_testing {
namespace {

using namespace column_testing;  // NOLINT(google-build-using-namespace): the case vocabulary
using agent_testing::TableKeyPath;

// The group's tables one column at a time, with the real engine (for the fields it stores and
// returns) and their rows freed after each case.
using FibreArrayColumns = storage_testing::EngineColumns<FibreArrayTable, FreeFibreArrayRows>;

TEST_F(FibreArrayColumns, ArrayControllerColumns) {
  std::vector<ColumnCase> cases = {
      {1, {{0, Le16(0xFFFF)}, {2, {7}}}, ASN_INTEGER, 65535u},
      {13, {{132, Le32(0xFFFFFFFFu)}}, ASN_COUNTER32, 4294967295u},
  };
  AddHalves(&cases, ASN_INTEGER, {{1, 0}});
  AddNumbers(&cases, ASN_INTEGER,
             {{2, 2}, {3, 3}, {5, 14}, {6, 4}, {10, 103}, {11, 100}, {12, 101}, {15, 106}, {16, 107}});
  AddWords(&cases, ASN_COUNTER32, {{13, 132}});
  AddTexts(&cases, {{4, 5, 5}, {7, 10, 4}, {8, 15, 17}, {9, 32, 68}, {14, 112, 20}});
  CheckColumns(kFcaArrayControllerTable, cases);
  // Column 17 and 0: the stdout line and noSuchName.
  CheckUnserved(kFcaArrayControllerTable, {0, 17});
  Record record(136, 0);
  records::PutU16(&record[0], 3);
  record[2] = 1;
  ASSERT_EQ(Load(kFcaArrayControllerTable, {record}), 0u);
  EXPECT_EQ(IndexOf(kFcaArrayControllerTable, 0), (std::vector<UINT>{3, 1}));
}

TEST_F(FibreArrayColumns, AcceleratorColumnsAndItsCountStaysInItsRoom) {
  const std::string data = Letters(16, 'A');
  std::vector<ColumnCase> cases = {
      {14, {{102, {5}}, {103, Bytes(data)}}, ASN_OCTETSTRING, data.substr(0, 5)},
      {14, {{102, {0}}, {103, Bytes(data)}}, ASN_OCTETSTRING, std::string()},
      {14, {{102, {16}}, {103, Bytes(data)}}, ASN_OCTETSTRING, data},
      // A count past the room gives the 16 bytes of the field, nothing more.
      {14, {{102, {200}}, {103, Bytes(data)}}, ASN_OCTETSTRING, data},
  };
  AddHalves(&cases, ASN_INTEGER, {{1, 0}});
  AddNumbers(&cases, ASN_INTEGER, {{2, 2}, {3, 93}, {4, 4}, {5, 5}, {6, 6}, {9, 7}});
  AddWords(&cases, ASN_COUNTER32, {{7, 8}, {8, 12}});
  AddWords(&cases, ASN_INTEGER, {{10, 16}, {11, 20}, {13, 96}});
  AddTexts(&cases, {{12, 24, 69}});
  CheckColumns(kFcaAcceleratorTable, cases);
  CheckUnserved(kFcaAcceleratorTable, {0, 15});
}

TEST_F(FibreArrayColumns, HostControllerColumns) {
  const std::string units = Letters(80, 'a');
  std::vector<ColumnCase> cases = {
      // Two-byte units after the count and a byte not read; counts past the room are cut to it.
      {7, {{8, {3}}, {9, {'!'}}, {10, Bytes(units.substr(0, 72))}}, ASN_OCTETSTRING, units.substr(0, 6)},
      {7, {{8, {36}}, {10, Bytes(units.substr(0, 72))}, {82, {'!'}}}, ASN_OCTETSTRING, units.substr(0, 72)},
      {7, {{8, {255}}, {10, Bytes(units.substr(0, 72))}, {82, {'!'}}}, ASN_OCTETSTRING, units.substr(0, 72)},
      {9, {{100, {2}}, {101, {'!'}}, {102, Bytes(units.substr(0, 63))}}, ASN_OCTETSTRING, units.substr(0, 4)},
      {9, {{100, {31}}, {102, Bytes(units.substr(0, 63))}}, ASN_OCTETSTRING, units.substr(0, 62)},
      {9, {{100, {32}}, {102, Bytes(units.substr(0, 63))}, {165, {1}}}, ASN_OCTETSTRING, units.substr(0, 62)},
      {1, {{0, Le32(0xFFFFFFFFu)}}, ASN_INTEGER, kMinusOne},
  };
  AddWords(&cases, ASN_INTEGER, {{1, 0}});
  AddNumbers(&cases, ASN_INTEGER, {{2, 4}, {3, 5}, {4, 165}, {5, 7}, {8, 99}});
  AddTexts(&cases, {{6, 82, 17}, {10, 167, 81}, {11, 269, 128}, {12, 248, 21}, {13, 397, 32}, {14, 429, 35}});
  cases.push_back({15, {{464, Bytes(std::string(256, 'p'))}}, ASN_OCTETSTRING, std::string(256, 'p')});
  CheckColumns(kFcaHostControllerTable, cases);
  CheckUnserved(kFcaHostControllerTable, {0, 16});
}

TEST_F(FibreArrayColumns, HostControllersAsTheCollectorWritesThem) {
  HostControllerData first;
  first.index = 0;
  first.slot = 2;
  first.model = 40;
  first.status = 2;
  first.condition = 2;
  first.overall_condition = 2;
  first.node_wwn = "50014380029F1A2B";
  first.serial = "8C93KD0A1X";
  first.location = "Slot 2";
  first.port_wwn = "50014380029F1A2A";
  first.firmware = "4.02.01";
  first.option_rom = "3.11";
  first.bus = 0x0A;
  first.function = 1;
  HostControllerData second = first;
  second.index = 0x0A;
  second.serial = std::string(100, 'S');     // cut at 80 characters
  second.port_wwn = std::string(30, 'P');    // cut at 16 of the 21 bytes
  second.option_rom = std::string(40, 'R');  // cut at 31 of the 35 bytes
  HostControllerData third = first;
  third.index = 5;
  ASSERT_TRUE(WriteHostControllers({HostController(first), HostController(second), HostController(third)}));
  ASSERT_EQ(Table(kFcaHostControllerTable).load(), 0u);
  ASSERT_EQ(Descriptor(kFcaHostControllerTable).row_count, 3u);
  // In the order the reader returned the values ("Controller000", "Controller005", "Controller00A").
  std::vector<std::vector<UINT>> indexes;
  for (UINT row = 0; row < 3; ++row)
    indexes.push_back(IndexOf(kFcaHostControllerTable, row));
  std::sort(indexes.begin(), indexes.end());
  EXPECT_EQ(indexes, (std::vector<std::vector<UINT>>{{0}, {5}, {10}}));
  UINT row_a = 0;
  while (IndexOf(kFcaHostControllerTable, row_a) != std::vector<UINT>{10})
    ++row_a;
  struct Want {
    UINT column;
    std::string answer;
  };
  for (const Want& want : std::vector<Want>{{1, "10"},
                                            {2, "2"},
                                            {3, "40"},
                                            {4, "2"},
                                            {5, "2"},
                                            {6, "50014380029F1A2B"},
                                            {7, ""},
                                            {8, "2"},
                                            {9, ""},
                                            {10, std::string(80, 'S')},
                                            {11, "Slot 2"},
                                            {12, std::string(16, 'P')},
                                            {13, "4.02.01"},
                                            {14, std::string(31, 'R')},
                                            {15, "0000:0A:00.1"}}) {
    EXPECT_EQ(Answer(kFcaHostControllerTable, row_a, want.column), want.answer) << want.column;
  }
  // A key without values: no rows.
  ASSERT_TRUE(WriteHostControllers({}));
  ASSERT_EQ(Table(kFcaHostControllerTable).load(), 0u);
  EXPECT_EQ(Descriptor(kFcaHostControllerTable).row_count, 0u);
}

TEST_F(FibreArrayColumns, LogicalColumnsAndItsCountsStayInTheirRoom) {
  const std::string data = Letters(256, 'A');
  std::vector<ColumnCase> cases = {
      {6, {{5, {255}}}, ASN_GAUGE32, kMinusOne},
      {6, {{5, {254}}}, ASN_GAUGE32, 254u},
      {8, {{112, {4}}, {113, Bytes(data.substr(0, 32))}}, ASN_OCTETSTRING, data.substr(0, 4)},
      {8, {{112, {33}}, {113, Bytes(data.substr(0, 32))}, {145, {1}}}, ASN_OCTETSTRING, data.substr(0, 32)},
      {10, {{145, {32}}, {146, Bytes(data.substr(0, 32))}}, ASN_OCTETSTRING, data.substr(0, 32)},
      {10, {{145, {255}}, {146, Bytes(data.substr(0, 32))}, {178, {1}}}, ASN_OCTETSTRING, data.substr(0, 32)},
      // A half-word count of two-byte units: 3 gives the six bytes 180 to 185; 65535 the whole room.
      {15, {{178, Le16(3)}, {180, Bytes(data)}}, ASN_OCTETSTRING, data.substr(0, 6)},
      {15, {{178, Le16(0)}, {180, Bytes(data)}}, ASN_OCTETSTRING, std::string()},
      {15, {{178, Le16(65535)}, {180, Bytes(data)}, {436, {'!'}}}, ASN_OCTETSTRING, data},
      {16, {{89, {255}}}, ASN_INTEGER, kMinusOne},
      // The half-words 17 and 18 are compared with 255: 65535 stays.
      {17, {{440, Le16(255)}}, ASN_INTEGER, kMinusOne},
      {17, {{440, Le16(65535)}}, ASN_INTEGER, 65535u},
      {18, {{442, Le16(255)}}, ASN_INTEGER, kMinusOne},
      {18, {{442, Le16(65535)}}, ASN_INTEGER, 65535u},
      {19, {{436, {255}}}, ASN_INTEGER, kMinusOne},
      {20, {{437, {255}}}, ASN_INTEGER, kMinusOne},
      {14, {{108, Le32(0xFFFFFFFFu)}}, ASN_COUNTER32, 4294967295u},
  };
  AddHalves(&cases, ASN_INTEGER, {{1, 0}, {2, 438}, {17, 440}, {18, 442}});
  AddNumbers(&cases, ASN_INTEGER, {{3, 3}, {4, 88}, {7, 6}, {11, 7}, {16, 89}, {19, 436}, {20, 437}});
  AddWords(&cases, ASN_INTEGER, {{5, 8}, {9, 12}, {12, 92}});
  AddWords(&cases, ASN_COUNTER32, {{14, 108}});
  AddTexts(&cases, {{13, 96, 12}});
  CheckColumns(kFcaLogicalTable, cases);
  CheckUnserved(kFcaLogicalTable, {0, 21});
  ASSERT_EQ(Load(kFcaLogicalTable, {Logical(2, 7)}), 0u);
  EXPECT_EQ(IndexOf(kFcaLogicalTable, 0), (std::vector<UINT>{2, 7}));
}

TEST_F(FibreArrayColumns, SpareColumns) {
  std::vector<ColumnCase> cases = {
      {4, {{4, {255}}}, ASN_INTEGER, kMinusOne},
      {5, {{5, {255}}}, ASN_GAUGE32, kMinusOne},
      {9, {{47, {255}}}, ASN_INTEGER, kMinusOne},
      {6, {{6, {255}}}, ASN_INTEGER, 255u},
  };
  AddHalves(&cases, ASN_INTEGER, {{1, 0}});
  AddNumbers(&cases, ASN_INTEGER, {{2, 2}, {3, 46}, {4, 4}, {6, 6}, {7, 7}, {8, 44}, {9, 47}});
  AddNumbers(&cases, ASN_GAUGE32, {{5, 5}});
  CheckColumns(kFcaSpareTable, cases);
  CheckUnserved(kFcaSpareTable, {0, 10});
}

TEST_F(FibreArrayColumns, PhysicalColumns) {
  std::vector<ColumnCase> cases = {
      {25, {{137, Le16(65535)}}, ASN_COUNTER32, 4294967295u},
      {25, {{137, Le16(65534)}}, ASN_COUNTER32, 65534u},
      {37, {{153, Le16(65535)}}, ASN_COUNTER32, kMinusOne},
      {22, {{55, {255}}}, ASN_GAUGE32, 4294967295u},
      {22, {{55, {100}}}, ASN_GAUGE32, 100u},
      {23, {{56, {255}}}, ASN_GAUGE32, kMinusOne},
      {24, {{57, {255}}}, ASN_GAUGE32, kMinusOne},
      {54, {{320, {255}}}, ASN_INTEGER, kMinusOne},
      {57, {{322, {255}}}, ASN_INTEGER, kMinusOne},
      {56, {{321, {255}}}, ASN_INTEGER, 255u},
      {21, {{135, Le16(65535)}}, ASN_INTEGER, 65535u},
  };
  AddHalves(&cases, ASN_INTEGER, {{1, 0}, {21, 135}});
  for (UINT c = 7; c <= 20; ++c) {
    const ULONG value = 0x01020300u + c;
    cases.push_back({c, {{63 + 4 * (c - 7), Le32(value)}}, ASN_COUNTER32, value});
  }
  for (UINT c = 25; c <= 28; ++c)
    cases.push_back(
        {c, {{137 + 2 * (c - 25), Le16(static_cast<WORD>(0x300 + c))}}, ASN_COUNTER32, 0x300u + c});
  for (UINT c = 33; c <= 37; ++c)
    cases.push_back(
        {c, {{145 + 2 * (c - 33), Le16(static_cast<WORD>(0x300 + c))}}, ASN_COUNTER32, 0x300u + c});
  AddWords(&cases, ASN_COUNTER32, {{29, 119}, {32, 123}, {39, 131}, {48, 244}});
  AddWords(&cases, ASN_INTEGER, {{38, 127}});
  AddNumbers(&cases, ASN_INTEGER,
             {{2, 2},    {5, 53},   {6, 234},  {30, 58},  {31, 59},  {40, 60},  {41, 61},
              {42, 62},  {44, 196}, {45, 235}, {46, 236}, {47, 242}, {49, 243}, {50, 249},
              {51, 250}, {52, 251}, {54, 320}, {56, 321}, {57, 322}, {58, 323}});
  AddNumbers(&cases, ASN_GAUGE32, {{22, 55}, {23, 56}, {24, 57}});
  AddTexts(&cases, {{3, 3, 41}, {4, 44, 9}, {43, 155, 41}, {53, 252, 4}, {55, 256, 64}});
  CheckColumns(kFcaPhysicalTable, cases);
  CheckUnserved(kFcaPhysicalTable, {0, 59});
}

TEST_F(FibreArrayColumns, ThresholdColumns) {
  std::vector<ColumnCase> cases = {
      {4, {{6, Le16(65535)}}, ASN_INTEGER, kMinusOne},
      {4, {{6, Le16(255)}}, ASN_INTEGER, 255u},
      {5, {{3, {255}}}, ASN_INTEGER, kMinusOne},
      {8, {{237, {255}, true}}, ASN_INTEGER, kMinusOne},
  };
  AddHalves(&cases, ASN_INTEGER, {{1, 0}, {4, 6}});
  AddNumbers(&cases, ASN_INTEGER, {{2, 2}, {5, 3}, {6, 4}, {7, 5}});
  AddWords(&cases, ASN_INTEGER, {{3, 8}});
  for (UINT c = 8; c <= 12; ++c)
    cases.push_back({c, {{237 + (c - 8), {static_cast<BYTE>(c)}, true}}, ASN_INTEGER, ULONG{c}});
  CheckColumns(kFcaThresholdTable, cases);
  CheckUnserved(kFcaThresholdTable, {0, 13});
}

TEST_F(FibreArrayColumns, ThresholdsPairWithThePhysicalDrivesByPosition) {
  ASSERT_TRUE(
      WriteRows(kPhysicalKey, u"Physical",
                {Physical(1, 1, "first", {1, 2, 3, 4, 5}), Physical(1, 2, "second", {6, 7, 8, 9, 10})}));
  // The pairing goes by position, not by index: the second threshold names drive 1.9.
  ASSERT_TRUE(WriteRows(kThresholdKey, u"Threshold", {Threshold(1, 1), Threshold(1, 9), Threshold(1, 3)}));
  ASSERT_EQ(Table(kFcaThresholdTable).load(), 0u);
  ASSERT_EQ(Descriptor(kFcaThresholdTable).row_count, 3u);
  for (UINT c = 8; c <= 12; ++c) {
    EXPECT_EQ(Answer(kFcaThresholdTable, 0, c), std::to_string(c - 7));
    EXPECT_EQ(Answer(kFcaThresholdTable, 1, c), std::to_string(c - 2));
    // More thresholds than drives: the third has no drive record and answers -1, read from nowhere.
    EXPECT_EQ(Answer(kFcaThresholdTable, 2, c), std::to_string(kMinusOne));
  }
  EXPECT_EQ(IndexOf(kFcaThresholdTable, 1), (std::vector<UINT>{1, 9}));
}

TEST_F(FibreArrayColumns, AThresholdTableWithoutEitherKeyIsEmptyWithOne) {
  ASSERT_TRUE(WriteRows(kThresholdKey, u"Threshold", {Threshold(1, 1)}));
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, TableKeyPath(kPhysicalKey).c_str());
  EXPECT_EQ(Table(kFcaThresholdTable).load(), 1u);
  EXPECT_EQ(Descriptor(kFcaThresholdTable).row_count, 0u);
  ASSERT_TRUE(WriteRows(kPhysicalKey, u"Physical", {Physical(1, 1)}));
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, TableKeyPath(kThresholdKey).c_str());
  EXPECT_EQ(Table(kFcaThresholdTable).load(), 1u);
  EXPECT_EQ(Descriptor(kFcaThresholdTable).row_count, 0u);
  // Both there: a row.
  ASSERT_TRUE(WriteRows(kThresholdKey, u"Threshold", {Threshold(1, 1)}));
  EXPECT_EQ(Table(kFcaThresholdTable).load(), 0u);
  EXPECT_EQ(Descriptor(kFcaThresholdTable).row_count, 1u);
}

TEST_F(FibreArrayColumns, TapeControllerColumns) {
  std::vector<ColumnCase> cases;
  AddHalves(&cases, ASN_INTEGER, {{1, 0}});
  AddNumbers(&cases, ASN_INTEGER, {{2, 3}, {3, 5}, {4, 6}, {7, 33}});
  AddTexts(&cases, {{5, 7, 17}, {6, 24, 9}, {8, 34, 129}});
  cases.push_back({9, {{163, Bytes(std::string(65, 'n'))}}, ASN_OCTETSTRING, std::string(65, 'n')});
  CheckColumns(kFcaTapeControllerTable, cases);
  CheckUnserved(kFcaTapeControllerTable, {0, 10});
}

TEST_F(FibreArrayColumns, TapeLibraryColumnsAndIndex) {
  const std::string entries = Letters(90, 'a');
  std::vector<ColumnCase> cases = {
      {15, {{243, {2}}, {244, Bytes(entries.substr(0, 80))}}, ASN_OCTETSTRING, entries.substr(0, 10)},
      {15, {{243, {0}}, {244, Bytes(entries.substr(0, 80))}}, ASN_OCTETSTRING, std::string()},
      {15, {{243, {16}}, {244, Bytes(entries.substr(0, 80))}}, ASN_OCTETSTRING, entries.substr(0, 80)},
      // More than 16 entries: the 80 bytes of the field.
      {15,
       {{243, {17}}, {244, Bytes(entries.substr(0, 80))}, {324, {'!'}}},
       ASN_OCTETSTRING,
       entries.substr(0, 80)},
      {17, {{453, {200}}}, ASN_COUNTER32, 200u},
      {19, {{455, {255}}}, ASN_COUNTER32, 255u},
  };
  AddHalves(&cases, ASN_INTEGER, {{1, 0}, {12, 216}});
  AddNumbers(&cases, ASN_INTEGER, {{2, 2}, {3, 3}, {4, 4}, {8, 209}, {9, 212}, {10, 214}, {11, 215}});
  AddWords(&cases, ASN_COUNTER32, {{13, 218}, {14, 222}});
  AddNumbers(&cases, ASN_COUNTER32, {{17, 453}, {18, 454}, {19, 455}});
  AddTexts(&cases, {{5, 5, 65}, {6, 70, 129}, {7, 199, 10}, {16, 324, 129}});
  CheckColumns(kFcaTapeLibraryTable, cases);
  CheckUnserved(kFcaTapeLibraryTable, {0, 20});
  Record record(458, 0);
  record[0] = 1;
  record[2] = 2;
  record[3] = 3;
  record[4] = 4;
  ASSERT_EQ(Load(kFcaTapeLibraryTable, {record}), 0u);
  EXPECT_EQ(IndexOf(kFcaTapeLibraryTable, 0), (std::vector<UINT>{1, 2, 3, 4}));
}

TEST_F(FibreArrayColumns, TapeDriveColumns) {
  std::vector<ColumnCase> cases = {
      {17, {{369, {255}}}, ASN_INTEGER, 255u},
      {18, {{370, {255}}}, ASN_INTEGER, kMinusOne},
      {19, {{371, {255}}}, ASN_INTEGER, kMinusOne},
      {20, {{372, {255}}}, ASN_INTEGER, kMinusOne},
  };
  AddHalves(&cases, ASN_INTEGER, {{1, 0}});
  AddNumbers(&cases, ASN_INTEGER,
             {{2, 2},
              {3, 3},
              {4, 4},
              {8, 208},
              {9, 209},
              {10, 211},
              {11, 213},
              {12, 220},
              {13, 215},
              {15, 239},
              {17, 369},
              {18, 370},
              {19, 371},
              {20, 372}});
  AddWords(&cases, ASN_INTEGER, {{14, 216}});
  AddTexts(&cases, {{5, 5, 65}, {6, 70, 129}, {7, 199, 9}, {16, 240, 129}});
  CheckColumns(kFcaTapeDriveTable, cases);
  CheckUnserved(kFcaTapeDriveTable, {0, 21});
}

TEST_F(FibreArrayColumns, TapeCountersAreIntegers) {
  std::vector<ColumnCase> cases = {
      {5, {{8, Le32(0xFFFFFFFFu)}}, ASN_INTEGER, kMinusOne},
  };
  AddHalves(&cases, ASN_INTEGER, {{1, 0}});
  AddNumbers(&cases, ASN_INTEGER, {{2, 2}, {3, 3}, {4, 4}});
  AddWords(&cases, ASN_INTEGER, {{5, 8}, {6, 12}, {7, 16}, {8, 20}, {9, 24}});
  CheckColumns(kFcaTapeCountersTable, cases);
  CheckUnserved(kFcaTapeCountersTable, {0, 10});
}

TEST_F(FibreArrayColumns, SwitchColumnsAndIndex) {
  std::vector<ColumnCase> cases = {
      {10, {{88, Bytes("ab")}}, ASN_OCTETSTRING, std::string("ab")},
  };
  AddHalves(&cases, ASN_INTEGER, {{1, 0}, {3, 2}});
  AddNumbers(&cases, ASN_INTEGER, {{2, 5}, {4, 4}, {11, 344}, {12, 345}});
  AddTexts(&cases, {{5, 6, 17}, {6, 23, 17}, {7, 40, 16}, {8, 56, 16}, {9, 72, 16}, {10, 88, 256}});
  cases.push_back({13, {{347, Bytes("abcde")}}, ASN_OCTETSTRING, std::string("abcde")});
  CheckColumns(kFcaSwitchTable, cases);
  CheckUnserved(kFcaSwitchTable, {0, 14});
  Record record(352, 0);
  record[0] = 7;
  records::PutU16(&record[2], 0x1234);
  ASSERT_EQ(Load(kFcaSwitchTable, {record}), 0u);
  EXPECT_EQ(IndexOf(kFcaSwitchTable, 0), (std::vector<UINT>{7}));
  EXPECT_EQ(Answer(kFcaSwitchTable, 0, 3), std::to_string(0x1234));
}

TEST_F(FibreArrayColumns, ResourceVolumeFieldsGoWholeThroughTheEngine) {
  std::string abcd("ABCD");
  abcd.resize(33, '\0');
  const std::string full = Letters(33, 'a');
  std::vector<ColumnCase> cases = {
      {6, {{6, Bytes("ABCD")}}, ASN_OCTETSTRING, abcd},
      {6, {{6, Bytes(full)}, {39, {'!'}}}, ASN_OCTETSTRING, full},
      {7, {{39, Bytes("ABCD")}}, ASN_OCTETSTRING, abcd},
      {7, {}, ASN_OCTETSTRING, std::string(33, '\0')},
  };
  AddHalves(&cases, ASN_INTEGER, {{1, 0}, {2, 85}});
  AddNumbers(&cases, ASN_INTEGER, {{3, 3}, {4, 4}, {5, 5}, {11, 84}});
  AddWords(&cases, ASN_COUNTER32, {{8, 72}, {9, 76}, {10, 80}});
  CheckColumns(kFcaResourceVolumeTable, cases);
  CheckUnserved(kFcaResourceVolumeTable, {0, 12});
  ASSERT_EQ(Load(kFcaResourceVolumeTable, {ResourceVolume(3, 9, "ABCD")}), 0u);
  EXPECT_EQ(IndexOf(kFcaResourceVolumeTable, 0), (std::vector<UINT>{3, 9}));
  // Each answer is a copy of the stored field; the engine failing to make one is genErr.
  EXPECT_EQ(Answer(kFcaResourceVolumeTable, 0, 6), abcd);
  winhost::snmpapi::FailNthAllocation(1);
  EXPECT_EQ(Answer(kFcaResourceVolumeTable, 0, 6), "<status 5>");
  winhost::snmpapi::FailNthAllocation(0);
  EXPECT_EQ(Answer(kFcaResourceVolumeTable, 0, 6), abcd);
  // The engine failing to store a field at load: no row table, an error.
  winhost::snmpapi::FailNthAllocation(3);
  EXPECT_NE(Load(kFcaResourceVolumeTable, {ResourceVolume(3, 9, "ABCD")}), 0u);
  winhost::snmpapi::FailNthAllocation(0);
  EXPECT_EQ(Descriptor(kFcaResourceVolumeTable).row_count, 0u);
}

TEST_F(FibreArrayColumns, SnapshotColumnsAndIndex) {
  std::string seven("AB");
  seven.resize(7, '\0');
  std::vector<ColumnCase> cases = {
      {6, {{12, Bytes("AB")}}, ASN_OCTETSTRING, seven},
      {6, {{12, Bytes("abcdefg")}, {19, {'!'}}}, ASN_OCTETSTRING, std::string("abcdefg")},
  };
  AddHalves(&cases, ASN_INTEGER, {{1, 0}, {2, 22}});
  AddWords(&cases, ASN_INTEGER, {{3, 4}});
  AddNumbers(&cases, ASN_INTEGER, {{4, 3}, {7, 19}, {8, 20}, {9, 21}});
  AddWords(&cases, ASN_COUNTER32, {{5, 8}});
  CheckColumns(kFcaSnapshotTable, cases);
  CheckUnserved(kFcaSnapshotTable, {0, 10});
  Record record(24, 0);
  record[0] = 1;
  record[22] = 2;
  record[4] = 5;
  ASSERT_EQ(Load(kFcaSnapshotTable, {record}), 0u);
  EXPECT_EQ(IndexOf(kFcaSnapshotTable, 0), (std::vector<UINT>{1, 2, 5}));
}

// Every table of the group: values of another size or type are no rows (the threshold table's paired
// physical-drive key alike); the others are rows in the key's order.
TEST_F(FibreArrayColumns, LoadersKeepOnlyRecordsOfTheirSize) {
  for (const StorageTableDef& def : FibreArrayTables()) {
    const ServedColumnTable& table = *def.table;
    SCOPED_TRACE(table.name);
    const ColumnTable& columns = *table.columns;
    auto values = [](std::size_t size) {
      return std::vector<Value>{
          {u"A", REG_BINARY, Record(size, 1)},        {u"Short", REG_BINARY, Record(size - 1, 0)},
          {u"Long", REG_BINARY, Record(size + 1, 0)}, {u"Dword", REG_DWORD, {1, 0, 0, 0}},
          {u"Text", REG_SZ, Record(size, 0)},         {u"B", REG_BINARY, Record(size, 2)},
      };
    };
    ASSERT_TRUE(agent_testing::WriteTable(columns.key_index, values(columns.record_size)));
    if (columns.paired_record_size != 0) {
      ASSERT_TRUE(agent_testing::WriteTable(columns.paired_key_index, values(columns.paired_record_size)));
    }
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(table.load(), 0u);
    const std::string skipped = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(skipped.begin(), skipped.end(), '\n'), columns.paired_record_size != 0 ? 2 : 1)
        << skipped;
    EXPECT_EQ(Descriptor(columns.descriptor).row_count, 2u);
    EXPECT_EQ(Descriptor(columns.descriptor).load_time, CurrentTime64());
    // A missing key: no rows and the reader's error.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, TableKeyPath(columns.key_index).c_str());
    EXPECT_NE(table.load(), 0u);
    EXPECT_EQ(Descriptor(columns.descriptor).row_count, 0u);
  }
}

using set_library_testing::g_load_result;
using set_library_testing::g_loads;
using set_library_testing::g_set_calls;
using set_library_testing::g_set_result;
using set_library_testing::LoadRecordingLibrary;
using set_library_testing::RecordSetCommand;

// The three writable tables: one row each, a column, a command and the instance it is sent with.
struct Writable {
  const char* name;
  UINT descriptor;
  MibSetHandler set;
  Record row;
  UINT column;
  UINT command;
  std::vector<UINT> instance;
  std::vector<UINT> other_columns;
};

Record ArrayControllerRow() {
  return ArrayController(3, 1);
}

const Writable kWritables[] = {
    {"ArrayController",
     kFcaArrayControllerTable,
     SetFcaArrayController,
     ArrayControllerRow(),
     13,
     1606,
     {13, 3, 1},
     {1, 12, 14, 17}},
    {"Logical", kFcaLogicalTable, SetFcaLogical, Logical(2, 7), 14, 1610, {14, 2, 7}, {1, 13, 15, 21}},
    {"Physical", kFcaPhysicalTable, SetFcaPhysical, Physical(1, 4), 48, 1614, {48, 1, 4}, {1, 47, 49, 59}},
};

constexpr UINT kGroupDescriptors[] = {17, 18, 19, 20, 21, 22, 23};

class FibreArraySet : public ::testing::TestWithParam<Writable> {
 protected:
  void SetUp() override {
    winhost::clock::UseManualClock();
    set_library_testing::ResetRecordingSetLibrary();
    engine_.LoadSetLibrary = LoadRecordingLibrary;
    saved_engine_ = g_drumlin.engine;
    g_drumlin.engine = &engine_;
    const Writable& w = GetParam();
    const ServedColumnTable& table = *FibreArrayTable(w.descriptor);
    ASSERT_TRUE(WriteRecords(TableKeyPath(table.columns->key_index), {w.row}));
    ASSERT_EQ(table.load(), 0u);
    for (UINT d : kGroupDescriptors)
      g_drumlin_descriptors[d].load_time = 99;
  }
  void TearDown() override {
    g_drumlin.engine = saved_engine_;
    g_drumlin_set_libraries[1].entry = nullptr;
    g_drumlin_set_libraries[1].loaded = 0;
    FreeFibreArrayRows();
  }

  UINT Set(UINT column) {
    SnmpVarBind varbind{};
    varbind.value.asnType = ASN_COUNTER32;
    varbind.value.asnValue.unsigned32 = 9;
    return GetParam().set(&g_drumlin_descriptors[GetParam().descriptor].rows[0], column, &varbind);
  }
  // The array-controller, logical-drive and physical-drive tables are made stale; no other.
  static void ExpectReloadsForced(bool forced) {
    for (UINT d : kGroupDescriptors) {
      const bool stale = forced && (d == 17 || d == 19 || d == 21);
      EXPECT_EQ(g_drumlin_descriptors[d].load_time, stale ? 0 : 99) << d;
    }
  }

  winhost::testing::TempHostRoot root_;
  EngineFunctionTable engine_{};
  const EngineFunctionTable* saved_engine_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Writable, FibreArraySet, ::testing::ValuesIn(kWritables),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(FibreArraySet, TheColumnGoesToBriscoAsReceived) {
  EXPECT_EQ(Set(GetParam().column), 0u);
  ASSERT_EQ(g_set_calls.size(), 1u);
  EXPECT_EQ(g_set_calls[0].command, GetParam().command);
  EXPECT_EQ(g_set_calls[0].instance, GetParam().instance);
  EXPECT_EQ(g_set_calls[0].type, ASN_COUNTER32);
  EXPECT_EQ(g_set_calls[0].value, 9u);
  EXPECT_EQ(g_drumlin_set_libraries[1].entry, &RecordSetCommand);
  EXPECT_EQ(g_drumlin_set_libraries[0].entry, nullptr);  // halwick is not brisco
  ExpectReloadsForced(true);
}

TEST_P(FibreArraySet, ARefusedCommandIsGenErrAndStillForcesTheReloads) {
  g_set_result = 5;
  EXPECT_EQ(Set(GetParam().column), 5u);
  EXPECT_EQ(g_set_calls.size(), 1u);
  ExpectReloadsForced(true);
}

TEST_P(FibreArraySet, AnyOtherColumnIsNoSuchNameButLoadsBrisco) {
  for (UINT column : GetParam().other_columns) {
    EXPECT_EQ(Set(column), 2u) << column;
  }
  EXPECT_TRUE(g_set_calls.empty());
  EXPECT_EQ(g_loads, 1u);
  EXPECT_EQ(g_drumlin_set_libraries[1].loaded, 1);
  ExpectReloadsForced(false);
}

TEST_P(FibreArraySet, ALibraryThatDoesNotLoadIsGenErr) {
  g_load_result = 1;
  EXPECT_EQ(Set(GetParam().column), 5u);
  EXPECT_EQ(Set(GetParam().column + 1), 5u);
  EXPECT_TRUE(g_set_calls.empty());
  ExpectReloadsForced(false);
}

// The group behind the real engine and SET library brisco, in this process.
class FibreArrayThroughEngine : public ::testing::Test {
 protected:
  void SetUp() override { winhost::clock::UseManualClock(); }
  void TearDown() override {
    FreeFibreArrayRows();
    for (MibTableDescriptor& d : g_drumlin_descriptors)
      d.load_time = 0;
    g_drumlin_set_libraries[1].entry = nullptr;
    g_drumlin_set_libraries[1].loaded = 0;
    g_drumlin = AgentState{};
  }

  void Start(DWORD sets_enabled) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDrumlinSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const DWORD timeout_ms = 3600000;
    RegSetValueExW(key, u"SetsEnabled", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&sets_enabled), 4);
    RegSetValueExW(key, u"TimeOut", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&timeout_ms), 4);
    RegCloseKey(key);
    HANDLE event = nullptr;
    AsnObjectIdentifier region{};
    ASSERT_TRUE(AgentInit(kDrumlinAgent, g_drumlin, 0, &event, &region));
    SnmpUtilOidFree(&region);
    ASSERT_NE(g_drumlin.engine, nullptr);
  }

  // One varbind of a request below tornel.16: the error status, the value in `out`.
  AsnInteger32 Query(BYTE request, std::initializer_list<UINT> rest, AsnAny* out = nullptr) {
    std::vector<UINT> name = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 16};
    name.insert(name.end(), rest);
    SnmpVarBind bind{};
    AsnObjectIdentifier view{static_cast<UINT>(name.size()), name.data()};
    SnmpUtilOidCpy(&bind.name, &view);
    if (request == SNMP_PDU_SET) {
      bind.value.asnType = ASN_COUNTER32;
      bind.value.asnValue.unsigned32 = 9;
    }
    SnmpVarBindList list{&bind, 1};
    AsnInteger32 status = -1;
    AsnInteger32 index = 0;
    AgentQuery(kDrumlinAgent, g_drumlin, request, &list, &status, &index);
    if (out != nullptr) {
      *out = bind.value;
      bind.value = AsnAny{};
    }
    SnmpUtilVarBindFree(&bind);
    return status;
  }
  std::string Text(std::initializer_list<UINT> rest) {
    AsnAny value{};
    if (Query(SNMP_PDU_GET, rest, &value) != 0) return "<error>";
    std::string text(reinterpret_cast<const char*>(value.asnValue.string.stream),
                     value.asnValue.string.length);
    SnmpUtilAsnAnyFree(&value);
    return text;
  }
  std::string BriscoCalls() {
    std::string text;
    if (std::FILE* file = std::fopen((root_.path() + "/setlibs/brisco.jsonl").c_str(), "r")) {
      char buffer[512];
      while (std::fgets(buffer, sizeof(buffer), file) != nullptr)
        text += buffer;
      std::fclose(file);
    }
    return text;
  }
  static void WriteBriscoResult(DWORD result) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\WinhostStandIns\\brisco", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, u"Result", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&result), sizeof(result));
    RegCloseKey(key);
  }

  winhost::testing::TempHostRoot root_;
};

TEST_F(FibreArrayThroughEngine, ASetReachesBriscoAndTheTablesReloadWhateverItAnswers) {
  ASSERT_TRUE(WriteRows(kArrayControllerKey, u"Row", {ArrayController(3, 1, "first")}));
  Start(1);
  EXPECT_EQ(Text({2, 2, 1, 1, 9, 3, 1}), "first");
  ASSERT_TRUE(WriteRows(kArrayControllerKey, u"Row", {ArrayController(3, 1, "second")}));
  EXPECT_EQ(Text({2, 2, 1, 1, 9, 3, 1}), "first");
  EXPECT_EQ(Query(SNMP_PDU_SET, {2, 2, 1, 1, 13, 3, 1}), 0);
  EXPECT_EQ(BriscoCalls(),
            "{\"library\":\"brisco\",\"command\":1606,\"instance\":\"13.3.1\",\"type\":65,\"value\":9}\n");
  EXPECT_EQ(Text({2, 2, 1, 1, 9, 3, 1}), "second");
  // Refused by brisco: genErr, and the table is read again all the same.
  WriteBriscoResult(5);
  ASSERT_TRUE(WriteRows(kArrayControllerKey, u"Row", {ArrayController(3, 1, "third")}));
  EXPECT_EQ(Query(SNMP_PDU_SET, {2, 2, 1, 1, 13, 3, 1}), SNMP_ERRORSTATUS_GENERR);
  EXPECT_EQ(Text({2, 2, 1, 1, 9, 3, 1}), "third");
  // Another column: nothing reaches the library.
  EXPECT_NE(Query(SNMP_PDU_SET, {2, 2, 1, 1, 12, 3, 1}), 0);
  const std::string calls = BriscoCalls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 2);
}

TEST_F(FibreArrayThroughEngine, ADuplicateHostControllerAnswersOnce) {
  HostControllerData a;
  a.index = 1;
  a.serial = "first";
  HostControllerData b = a;
  b.serial = "again";
  ASSERT_TRUE(WriteRows(kHostControllerKey, u"Controller", {HostController(a), HostController(b)}));
  Start(0);
  EXPECT_EQ(Text({2, 7, 1, 1, 10, 1}), "first");
  AsnAny value{};
  ASSERT_EQ(Query(SNMP_PDU_GETNEXT, {2, 7, 1, 1, 10, 1}, &value), 0);
  SnmpUtilAsnAnyFree(&value);
  // The next object after the only row's column 10 is column 11 of that row.
  std::vector<UINT> name = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 16, 2, 7, 1, 1, 10, 1};
  SnmpVarBind bind{};
  AsnObjectIdentifier view{static_cast<UINT>(name.size()), name.data()};
  SnmpUtilOidCpy(&bind.name, &view);
  SnmpVarBindList list{&bind, 1};
  AsnInteger32 status = -1;
  AsnInteger32 index = 0;
  AgentQuery(kDrumlinAgent, g_drumlin, SNMP_PDU_GETNEXT, &list, &status, &index);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(bind.name.idLength, 14u);
  EXPECT_EQ(bind.name.ids[12], 11u);
  EXPECT_EQ(bind.name.ids[13], 1u);
  SnmpUtilVarBindFree(&bind);
}

TEST_F(FibreArrayThroughEngine, SetsDisabledNeverReachBrisco) {
  ASSERT_TRUE(WriteRows(kArrayControllerKey, u"Row", {ArrayController(3, 1)}));
  Start(0);
  EXPECT_EQ(Query(SNMP_PDU_SET, {2, 2, 1, 1, 13, 3, 1}), SNMP_ERRORSTATUS_NOSUCHNAME);
  EXPECT_EQ(BriscoCalls(), "");
}

}  // namespace
}  // namespace fibre_array_testing
