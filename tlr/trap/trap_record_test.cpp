/*
 * Checks the bytes a trap turns into, which traps are refused, and how the store names and bounds
 * its values. Inputs are encoded with the AgentX helpers or by hand, put into a trap, and built
 * into a record. The expected bytes come from a separate little-endian writer, so an error in the
 * builder is not repeated in the expectation. The store tests then read the registry key back,
 * under a clock they stop and move by hand. Traps can be made only while the global EnableTraps is
 * on, so the fixture sets it before each test.
 */
#include "tlr/trap/trap_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "agentx/agentx.h"
#include "common/regkey.h"
#include "platform/base/clock.h"
#include "platform/testing/host_root.h"
#include "tlr/service/parameters.h"
#include "tornel_config.h"

namespace {

using Bytes = std::vector<BYTE>;

// An encoded OID: prefix and sub-identifiers as written.
Bytes Oid(BYTE prefix, std::initializer_list<DWORD> arcs, BYTE include = 0) {
  // An encoded OID is a 4-byte header and 4 bytes for each sub-identifier, so nine of them take 40
  // bytes.
  Bytes oid(kAxOidHeaderSize + 4 * arcs.size());
  AxMakeOid(oid.data(), prefix, include, std::span<const DWORD>(arcs.begin(), arcs.size()));
  return oid;
}
Bytes Full(std::initializer_list<DWORD> arcs) {
  return Oid(0, arcs);
}
Bytes Tornel(std::initializer_list<DWORD> arcs) {
  // Written in full, without a prefix, which is the form a trap OID must have to qualify.
  std::vector<DWORD> all{1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE};
  all.insert(all.end(), arcs);
  Bytes oid(kAxOidHeaderSize + 4 * all.size());
  AxMakeOid(oid.data(), 0, 0, all);
  return oid;
}

Bytes StringBinding(const Bytes& name, const std::string& text) {
  // The 0xEE fill makes padding bytes that the encoder leaves unwritten differ from the zeros that
  // Text() expects.
  Bytes binding(kAxVarBindHeaderSize + name.size() + 4 + AxPad4(text.size()), 0xEE);
  AxVarBindString(binding.data(), name.data(), text.c_str());
  binding.resize(AxVarBindSize(binding.data()));
  return binding;
}
Bytes IntegerBinding(const Bytes& name, DWORD value) {
  Bytes binding(kAxVarBindHeaderSize + name.size() + 4);
  AxVarBindInteger(binding.data(), name.data(), value);
  return binding;
}

// The expected record, written field by field.
class Expected {
 public:
  Expected& U8(BYTE v) {
    bytes_.push_back(v);
    return *this;
  }
  // Low byte first at both widths: U32(0x12345678) appends 78 56 34 12.
  Expected& U16(WORD v) { return U8(static_cast<BYTE>(v)).U8(static_cast<BYTE>(v >> 8)); }
  Expected& U32(DWORD v) { return U16(static_cast<WORD>(v)).U16(static_cast<WORD>(v >> 16)); }
  Expected& Header(BYTE count, BYTE prefix, BYTE include = 0) {
    return U8(count).U8(prefix).U8(include).U8(0);
  }
  Expected& Words(std::initializer_list<DWORD> words) {
    for (DWORD w : words)
      U32(w);
    return *this;
  }
  Expected& Text(const std::string& text) {
    U32(static_cast<DWORD>(text.size()));
    for (char c : text)
      U8(static_cast<BYTE>(c));
    // Pads on the whole size so far, which is right because a text starts on a 4-byte boundary:
    // "abcde" adds 4 length bytes, 5 characters and 3 zeros.
    while (bytes_.size() % 4 != 0)
      U8(0);
    return *this;
  }
  std::size_t size() const { return bytes_.size(); }
  // The bytes after the written ones stay zero, so a comparison with this record also demands a
  // zeroed tail. What was written must fit the array, as the copy does not check.
  TrapRecordBytes Record() const {
    TrapRecordBytes record{};
    std::copy(bytes_.begin(), bytes_.end(), record.begin());
    return record;
  }

