// The drive-array controller-level tables: every column of each table from bytes poked into a zero
// record; the loaders of all seventeen tables on good and bad values; the set handlers of the three
// writable tables; and the tables behind the real engine and SET library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "agents/drumlin/drive_array.h"
#include "agents/drumlin/drumlin.h"
#include "agents/drumlin/testing/drive_array_fixture.h"
#include "agents/drumlin/testing/recording_set_library.h"
#include "platform/base/clock.h"
#include "platform/testing/host_root.h"
#include "tornel_config.h"

namespace drive_array_testing {
namespace {

std::vector<BYTE> Word(DWORD value) {
  return Le32(value);
}

TEST_F(DriveArrayColumns, ControllerColumns) {
  const std::string thirty_two(32, 'S');
  CheckColumns(kDaControllerTable,
               {
                   {1, {{200, Word(7)}}, ASN_INTEGER, 7u},
                   {2, {{1, {9}}}, ASN_INTEGER, 9u},
                   {3, {{285, Bytes("Array A")}}, ASN_OCTETSTRING, std::string("Array A")},
                   {3, {}, ASN_OCTETSTRING, std::string()},
                   {4, {{7, {4}}}, ASN_INTEGER, 4u},
                   {6, {{9, {6}}}, ASN_INTEGER, 6u},
                   {7, {{14, Bytes("XY")}, {16, {3}}}, ASN_OCTETSTRING, std::string("XY")},
                   {8, {{16, {255}}}, ASN_INTEGER, kMinusOne},
                   {8, {{16, {254}}}, ASN_INTEGER, 254u},
                   {9, {{17, {19}}}, ASN_INTEGER, 19u},
                   {14, {{22, {24}}}, ASN_INTEGER, 24u},
                   // All 32 bytes without a NUL: exactly the field, nothing of byte 55.
                   {15, {{23, Bytes(thirty_two)}, {55, {'Z'}}}, ASN_OCTETSTRING, thirty_two},
                   {16, {{55, {16}}}, ASN_INTEGER, 16u},
                   {19, {{58, {255}}}, ASN_INTEGER, 255u},
                   {20, {{72, Bytes("Quillon Array")}}, ASN_OCTETSTRING, std::string("Quillon Array")},
                   {21, {{59, {255}}}, ASN_INTEGER, kMinusOne},
                   {21, {{59, {2}}}, ASN_INTEGER, 2u},
                   {22, {{64, Word(0xFFFFFFFFu)}}, ASN_COUNTER32, 4294967295u},
                   {22, {{64, Word(5)}}, ASN_COUNTER32, 5u},
                   {23, {{69, {23}}}, ASN_INTEGER, 23u},
                   {25, {{71, {25}}}, ASN_INTEGER, 25u},
                   {26, {{204, {26}}}, ASN_INTEGER, 26u},
                   {27, {{205, {27}}}, ASN_INTEGER, 27u},
                   {28, {{206, Bytes("twenty-eight")}}, ASN_OCTETSTRING, std::string("twenty-eight")},
                   {29, {{238, Bytes("12345")}, {243, Bytes("x")}}, ASN_OCTETSTRING, std::string("12345")},
                   {30, {{243, Bytes("thirty")}}, ASN_OCTETSTRING, std::string("thirty")},
                   {31, {{260, Bytes("0123456789ABCDEF")}}, ASN_OCTETSTRING, std::string("0123456789ABCDEF")},
                   {32, {{277, Word(0x12345678u)}}, ASN_INTEGER, 0x12345678u},
                   {33, {{281, Word(33)}}, ASN_INTEGER, 33u},
                   {34, {{309, {34}}}, ASN_INTEGER, 34u},
                   {43, {{318, {43}}, {319, {1}}}, ASN_INTEGER, 43u},
               });
  CheckUnserved(kDaControllerTable, {0, 44});
}

TEST_F(DriveArrayColumns, AcceleratorColumns) {
  CheckColumns(
      kDaAcceleratorTable,
      {
          {1, {{68, Word(3)}}, ASN_INTEGER, 3u},
          {2, {{1, {2}}}, ASN_INTEGER, 2u},
          {3, {{55, Word(0x01020304u)}}, ASN_INTEGER, 0x01020304u},
          {4, {{4, {4}}}, ASN_INTEGER, 4u},
          {5, {{5, {5}}}, ASN_INTEGER, 5u},
          {6, {{10, {6}}}, ASN_INTEGER, 6u},
          {7, {{6, {0xFF, 0xFF}}}, ASN_COUNTER32, 4294967295u},
          {7, {{6, {0xFE, 0xFF}}}, ASN_COUNTER32, 65534u},
          {8, {{8, {0xFF, 0xFF}}}, ASN_COUNTER32, 4294967295u},
          {9, {{11, {9}}}, ASN_INTEGER, 9u},
          {10, {{59, Word(10)}}, ASN_INTEGER, 10u},
          {11, {{19, Bytes("P1234")}}, ASN_OCTETSTRING, std::string("P1234")},
          {12, {{51, Word(12)}}, ASN_INTEGER, 12u},
          {13, {{64, {255}}}, ASN_GAUGE32, 4294967295u},
          {13, {{64, {254}}}, ASN_GAUGE32, 254u},
          {14, {{65, {50}}}, ASN_GAUGE32, 50u},
          // The field at 232 holds text, as its writer stores it; its first byte is no count.
          {15, {{232, Bytes("2.10")}}, ASN_OCTETSTRING, std::string("2.10")},
          {15, {{232, Bytes("0123456789ABCDEFG")}}, ASN_OCTETSTRING, std::string("0123456789ABCDEFG")},
          {15, {}, ASN_OCTETSTRING, std::string()},
          {16, {{67, {16}}}, ASN_INTEGER, 16u},
          {17, {{201, Word(17)}}, ASN_INTEGER, 17u},
          {18, {{205, Word(18)}}, ASN_INTEGER, 18u},
          {19, {{210, Word(19)}}, ASN_INTEGER, 19u},
          {20, {{214, Word(20)}}, ASN_INTEGER, 20u},
      });
  CheckUnserved(kDaAcceleratorTable, {0, 21});
}

TEST_F(DriveArrayColumns, ManagedCableColumnsAndIndex) {
  CheckColumns(kDaManagedCableTable,
               {
                   {1, {{0, {3}}}, ASN_INTEGER, 3u},
                   {2, {{1, Word(7)}}, ASN_INTEGER, 7u},
                   {3, {{5, Bytes("abc")}, {8, {1}}}, ASN_OCTETSTRING, std::string("abc")},
                   {4, {{8, {4}}}, ASN_INTEGER, 4u},
                   {5, {{9, {5}}}, ASN_INTEGER, 5u},
                   {6, {{10, Bytes("1I")}}, ASN_OCTETSTRING, std::string("1I")},
                   {7, {{13, Bytes("cable seven")}}, ASN_OCTETSTRING, std::string("cable seven")},
                   {8, {{30, Bytes("cable eight")}}, ASN_OCTETSTRING, std::string("cable eight")},
                   {9, {{47, {0xFF, 0xFF}}}, ASN_INTEGER, kMinusOne},
                   {9, {{47, {0xFE, 0xFF}}, {49, {9}}}, ASN_INTEGER, 65534u},
               });
  CheckUnserved(kDaManagedCableTable, {0, 10});
  // Column 2 first, then column 1.
  ASSERT_TRUE(WriteRows(9, u"Cable", {ManagedCable(7, 3)}));
  ASSERT_EQ(Table(kDaManagedCableTable).load(), 0u);
  EXPECT_EQ(IndexOf(kDaManagedCableTable, 0), (std::vector<UINT>{7, 3}));
}

TEST_F(DriveArrayColumns, ControllerPerfColumnsAndIndex) {
  std::vector<ColumnCase> cases;
  for (UINT c = 1; c <= 7; ++c)
    cases.push_back({c, {{4 * (c - 1), Word(0x100u * c + 1)}}, ASN_INTEGER, ULONG{0x100u * c + 1}});
  CheckColumns(kDaControllerPerfTable, cases);
  CheckUnserved(kDaControllerPerfTable, {0, 8});
  ASSERT_TRUE(WriteRows(85, u"Perf", {ControllerPerf(4, 9)}));
  ASSERT_EQ(Table(kDaControllerPerfTable).load(), 0u);
  EXPECT_EQ(IndexOf(kDaControllerPerfTable, 0), (std::vector<UINT>{4, 9}));
}

// Every table of the group: values of another size or type are no rows (the paired key of the
// threshold table alike); the others are rows in the key's order.
TEST_F(DriveArrayColumns, LoadersKeepOnlyRecordsOfTheirSize) {
  for (const ServedColumnTable& table : DriveArrayTables()) {
    SCOPED_TRACE(table.name);
    const ColumnTable& columns = *table.columns;
    auto values = [](std::size_t size, DWORD first, DWORD second) {
      Record a = Zero(size);
      Record b = Zero(size);
      a[size - 1] = static_cast<BYTE>(first);
      b[size - 1] = static_cast<BYTE>(second);
      return std::vector<Value>{
          {u"A", REG_BINARY, a},
          {u"Short", REG_BINARY, Zero(size - 1)},
          {u"Long", REG_BINARY, Zero(size + 1)},
          {u"Dword", REG_DWORD, {1, 0, 0, 0}},
          {u"Text", REG_SZ, Zero(size)},
          {u"B", REG_BINARY, b},
      };
    };
    ASSERT_TRUE(WriteTable(columns.key_index, values(columns.record_size, 1, 2)));
    if (columns.paired_record_size != 0) {
      ASSERT_TRUE(WriteTable(columns.paired_key_index, values(columns.paired_record_size, 3, 4)));
    }
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(table.load(), 0u);
    const std::string skipped = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(skipped.begin(), skipped.end(), '\n'), columns.paired_record_size != 0 ? 2 : 1)
        << skipped;
    EXPECT_EQ(Descriptor(columns.descriptor).row_count, 2u);
    EXPECT_EQ(Descriptor(columns.descriptor).load_time, CurrentTime64());
  }
}

TEST_F(DriveArrayColumns, EmptyAndMissingKeys) {
  MibTableDescriptor& d = Descriptor(kDaControllerTable);
  winhost::clock::Advance(5000);
  // A key without values: no rows, a fresh load time.
  d.load_time = 1;
  ASSERT_TRUE(WriteTable(24, {}));
  EXPECT_EQ(Table(kDaControllerTable).load(), 0u);
  EXPECT_EQ(d.row_count, 0u);
  EXPECT_EQ(d.load_time, CurrentTime64());
  // Rows, then the key goes: the table empties, its load time stays, and the next load retries.
  ASSERT_TRUE(WriteRows(24, u"ControllerInfo", {Controller(1), Controller(2)}));
  ASSERT_EQ(Table(kDaControllerTable).load(), 0u);
  ASSERT_EQ(d.row_count, 2u);
  const LONGLONG loaded = d.load_time;
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, TableKeyPath(24).c_str());
  winhost::clock::Advance(3000);
  EXPECT_NE(Table(kDaControllerTable).load(), 0u);
  EXPECT_EQ(d.row_count, 0u);
  EXPECT_EQ(d.rows, nullptr);
  EXPECT_EQ(d.load_time, loaded);
  ASSERT_TRUE(WriteRows(24, u"ControllerInfo", {Controller(3)}));
  EXPECT_EQ(Table(kDaControllerTable).load(), 0u);
  EXPECT_EQ(d.row_count, 1u);
}

