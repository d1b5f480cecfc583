// The health group's scalars: each item with its value missing, stored, shorter and longer than its
// record; what is read on every call, on every GET or once; and the SETs of the writable items through
// a recording SET library and through the engine.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "agents/bexley/health.h"
#include "agents/bexley/testing/health_records.h"
#include "agents/bexley/testing/recording_set_library.h"
#include "agents/bexley/testing/scalar_answers.h"
#include "agents/bexley/testing/server_tables_fixture.h"
#include "common/records/health.h"

namespace {

using namespace server_tables_testing;  // NOLINT(google-build-using-namespace)
namespace slt = set_library_testing;

using namespace scalar_testing;  // NOLINT(google-build-using-namespace): the answers' vocabulary

// An empty optional stands for no answer at all. It differs from N(0) and S(""), which are answers
// that carry a zero or an empty string.
const ScalarAnswer kNone = std::nullopt;

// The value a handler reads.
struct Source {
  MibScalarHandler handler;
  // Number of the registry key that holds the value. WriteValue takes it together with the name,
  // so both must match what the handler reads or each case would see a missing value.
  DWORD key_index;
  const char16_t* name;  // as the writer names it
  // Length of a whole record. The cases build their records with this many bytes, and a value one
  // byte longer is answered as if it were missing.
  std::size_t size;
};

const Source kLastCriticalErr{LastCriticalErrScalars, 47, last_critical_err::kValueName,
                              last_critical_err::kSize};
const Source kCpr{CprScalars, 52, cpr_record::kValueName, cpr_record::kSize};
const Source kThermal{ThermalStatusScalars, 39, thermal_status::kValueName, thermal_status::kSize};
const Source kSysUtil{SysUtilScalars, 53, sys_util::kValueName, sys_util::kSize};
const Source kFtps{FtpsScalars, 73, ftps_record::kValueName, ftps_record::kSize};
// Has no place in the table of cases below: its handler keeps the first value it reads, so a
// sequence of removing, storing and cutting would go on giving the old answer.
const Source kIrc{IrcScalar, 38, irc_record::kValueName, irc_record::kSize};
const Source kPwrMeter{PwrMeterScalars, 134, pwr_meter::kValueName, pwr_meter::kSize};
const Source kSysBoardFru{SysBoardFruScalar, 144, sys_board_fru_status::kValueName,
                          sys_board_fru_status::kSize};
const Source kPowerFailure{PowerFailureSupportedScalar, 145, power_failure_supported::kValueName,
                           power_failure_supported::kSize};
const Source kInterlockFailure{InterlockFailureSupportedScalar, 147, interlock_failure_supported::kValueName,
                               interlock_failure_supported::kSize};

// One item: the bytes poked into a zero record, and what it answers with the value missing, with the
// record, with the record cut after `cut` bytes (zeros beyond) and with one byte more than the record
// (the defaults).
struct ScalarCase {
  // Points to one of the constants above, which outlive the cases.
  const Source* source;
  UINT item;
  std::vector<Poke> pokes;
  // Expected with the value absent, and again with a value one byte longer than the record. For
  // some handlers this is a default such as N(1), for others no answer.
  ScalarAnswer missing;
  ScalarAnswer stored;
  // Number of leading bytes that are kept. With 0 the value still exists but is empty, which is
  // not the same as a missing value.
  std::size_t cut;
  ScalarAnswer cut_answer;
};

class HealthScalars : public ServerTables {
 protected:
  // The tables' fixture is set up first, then whatever the handlers kept from an earlier test is
  // dropped. Without that a kept value could answer in place of the one a test stores.
  void SetUp() override {
    ServerTables::SetUp();
    ForgetHealthValues();
  }
  // Runs in the reverse order of SetUp, so that nothing read during this test is kept for the next
  // one.
  void TearDown() override {
    ForgetHealthValues();
    ServerTables::TearDown();
  }
  // Replaces the value with exactly these bytes, whatever their number. The fatal assertion leaves
  // this helper alone; the calling test goes on after a failed write.
  static void Put(const Source& source, const Record& data) {
    ASSERT_TRUE(health_testing::WriteValue(source.key_index, source.name, &data));
  }
  // A null record asks WriteValue to delete the value. That has to succeed for an absent value
  // too, since the loop over the cases removes before it has stored anything.
  static void Remove(const Source& source) {
    ASSERT_TRUE(health_testing::WriteValue(source.key_index, source.name, nullptr));
  }
};

TEST_F(HealthScalars, EveryFormOfEveryValue) {
  namespace l = last_critical_err;
  namespace c = cpr_record;
  // The cut answers follow from the offsets. Item 6006 stores 0x80000001, which reads as
  // -2147483647; cut after 1 byte, the low byte 01 is left and the answer is 1. Item 6008 has its
  // text at offset 8, so a cut after 11 bytes leaves "Fan". Item 6024 answers byte 255 as -1 but
  // 254 as 254. Thermal, SysUtil and Ftps items give no answer without their value, while the
  // other handlers give a default.
  const std::vector<ScalarCase> cases = {
      {&kLastCriticalErr, 6006, {{l::kReaderWord2_1, Le32(0x80000001u)}}, N(1), N(-2147483647), 1, N(1)},
      {&kLastCriticalErr, 6007, {{l::kReaderWord2_2, Le32(7)}}, N(1), N(7), 4, N(0)},
      {&kLastCriticalErr,
       6008,
       {{l::kReaderText2_3, Bytes("Fan 3 failed")}},
       S(""),
       S("Fan 3 failed"),
       11,
       S("Fan")},
      {&kLastCriticalErr,
       6008,
       {{l::kReaderText2_3, Fill(256, 't')}},
       S(""),
       S(std::string(256, 't')),
       9,
       S("t")},
      {&kLastCriticalErr, 6011, {{l::kReaderByte3_1, {7}}}, N(1), N(7), 264, N(0)},
      {&kLastCriticalErr, 6012, {{l::kReaderByte3_2, {8}}}, N(1), N(8), 264, N(0)},
      {&kLastCriticalErr, 6013, {{l::kReaderWord3_3, Le32(0x0102)}}, N(0), N(0x0102), 267, N(2)},
      {&kLastCriticalErr, 6049, {{l::kReaderByte7_1, {3}}}, N(1), N(3), 0, N(0)},
      {&kLastCriticalErr,
       6052,
       {{l::kReaderBytes7_3, {1, 0, 2, 0, 3, 0, 4, 0}}},
       S(std::string(8, '\0')),
       S(std::string("\1\0\2\0\3\0\4\0", 8)),
       274,
       S(std::string("\1\0\2", 3) + std::string(5, '\0'))},
      {&kLastCriticalErr, 6060, {{l::kReaderWord3_5, Le32(60)}}, N(0), N(60), 0, N(0)},
      {&kLastCriticalErr, 6067, {{l::kWord11_1, Le32(2)}}, N(1), N(2), 284, N(0)},
      {&kLastCriticalErr, 6068, {{l::kWord11_2, Le32(3)}}, N(1), N(3), 290, N(3)},
      {&kLastCriticalErr, 6079, {{l::kReaderByte13_2, {4}}}, N(1), N(4), 0, N(0)},
      {&kLastCriticalErr, 6080, {{l::kReaderByte13_1, {5}}}, N(1), N(5), 0, N(0)},
      {&kLastCriticalErr, 6081, {{l::kReaderByte12_1, {6}}}, N(1), N(6), 0, N(0)},
      {&kLastCriticalErr,
       6082,
       {{l::kReaderText12_2, Fill(257, 'x')}},
       S(""),
       S(std::string(257, 'x')),
       300,
       S("xxxxx")},
      {&kLastCriticalErr, 6083, {{l::kReaderWord12_3, Le32(9)}}, N(1), N(9), 0, N(0)},
      {&kLastCriticalErr, 6084, {{l::MemoryWordOffset(1), Le32(2)}}, N(1), N(2), 0, N(0)},
      {&kLastCriticalErr, 6085, {{l::MemoryWordOffset(2), Le32(3)}}, N(0), N(3), 0, N(0)},
      {&kLastCriticalErr, 6087, {{l::kWord14_4, Le32(4)}}, N(1), N(4), 0, N(0)},
      {&kLastCriticalErr, 6088, {{l::MemoryWordOffset(5), Le32(5)}}, N(1), N(5), 0, N(0)},
      {&kLastCriticalErr, 6091, {{l::MemoryWordOffset(8), Le32(8)}}, N(0), N(8), 0, N(0)},
      {&kLastCriticalErr, 6092, {{l::MemoryWordOffset(9), Le32(9)}}, N(1), N(9), 0, N(0)},
      {&kLastCriticalErr, 6105, {{l::kWord16_1, Le32(16)}}, N(1), N(16), 0, N(0)},
      {&kLastCriticalErr, 6106, {{l::kWord17_1, Le32(17)}}, N(1), N(17), 0, N(0)},
      {&kLastCriticalErr, 6109, {{l::kWord18_1, Le32(18)}}, N(1), N(18), 0, N(0)},
      {&kLastCriticalErr, 6117, {{l::kWord22_1, Le32(22)}}, N(1), N(22), 627, N(22)},
      {&kCpr, 6016, {{c::kByte5_1, {3}}}, N(1), N(3), 1, N(3)},
      {&kCpr, 6017, {{c::kWord5_2, Le32(0x01020304u)}}, N(0), N(0x01020304), 3, N(0x0304)},
      {&kCpr, 6019, {{c::kWord5_4, Le32(30)}}, N(0), N(30), 0, N(0)},
      {&kCpr, 6020, {{c::kReaderWord5_5, Le32(5)}}, N(0), N(5), 0, N(0)},
      {&kCpr, 6021, {{c::kReaderByte5_6, {6}}}, N(1), N(6), 0, N(0)},
      {&kCpr, 6022, {{c::kByte5_7, {2}}}, N(1), N(2), 0, N(0)},
      {&kCpr, 6024, {{c::kByte5_9, {255}}}, N(0), N(-1), 0, N(0)},
      {&kCpr, 6024, {{c::kByte5_9, {254}}}, N(0), N(254), 0, N(0)},
      {&kCpr, 6025, {{c::kWord5_10, Le32(25)}}, N(0), N(25), 0, N(0)},
      {&kCpr, 6031, {{c::kReaderByte5_16, {16}}}, N(1), N(16), 0, N(0)},
      {&kCpr, 6032, {{c::kWord5_17, Le32(2)}}, N(1), N(2), 29, N(2)},
      {&kThermal, 6037, {{thermal_status::ByteOffset(1), {2}}}, kNone, N(2), 1, N(2)},
      {&kThermal, 6041, {{thermal_status::ByteOffset(5), {5}}}, kNone, N(5), 1, N(0)},
      {&kSysUtil, 6053, {{sys_util::ColumnOffset(1), Le32(4)}}, kNone, N(4), 0, N(0)},
      {&kSysUtil, 6057, {{sys_util::ColumnOffset(5), Le32(7)}}, kNone, N(7), 17, N(7)},
      {&kFtps, 6058, {{ftps_record::kByte9_1, {2}}}, kNone, N(2), 0, N(0)},
      {&kFtps, 6059, {{ftps_record::kByte9_2, {3}}}, kNone, N(3), 1, N(0)},
      {&kPwrMeter, 6101, {{pwr_meter::kByte15_1, {2}}}, N(0), N(2), 0, N(0)},
      {&kPwrMeter, 6103, {{pwr_meter::kWord15_3, Le32(236)}}, N(0), N(236), 3, N(236)},
      {&kPwrMeter, 6104, {{pwr_meter::kWord15_4, Le32(229)}}, N(0), N(229), 0, N(0)},
      {&kSysBoardFru,
       6110,
       {{0, {2, 2, 0, 2}}, {31, {9}}},
       S(""),
       S(std::string("\2\2\0\2", 4) + std::string(27, '\0') + "\x09"),
       3,
       S(std::string("\2\2\0", 3) + std::string(29, '\0'))},
      {&kPowerFailure, 6111, {{0, Le32(2)}}, N(1), N(2), 0, N(0)},
      {&kInterlockFailure, 6114, {{0, Le32(2)}}, N(1), N(2), 0, N(0)},
  };
  // Each case walks one value through absent, whole, cut and too long, reading after each step. A
  // handler that kept its first answer would fail at the second step.
  for (const ScalarCase& c : cases) {
    // Adds the item number to each failure, as the expectations in the loop are the same for all
    // cases.
    SCOPED_TRACE(c.item);
    const Record record = Poked(c.source->size, c.pokes);
    Remove(*c.source);
    EXPECT_EQ(Get(c.source->handler, c.item), c.missing);
    Put(*c.source, record);
    EXPECT_EQ(Get(c.source->handler, c.item), c.stored);
    // A short value counts as a record with zeros behind it. Item 6049 shows the difference: it
    // answers 1 when the value is missing but 0 when it is stored with no bytes.
    Put(*c.source, Record(record.begin(), record.begin() + static_cast<long>(c.cut)));
    EXPECT_EQ(Get(c.source->handler, c.item), c.cut_answer);
    // The extra byte is not zero and the record before it is whole, so the length is the one
    // reason to fall back to the missing answer.
    Record longer = record;
    longer.push_back(1);
    Put(*c.source, longer);
    EXPECT_EQ(Get(c.source->handler, c.item), c.missing) << "longer than its record";
    // The whole record is put back first. Otherwise the two checks for no answer could pass merely
    // because the value is unusable.
    Put(*c.source, record);
    EXPECT_EQ(Take(c.source->handler(SNMP_PDU_GETNEXT, c.item, nullptr)), kNone);
    // Adding 200 leads past every item of the table: the lowest, 6006, becomes 6206, and the
    // highest is 6117.
    EXPECT_EQ(Get(c.source->handler, c.item + 200), kNone) << "not its item";
    Remove(*c.source);
  }
}

// Any value type is read; names are matched without regard to case; "IRC" is kept once read.
TEST_F(HealthScalars, ValueTypesNamesAndTheKeptIrc) {
  // Four bytes holding 2, which differs from this item's default of 1, so the answer proves that
  // the REG_DWORD was read.
  const Record two = Le32(2);
  ASSERT_TRUE(health_testing::WriteValue(145, u"PowerFailureSupported", &two, REG_DWORD));
  EXPECT_EQ(Get(PowerFailureSupportedScalar, 6111), N(2));
  // Byte 255 is answered as -1 and a missing value as 0, so the check below can tell a record read
  // from a REG_SZ from one that was passed over.
  const Record cpr = Poked(cpr_record::kSize, {{cpr_record::kByte5_9, {255}}});
  ASSERT_TRUE(health_testing::WriteValue(52, u"CPR", &cpr, REG_SZ));
  EXPECT_EQ(Get(CprScalars, 6024), N(-1));

  EXPECT_EQ(Get(IrcScalar, 6063), N(1)) << "not read yet: the default, read again at the next call";
  // The default answered above was not kept, so this first stored value is picked up and from here
  // on it is the kept one.
  Put(kIrc, {4});
  EXPECT_EQ(Get(IrcScalar, 6063), N(4));
  Put(kIrc, {2});
  EXPECT_EQ(Get(IrcScalar, 6063), N(4));
  Remove(kIrc);
  EXPECT_EQ(Get(IrcScalar, 6063), N(4)) << "kept for the life of the agent";
  // The value is already removed at this point. Dropping the kept copy therefore brings the
  // default 1 back, which shows that the 4 came from memory.
  ForgetHealthValues();
  EXPECT_EQ(Get(IrcScalar, 6063), N(1));
}

TEST_F(HealthScalars, SetsGoToFernleaAsTheItemsCommands) {
  // Has to exist before the first SET, since it stands in for the library and records each call in
  // g_calls.
  slt::RecordingFernlea fernlea;
  const struct {
    MibScalarHandler handler;
    UINT item;
  } integers[] = {{CprScalars, 6016},
                  {CprScalars, 6019},
                  {CprScalars, 6022},
                  {CprScalars, 6025},
                  {ThermalStatusScalars, 6038},
                  {LastCriticalErrScalars, 6067},
                  {LastCriticalErrScalars, 6083}};
  for (const auto& s : integers) {
    // Gives each item a negative number of its own, for example 6016 - 7000 = -984, so a value
    // sent with the wrong command or without its sign would show.
    const AsnAny value = slt::Integer(static_cast<LONG>(s.item) - 7000);
    EXPECT_NE(s.handler(SNMP_PDU_SET, s.item, &value), nullptr) << s.item;  // the marker is not freed
  }
  std::string abc = "abc";
  std::string empty;
  // The length 8 is spelled out because the third byte is NUL and would end the string early. The
  // last escape is octal, so that byte has the value 8.
  std::string eight("\1\2\0\4\5\6\7\10", 8);
  for (std::string* text : {&abc, &empty}) {
    const AsnAny value = slt::Octets(*text);
    EXPECT_NE(LastCriticalErrScalars(SNMP_PDU_SET, 6082, &value), nullptr);
  }
  const AsnAny bytes = slt::Octets(eight);
  EXPECT_NE(LastCriticalErrScalars(SNMP_PDU_SET, 6052, &bytes), nullptr);
  // Seven integers, two texts and one byte string make ten calls. This is a fatal check because
  // the lines below index into the list.
  ASSERT_EQ(slt::g_calls.size(), 10u);
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(slt::g_calls[i].command, integers[i].item);
    // A scalar's command carries no instance, unlike the SET of a table column.
    EXPECT_EQ(slt::g_calls[i].instance, std::nullopt);
    EXPECT_EQ(slt::g_calls[i].type, ASN_INTEGER);
    EXPECT_EQ(slt::g_calls[i].number, static_cast<LONG>(integers[i].item) - 7000);
  }
  EXPECT_EQ(slt::g_calls[7].command, 6082u);
  EXPECT_EQ(slt::g_calls[7].type, ASN_OCTETSTRING);
  EXPECT_EQ(slt::g_calls[7].bytes, "abc");
  // The recorder notes whether a NUL follows the counted bytes. It must be there for the empty
  // text as well, although the length does not include it.
  EXPECT_TRUE(slt::g_calls[7].nul_after);
  EXPECT_EQ(slt::g_calls[8].bytes, "");
  EXPECT_TRUE(slt::g_calls[8].nul_after);
  EXPECT_EQ(slt::g_calls[9].command, 6052u);
  // All eight bytes must arrive, including those behind the NUL at index 2.
  EXPECT_EQ(slt::g_calls[9].bytes, eight);