 private:
  Bytes bytes_;
};

// Compares whole records, naming the first offset that differs.
::testing::AssertionResult SameRecord(const TrapRecordBytes& actual, const TrapRecordBytes& expected) {
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin());
  if (a == actual.end()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "byte " << (a - actual.begin()) << " is " << int{*a} << ", expected " << int{*e};
}

// The fixed part of every record: status, Notify header, sysUpTime.0, snmpTrapOID.0 = tornel.0.N.
Expected RecordHead(DWORD payload_length, DWORD up_time, DWORD trap_number) {
  Expected e;
  e.Words({0, 0}).U8(1).U8(12).U8(0).U8(0).Words({51, 0, 0, payload_length});
  e.U16(67).U16(0).Header(4, 2).Words({1, 1, 3, 0}).U32(up_time);
  e.U16(6).U16(0).Header(6, 6).Words({3, 1, 1, 4, 1, 0});
  e.Header(4, 4, 1).Words({1, TORNEL_ENTERPRISE, 0, trap_number});
  return e;
}

class TrapRecordTest : public ::testing::Test {
 protected:
  // gtest makes a new fixture, and so a new root_, for each test; the tests that count stored
  // values depend on finding none from another test.
  void SetUp() override {
    g_Parameters.EnableTraps = 1;
    g_Parameters.EnableAgentX = 1;
  }
  winhost::testing::TempHostRoot root_;
};

TEST_F(TrapRecordTest, CollectorTrapGoldenRecord) {
  // The shape of a collector trap: sysName.0, the trap flags, a table column, and the enterprise.
  TrapPtr trap = TrapCreate(Tornel({0, 11003}).data());
  ASSERT_TRUE(trap);
  ASSERT_TRUE(trap->AddVarBind(StringBinding(Full({1, 3, 6, 1, 2, 1, 1, 5, 0}), "srv01.example.net").data()));
  ASSERT_TRUE(trap->AddVarBind(IntegerBinding(Tornel({11, 2, 11, 1, 0}), 8).data()));
  ASSERT_TRUE(
      trap->AddVarBind(StringBinding(Oid(4, {1, TORNEL_ENTERPRISE, 11, 2, 8, 1, 7}), "abcde").data()));
  // Null asks for the default enterprise, expected below as tornel.9.4.10. It is the fifth
  // binding, after the trap OID that TrapCreate adds and the three above.
  ASSERT_TRUE(trap->AddEnterprise(nullptr));
  EXPECT_EQ(trap->count, 5u);

  // The payload length is 0 for now, as it is known only once the last binding is written; it is
  // patched into the finished record below.
  Expected e = RecordHead(0, 0x12345678, 11003);
  e.U16(4).U16(0).Header(4, 2).Words({1, 1, 5, 0}).Text("srv01.example.net");
  // This name went in with all 12 sub-identifiers, but the record must hold it abbreviated: prefix
  // 4 replaces 1.3.6.1.4 and leaves 7.
  e.U16(2).U16(0).Header(7, 4).Words({1, TORNEL_ENTERPRISE, 11, 2, 11, 1, 0}).U32(8);
  // A 5-byte string takes 12 bytes: the length word and 8 bytes.
  e.U16(4).U16(0).Header(7, 4).Words({1, TORNEL_ENTERPRISE, 11, 2, 8, 1, 7}).Text("abcde");
  e.U16(6).U16(0).Header(6, 6).Words({3, 1, 1, 4, 3, 0}).Header(5, 4).Words({1, TORNEL_ENTERPRISE, 9, 4, 10});
  TrapRecordBytes expected = e.Record();
  AxPutU32(expected.data() + kTrapRecordPayloadLength, static_cast<DWORD>(e.size() - 28));

  TrapRecordBytes record;
  // Starts the buffer dirty, so a byte the builder fails to set, even in the unused tail, shows up
  // as a mismatch.
  record.fill(0xCC);
  ASSERT_EQ(BuildTrapRecord(*trap, 0x12345678, record), TrapRecordResult::kBuilt);
  EXPECT_TRUE(SameRecord(record, expected));
}

// A binding of any type written out by hand: type, reserved word, name, then the value bytes as given.
Bytes RawBinding(WORD type, WORD reserved, const Bytes& name, const Bytes& value) {
  // Type and reserved word go low byte first, as in the expected record. The value must bring its
  // own length word and padding, since nothing is added here.
  Bytes binding = {static_cast<BYTE>(type), static_cast<BYTE>(type >> 8), static_cast<BYTE>(reserved),
                   static_cast<BYTE>(reserved >> 8)};
  binding.insert(binding.end(), name.begin(), name.end());
  binding.insert(binding.end(), value.begin(), value.end());
  return binding;
}

TEST_F(TrapRecordTest, ValuesOfEveryLengthRuleAreCopiedWithTheirOwnLength) {
  // Each value is copied as it stands with the length its type has; the Integer behind them shows
  // that every length was taken right.
  struct Case {
    WORD type;
    Bytes value;
  };
  const Case cases[] = {
      {kAxCounter64, {1, 2, 3, 4, 5, 6, 7, 8}},                          // 8 bytes
      {kAxIpAddress, {4, 0, 0, 0, 192, 168, 7, 9}},                      // length word and 4 bytes
      {kAxOpaque, {5, 0, 0, 0, 0x9F, 0x78, 0x04, 0x41, 0x20, 0, 0, 0}},  // length word, 5 bytes, padding
      {kAxCounter32, {0xFE, 0xFF, 0xFF, 0xFF}},
      {kAxGauge32, {7, 0, 0, 0}},
      {kAxTimeTicks, {0x10, 0x27, 0, 0}},
      {kAxNull, {}},
  };
  TrapPtr trap = TrapCreate(Tornel({0, 11020}).data());
  ASSERT_TRUE(trap);
  Expected e = RecordHead(0, 5, 11020);
  DWORD column = 1;
  for (const Case& c : cases) {
    const Bytes name = Oid(4, {1, TORNEL_ENTERPRISE, 11, 2, 9, 1, column});
    // The reserved word is not zero, so the comparison fails if the builder clears it instead of
    // copying it. The name is already in prefix form and must come through unchanged.
    ASSERT_TRUE(trap->AddVarBind(RawBinding(c.type, 0x0102, name, c.value).data())) << c.type;
    e.U16(c.type).U16(0x0102).Header(7, 4).Words({1, TORNEL_ENTERPRISE, 11, 2, 9, 1, column});
    for (BYTE b : c.value)
      e.U8(b);
    ++column;
  }
  ASSERT_TRUE(trap->AddVarBind(IntegerBinding(Tornel({11, 2, 11, 1, 0}), 99).data()));
  e.U16(2).U16(0).Header(7, 4).Words({1, TORNEL_ENTERPRISE, 11, 2, 11, 1, 0}).U32(99);
  TrapRecordBytes expected = e.Record();
  AxPutU32(expected.data() + kTrapRecordPayloadLength, static_cast<DWORD>(e.size() - 28));

  TrapRecordBytes record;
  record.fill(0xCC);
  ASSERT_EQ(BuildTrapRecord(*trap, 5, record), TrapRecordResult::kBuilt);
  EXPECT_TRUE(SameRecord(record, expected));
}

TEST_F(TrapRecordTest, ColdStartIsBuiltButNotStored) {
  // coldStart with the program's identifier, as the service raises it at start.
  TrapPtr trap = TrapCreate(Full({1, 3, 6, 1, 6, 3, 1, 1, 5, 1}).data());
  ASSERT_TRUE(trap);
  ASSERT_TRUE(trap->AddEnterprise(Tornel({42}).data()));
  Expected e;
  // Inside the trap the OID values stay in full form, with prefix 0; abbreviating them is left to
  // the record builder. The two bindings take 76 and 68 bytes, so `used` must be 144.
  e.U16(6).U16(0).Header(6, 6).Words({3, 1, 1, 4, 1, 0}).Header(10, 0).Words({1, 3, 6, 1, 6, 3, 1, 1, 5, 1});
  e.U16(6).U16(0).Header(6, 6).Words({3, 1, 1, 4, 3, 0});
  e.Header(8, 0).Words({1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 42});
  ASSERT_EQ(trap->used, e.size());
  EXPECT_EQ(trap->count, 2u);
  const TrapRecordBytes expected = e.Record();
  EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + e.size(), trap->bindings));
  EXPECT_TRUE(
      std::all_of(trap->bindings + trap->used, std::end(trap->bindings), [](BYTE b) { return b == 0; }));

  TrapRecordBytes record;
  // coldStart lies under 1.3.6.1.6.3, not under tornel.0, so it does not qualify, though its
  // bindings are well formed.
  EXPECT_EQ(BuildTrapRecord(*trap, 0, record), TrapRecordResult::kNotQualified);
  EXPECT_FALSE(StoreTrapRecord(*trap));
  DWORD values = 0;
  RegKey key(HKEY_LOCAL_MACHINE, kTrapStoreKey);
  // Passes when the key was never created as well as when it exists without values.
  EXPECT_FALSE(key.GetKeyInfo(nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr, nullptr) &&
               values);
}