using set_library_testing::g_load_result;
using set_library_testing::g_set_calls;
using set_library_testing::g_set_result;
using set_library_testing::LoadRecordingLibrary;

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

const Writable kWritables[] = {
    {"Controller", kDaControllerTable, SetDaController, Controller(8), 22, 306, {22, 8, 0}, {1, 21, 23, 44}},
    {"Logical", kDaLogicalTable, SetDaLogical, LogicalDrive(2, 5), 15, 310, {15, 2, 5}, {1, 14, 16, 26}},
    {"Physical", kDaPhysicalTable, SetDaPhysical, PhysicalDrive(1, 12), 56, 314, {56, 1, 12}, {1, 55, 57}},
};

class DriveArraySet : public DriveArrayColumns, public ::testing::WithParamInterface<Writable> {
 protected:
  void SetUp() override {
    DriveArrayColumns::SetUp();
    set_library_testing::ResetRecordingSetLibrary();
    engine_.LoadSetLibrary = LoadRecordingLibrary;
    saved_engine_ = g_drumlin.engine;
    g_drumlin.engine = &engine_;
    const Writable& w = GetParam();
    ASSERT_TRUE(WriteRows(Columns(w.descriptor).key_index, u"Row", {w.row}));
    ASSERT_EQ(Table(w.descriptor).load(), 0u);
    for (UINT d : {0u, 1u, 2u, 3u, 4u})
      g_drumlin_descriptors[d].load_time = 99;
  }
  void TearDown() override {
    g_drumlin.engine = saved_engine_;
    g_drumlin_set_libraries[0].entry = nullptr;
    g_drumlin_set_libraries[0].loaded = 0;
    for (UINT d : {0u, 1u, 2u, 3u, 4u})
      g_drumlin_descriptors[d].load_time = 0;
    DriveArrayColumns::TearDown();
  }