  // Items that are not writable, of handlers that take no SET, and values of the other type: no call.
  const AsnAny one = slt::Integer(1);
  for (const auto& [handler, item] :
       std::vector<std::pair<MibScalarHandler, UINT>>{{CprScalars, 6017},
                                                      {ThermalStatusScalars, 6037},
                                                      {LastCriticalErrScalars, 6006},
                                                      {SysUtilScalars, 6053},
                                                      {IrcScalar, 6063},
                                                      {LastCriticalErrScalars, 6082}})
    EXPECT_EQ(handler(SNMP_PDU_SET, item, &one), nullptr) << item;
  // The item is writable with an INTEGER, so here the octet string alone is the reason for the
  // refusal. The next call does the same with no value at all.
  EXPECT_EQ(CprScalars(SNMP_PDU_SET, 6016, &bytes), nullptr);
  EXPECT_EQ(CprScalars(SNMP_PDU_SET, 6016, nullptr), nullptr);
  EXPECT_EQ(slt::g_calls.size(), 10u);
  // The library refuses: no result.
  slt::g_result = 5;
  // The same SET succeeded above, so the library's result is what turns it into a null answer. The
  // call itself still reaches the recorder and makes the count 11.
  EXPECT_EQ(CprScalars(SNMP_PDU_SET, 6016, &one), nullptr);
  EXPECT_EQ(slt::g_calls.size(), 11u);
  // A library that cannot be loaded: no result, no call.
  slt::RecordingFernlea::Unloadable();
  EXPECT_EQ(CprScalars(SNMP_PDU_SET, 6016, &one), nullptr);
  EXPECT_EQ(slt::g_calls.size(), 11u);
}