TEST_F(TrapRecordTest, UnstoredTraps) {
  // One valid binding shared by the cases that test the trap OID, so that only the OID can be the
  // reason for their result.
  const Bytes sys_name = StringBinding(Full({1, 3, 6, 1, 2, 1, 1, 5, 0}), "h");
  struct Case {
    const char* what;
    Bytes trap_oid;  // empty: no trap OID
    Bytes binding;   // empty: none
    TrapRecordResult result;
    // Kept apart from an empty value because a null enterprise already has a meaning for
    // AddEnterprise: add the default one.
    std::optional<Bytes> enterprise = std::nullopt;
  };
  const Case cases[] = {
      {"no bindings", {}, {}, TrapRecordResult::kNotQualified},
      {"trap OID in prefix form", Oid(4, {1, TORNEL_ENTERPRISE, 0, 5}), sys_name,
       TrapRecordResult::kNotQualified},
      {"standard trap", Full({1, 3, 6, 1, 6, 3, 1, 1, 5, 4}), sys_name, TrapRecordResult::kNotQualified},
      {"another enterprise", Full({1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE + 1, 0, 5}), sys_name,
       TrapRecordResult::kNotQualified},
      {"not under .0", Tornel({1, 5}), sys_name, TrapRecordResult::kNotQualified},
      {"trap OID too long", Tornel({0, 5, 1}), sys_name, TrapRecordResult::kNotQualified},
      {"trap OID too short", Tornel({0}), sys_name, TrapRecordResult::kNotQualified},
      {"name of 4 sub-identifiers", Tornel({0, 5}), IntegerBinding(Full({1, 3, 6, 1}), 1),
       TrapRecordResult::kCannotEncode},
      {"name outside 1.3.6.1", Tornel({0, 5}), IntegerBinding(Full({1, 3, 7, 1, 2, 1}), 1),
       TrapRecordResult::kCannotEncode},
      {"name whose prefix a byte can't hold", Tornel({0, 5}), IntegerBinding(Full({1, 3, 6, 1, 256, 1}), 1),
       TrapRecordResult::kCannotEncode},
      {"OID value that can't be re-encoded",
       Tornel({0, 5}),
       {},
       TrapRecordResult::kCannotEncode,
       Full({2, 5})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A null OID still gives a trap, but one without an snmpTrapOID.0 binding.
    TrapPtr trap = TrapCreate(c.trap_oid.empty() ? nullptr : c.trap_oid.data());
    ASSERT_TRUE(trap);
    if (!c.binding.empty()) {
      ASSERT_TRUE(trap->AddVarBind(c.binding.data()));
    }
    if (c.enterprise) {
      ASSERT_TRUE(trap->AddEnterprise(c.enterprise->data()));
    }
    TrapRecordBytes record;
    EXPECT_EQ(BuildTrapRecord(*trap, 0, record), c.result);
    EXPECT_FALSE(StoreTrapRecord(*trap));
  }
  DWORD values = 0;
  RegKey key(HKEY_LOCAL_MACHINE, kTrapStoreKey);
  EXPECT_FALSE(key.GetKeyInfo(nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr, nullptr) &&
               values);
}

TEST_F(TrapRecordTest, BindingThatStraddlesTheEndIsLeftOut) {
  // Ten 400-byte bindings fit the trap (72 + 4000 <= 4088) but only nine fit the record's 3952 bytes:
  // the tenth would straddle byte 4060.
  TrapPtr trap = TrapCreate(Tornel({0, 7}).data());
  ASSERT_TRUE(trap);
  // 4 bytes of binding header, 28 of name, 4 of length and 364 of text make 400, with no padding
  // needed.
  const std::string text(364, 'x');
  for (DWORD i = 0; i < 10; ++i) {
    const Bytes binding = StringBinding(Oid(4, {1, TORNEL_ENTERPRISE, 1, 1, 1, i}), text);
    ASSERT_EQ(binding.size(), 400u);
    ASSERT_TRUE(trap->AddVarBind(binding.data()));
  }
  // The trap refuses a binding it has no room for, and stays as it was.
  const DWORD used = trap->used;
  // The trap holds 72 + 4000 = 4072 bytes here, so 400 more would pass its 4088.
  EXPECT_FALSE(trap->AddVarBind(StringBinding(Oid(4, {1, 2, 3, 4, 5, 6}), text).data()));
  EXPECT_EQ(trap->used, used);
  EXPECT_EQ(trap->count, 11u);

  TrapRecordBytes record;
  record.fill(0xCC);
  ASSERT_EQ(BuildTrapRecord(*trap, 0, record), TrapRecordResult::kTruncated);
  // 108 + 3600 = 3708, where the ninth binding ends, so the payload length must be 3680.
  constexpr std::size_t kEnd = kTrapRecordBindings + 9 * 400;
  EXPECT_EQ(AxGetU32(record.data() + kTrapRecordPayloadLength), kEnd - 28);
  // Steps back to the start of the last binding kept, then over its name's header and five
  // sub-identifiers to the sixth, the loop index. Index 8 is the ninth binding.
  EXPECT_EQ(AxGetU32(record.data() + kEnd - 400 + kAxVarBindName + 4 + 5 * 4), 8u) << "the ninth is last";
  EXPECT_TRUE(std::all_of(record.begin() + kEnd, record.end(), [](BYTE b) { return b == 0; }));
  // A record that lost bindings is still stored, unlike one that can't be encoded.
  EXPECT_TRUE(StoreTrapRecord(*trap));
}

TEST_F(TrapRecordTest, TwoTrapsInOneMillisecondAreBothStored) {
  winhost::clock::UseManualClock();  // platform time stands still: both stores see the same millisecond
  TrapPtr first = TrapCreate(Tornel({0, 1}).data());
  TrapPtr second = TrapCreate(Tornel({0, 2}).data());
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(StoreTrapRecord(*first));
  ASSERT_TRUE(StoreTrapRecord(*second));

  // The clock has not moved, so this gives the time both records were named after. The first took
  // the plain name and the second the same name with "_1".
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const std::u16string name = TrapRecordName(now);
  RegKey key(HKEY_LOCAL_MACHINE, kTrapStoreKey);
  for (const auto& [value_name, number] : {std::pair{name, 1u}, std::pair{name + u"_1", 2u}}) {
    TrapRecordBytes record{};
    // In: the room in the buffer; out: the bytes read. It is set again on each pass for that
    // reason.
    DWORD size = static_cast<DWORD>(record.size());
    ASSERT_TRUE(key.GetValue(value_name, record.data(), size));
    EXPECT_EQ(size, kTrapRecordSize);
    EXPECT_EQ(AxGetU32(record.data() + kTrapRecordTrapNumber), number);
  }
  winhost::clock::UseRealClock();
}

TEST_F(TrapRecordTest, FullStoreDropsItsOldest) {
  winhost::clock::UseManualClock();
  // The count runs for the whole process and other tests may have raised it, so only the
  // difference is checked.
  const ULONG dropped = TrapStoreDroppedRecords();
  // Two traps more than the store holds, numbered from 0, so traps 0 and 1 must go and trap 2
  // becomes the oldest.
  for (DWORD i = 0; i < kTrapStoreMaxRecords + 2; ++i) {
    TrapPtr trap = TrapCreate(Tornel({0, i}).data());
    ASSERT_TRUE(StoreTrapRecord(*trap));
    // Moves the time on after each store, so that the records get names of different times and
    // their age shows in the name.
    winhost::clock::Advance(1);
  }
  winhost::clock::UseRealClock();
  RegKey key(HKEY_LOCAL_MACHINE, kTrapStoreKey);
  DWORD values = 0;
  ASSERT_TRUE(key.GetKeyInfo(nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(values, kTrapStoreMaxRecords);
  EXPECT_EQ(TrapStoreDroppedRecords(), dropped + 2);
  // The oldest left is trap 2.
  WCHAR name[256];
  // Counted in characters, while `size` counts bytes; the call overwrites both with what it
  // returned.
  DWORD length = static_cast<DWORD>(std::size(name));
  TrapRecordBytes record{};
  DWORD size = static_cast<DWORD>(record.size());
  DWORD type = 0;
  ASSERT_EQ(RegEnumValueW(key, 0, name, &length, nullptr, &type, record.data(), &size), ERROR_SUCCESS);
  EXPECT_EQ(AxGetU32(record.data() + kTrapRecordTrapNumber), 2u);
}

TEST(TrapRecordNameTest, Format) {
  struct Case {
    SYSTEMTIME time;
    const char16_t* name;
  };
  // The third SYSTEMTIME field is the day of the week, which the name leaves out: {2026, 12, 3,
  // 16, ...} is the 16th. Milliseconds take four digits, so 7 becomes 0007.
  const Case cases[] = {
      {{2026, 12, 3, 16, 9, 5, 3, 7}, u"2026/12/16_09:05:03.0007"},
      {{1999, 1, 5, 1, 23, 59, 59, 999}, u"1999/01/01_23:59:59.0999"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TrapRecordName(c.time), c.name);
}

// With the flag off even a good OID gives null, so callers must check the result. The flag is
// global and is set back to 1 for the tests that follow.
TEST(TrapCreateTest, NothingWhenTrapsAreDisabled) {
  g_Parameters.EnableTraps = 0;
  EXPECT_EQ(TrapCreate(Tornel({0, 1}).data()), nullptr);
  EXPECT_EQ(TrapCreate(nullptr), nullptr);
  g_Parameters.EnableTraps = 1;
  TrapPtr trap = TrapCreate(nullptr);
  ASSERT_TRUE(trap);
  EXPECT_EQ(trap->count, 0u);
  EXPECT_EQ(trap->used, 0u);
}

}  // namespace