  UINT Set(UINT column) {
    SnmpVarBind varbind{};
    varbind.value.asnType = ASN_GAUGE32;
    varbind.value.asnValue.unsigned32 = 5;
    return GetParam().set(&g_drumlin_descriptors[GetParam().descriptor].rows[0], column, &varbind);
  }
  // The controller, logical-drive and physical-drive tables are made stale; no other.
  void ExpectReloadsForced(bool forced) {
    for (UINT d : {0u, 2u, 4u})
      EXPECT_EQ(g_drumlin_descriptors[d].load_time, forced ? 0 : 99) << d;
    for (UINT d : {1u, 3u})
      EXPECT_EQ(g_drumlin_descriptors[d].load_time, 99) << d;
  }

  EngineFunctionTable engine_{};
  const EngineFunctionTable* saved_engine_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Writable, DriveArraySet, ::testing::ValuesIn(kWritables),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(DriveArraySet, TheColumnGoesToTheLibraryAsReceived) {
  EXPECT_EQ(Set(GetParam().column), 0u);
  ASSERT_EQ(g_set_calls.size(), 1u);
  EXPECT_EQ(g_set_calls[0].command, GetParam().command);
  EXPECT_EQ(g_set_calls[0].instance, GetParam().instance);
  EXPECT_EQ(g_set_calls[0].type, ASN_GAUGE32);
  EXPECT_EQ(g_set_calls[0].value, 5u);
  ExpectReloadsForced(true);
}

TEST_P(DriveArraySet, ARefusedCommandIsGenErrAndStillForcesTheReloads) {
  g_set_result = 5;
  EXPECT_EQ(Set(GetParam().column), 5u);
  EXPECT_EQ(g_set_calls.size(), 1u);
  ExpectReloadsForced(true);
}

TEST_P(DriveArraySet, AnyOtherColumnIsNoSuchNameAndSendsNothing) {
  for (UINT column : GetParam().other_columns) {
    EXPECT_EQ(Set(column), 2u) << column;
  }
  EXPECT_TRUE(g_set_calls.empty());
  ExpectReloadsForced(false);
}

TEST_P(DriveArraySet, ALibraryThatDoesNotLoadIsGenErr) {
  g_load_result = 1;
  EXPECT_EQ(Set(GetParam().column), 5u);
  EXPECT_TRUE(g_set_calls.empty());
  ExpectReloadsForced(false);
}

// The agent's own tables behind the real engine and SET library, in this process.
class DriveArrayThroughEngine : public ::testing::Test {
 protected:
  void SetUp() override { winhost::clock::UseManualClock(); }
  void TearDown() override {
    FreeDriveArrayRows();
    for (MibTableDescriptor& d : g_drumlin_descriptors)
      d.load_time = 0;
    g_drumlin_set_libraries[0].entry = nullptr;
    g_drumlin_set_libraries[0].loaded = 0;
    g_drumlin = AgentState{};
  }