// Through the engine: a value of another type than the node's is refused (badValue) before the handler;
// a SET of a read-only scalar is no such name.
TEST_F(HealthScalars, TheEngineChecksTypeAndAccess) {
  slt::RecordingFernlea fernlea;
  // Sends one SET through the engine under the full name: the root, the health arc, then `arcs`,
  // whose last 0 is the scalar's instance.
  auto process = [](std::vector<UINT> arcs, const AsnAny& value) {
    std::vector<UINT> name(kTornelRoot, kTornelRoot + kTornelRootLength);
    name.push_back(kHealthArc);
    name.insert(name.end(), arcs.begin(), arcs.end());
    SnmpVarBind bind{};
    AsnObjectIdentifier view{static_cast<UINT>(name.size()), name.data()};
    // Name and value are deep copies because SnmpUtilVarBindFree releases both at the end. Binding
    // the vector's own memory would make it free storage it does not own.
    SnmpUtilOidCpy(&bind.name, &view);
    SnmpUtilAsnAnyCpy(&bind.value, &value);
    MibGroupRecord& group = g_bexley_groups[kHealthArc];
    MibTableDescriptor* current = nullptr;
    const UINT status = g_bexley.engine->ProcessVarBind(&bind, SNMP_PDU_SET, &group, &group.oid, 1,
                                                        group.work_area2, &group.work_area1, group.work_area3,
                                                        1, &current, g_bexley_descriptors, 120);
    SnmpUtilVarBindFree(&bind);
    return status;
  };
  std::string abc = "abc";
  EXPECT_EQ(process({2, 12, 2, 0}, slt::Integer(1)), UINT{SNMP_ERRORSTATUS_BADVALUE});
  EXPECT_EQ(process({2, 5, 1, 0}, slt::Octets(abc)), UINT{SNMP_ERRORSTATUS_BADVALUE});
  // Both mismatches were stopped in the engine, so the handlers had no chance to call the library.
  EXPECT_TRUE(slt::g_calls.empty());
  EXPECT_EQ(process({2, 12, 2, 0}, slt::Octets(abc)), 0u);
  EXPECT_EQ(process({2, 5, 1, 0}, slt::Integer(2)), 0u);
  EXPECT_EQ(process({2, 5, 2, 0}, slt::Integer(2)), UINT{SNMP_ERRORSTATUS_NOSUCHNAME});
  slt::g_result = 5;
  // The name, type and access are fine here. The library's refusal leaves the handler without a
  // result, and the engine reports that as a general error.
  EXPECT_EQ(process({2, 11, 1, 0}, slt::Integer(2)), UINT{SNMP_ERRORSTATUS_GENERR});
  // Two accepted SETs and the refused last one were recorded; the read-only scalar added nothing.
  // The commands below also tie the names to their items: 2.12.2 is 6082, 2.5.1 is 6016 and 2.11.1
  // is 6067.
  ASSERT_EQ(slt::g_calls.size(), 3u);
  EXPECT_EQ(slt::g_calls[0].command, 6082u);
  EXPECT_EQ(slt::g_calls[1].command, 6016u);
  EXPECT_EQ(slt::g_calls[2].command, 6067u);
}

}  // namespace