  void Start(DWORD sets_enabled, DWORD timeout_ms) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDrumlinSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, u"SetsEnabled", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&sets_enabled), 4);
    RegSetValueExW(key, u"TimeOut", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&timeout_ms), 4);
    RegCloseKey(key);
    HANDLE event = nullptr;
    AsnObjectIdentifier region{};
    ASSERT_TRUE(AgentInit(kDrumlinAgent, g_drumlin, 0, &event, &region));
    SnmpUtilOidFree(&region);
    ASSERT_NE(g_drumlin.engine, nullptr);
  }

  // One varbind of a request on the controller entry: the error status, the value in `out`.
  AsnInteger32 Query(BYTE request, std::initializer_list<UINT> rest, AsnAny* out = nullptr) {
    std::vector<UINT> name = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 3, 2, 2, 1, 1};
    name.insert(name.end(), rest);
    SnmpVarBind bind{};
    AsnObjectIdentifier view{static_cast<UINT>(name.size()), name.data()};
    SnmpUtilOidCpy(&bind.name, &view);
    if (request == SNMP_PDU_SET) {
      bind.value.asnType = ASN_GAUGE32;
      bind.value.asnValue.unsigned32 = 5;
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
  std::string Name(UINT index) {
    AsnAny value{};
    if (Query(SNMP_PDU_GET, {3, index}, &value) != 0) return "<error>";
    std::string text(reinterpret_cast<const char*>(value.asnValue.string.stream),
                     value.asnValue.string.length);
    SnmpUtilAsnAnyFree(&value);
    return text;
  }
  std::string HalwickCalls() {
    std::string text;
    if (std::FILE* file = std::fopen((root_.path() + "/setlibs/halwick.jsonl").c_str(), "r")) {
      char buffer[512];
      while (std::fgets(buffer, sizeof(buffer), file) != nullptr)
        text += buffer;
      std::fclose(file);
    }
    return text;
  }

  winhost::testing::TempHostRoot root_;
};

TEST_F(DriveArrayThroughEngine, TablesReloadOnlyAfterTheirTimeOut) {
  ASSERT_TRUE(WriteRows(24, u"ControllerInfo", {Controller(2, "first")}));
  Start(0, 45000);
  EXPECT_EQ(Name(2), "first");
  ASSERT_TRUE(WriteRows(24, u"ControllerInfo", {Controller(2, "second")}));
  winhost::clock::Advance(44000);
  EXPECT_EQ(Name(2), "first");
  winhost::clock::Advance(2000);
  EXPECT_EQ(Name(2), "second");
}

TEST_F(DriveArrayThroughEngine, ASetReachesHalwickAndTheTableAnswersTheNewRowAtOnce) {
  ASSERT_TRUE(WriteRows(24, u"ControllerInfo", {Controller(4, "first"), Controller(2, "two")}));
  Start(1, 3600000);
  EXPECT_EQ(Name(4), "first");
  ASSERT_TRUE(WriteRows(24, u"ControllerInfo", {Controller(4, "second"), Controller(2, "two")}));
  EXPECT_EQ(Name(4), "first");
  EXPECT_EQ(Query(SNMP_PDU_SET, {22, 4}), 0);
  EXPECT_EQ(HalwickCalls(),
            "{\"library\":\"halwick\",\"command\":306,\"instance\":\"22.4.0\",\"type\":66,\"value\":5}\n");
  EXPECT_EQ(Name(4), "second");
  // Another column: nothing reaches the library.
  EXPECT_EQ(Query(SNMP_PDU_SET, {21, 4}), SNMP_ERRORSTATUS_NOSUCHNAME);
  const std::string calls = HalwickCalls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 1);
}

TEST_F(DriveArrayThroughEngine, ADuplicateIndexAnswersOnceWithTheFirstRow) {
  ASSERT_TRUE(WriteRows(24, u"ControllerInfo",
                        {Controller(4, "first"), Controller(4, "again"), Controller(1, "one")}));
  Start(0, 3600000);
  EXPECT_EQ(Name(4), "first");
  // Column 3 walks each index once, in index order.
  std::vector<std::string> walked;
  UINT index = 0;
  for (;;) {
    std::vector<UINT> name = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 3, 2, 2, 1, 1, 3, index};
    SnmpVarBind bind{};
    AsnObjectIdentifier view{static_cast<UINT>(name.size()), name.data()};
    SnmpUtilOidCpy(&bind.name, &view);
    SnmpVarBindList list{&bind, 1};
    AsnInteger32 status = -1;
    AsnInteger32 error_index = 0;
    AgentQuery(kDrumlinAgent, g_drumlin, SNMP_PDU_GETNEXT, &list, &status, &error_index);
    const bool in_column = status == 0 && bind.name.idLength == 14 && bind.name.ids[12] == 3;
    if (in_column) {
      index = bind.name.ids[13];
      walked.push_back(std::to_string(index) + "=" +
                       std::string(reinterpret_cast<const char*>(bind.value.asnValue.string.stream),
                                   bind.value.asnValue.string.length));
    }
    SnmpUtilVarBindFree(&bind);
    if (!in_column) break;
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"1=one", "4=first"}));
}

TEST_F(DriveArrayThroughEngine, SetsDisabledNeverReachTheHandler) {
  ASSERT_TRUE(WriteRows(24, u"ControllerInfo", {Controller(4)}));
  Start(0, 3600000);
  EXPECT_EQ(Query(SNMP_PDU_SET, {22, 4}), SNMP_ERRORSTATUS_NOSUCHNAME);
  EXPECT_EQ(HalwickCalls(), "");
}

}  // namespace
}  // namespace drive_array_testing
