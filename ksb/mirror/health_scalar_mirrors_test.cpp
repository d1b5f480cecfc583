#include "ksb/mirror/health_scalar_mirrors.h"

#include <gtest/gtest.h>

#include "common/mib_store.h"
#include "common/records/health.h"
#include "common/records/record_bytes.h"
#include "common/regkey.h"
#include "ksb/mirror/testing/mirrored_records.h"
#include "platform/testing/host_root.h"

namespace {

using namespace ksb_testing;
namespace lce = last_critical_err;

// The three writers of "LastCriticalErr" with their shares as the readers see them.
struct Owner {
  DWORD (*mirror)(AgentxRequester&);
  const char* view;
};
const Owner kOwners[] = {
    {MirrorMemoryCriticalErr, "LastCriticalErr (memory)"},
    {MirrorNvdimmCriticalErr, "LastCriticalErr (NVDIMM)"},
    {MirrorHealthFailures, "LastCriticalErr (failures)"},
};

class HealthScalarMirrorsTest : public ::testing::Test {
 protected:
  static RegKey Key(const WCHAR* sub_key) {
    return RegKey(HKEY_LOCAL_MACHINE, std::u16string(kMibStoreKey) + u"\\" + sub_key);
  }
  static std::optional<Bytes> Value(const WCHAR* sub_key, const WCHAR* name) {
    const auto values = StoreValues(sub_key);
    const auto found = values.find(name);
    return found == values.end() ? std::nullopt : std::optional<Bytes>(found->second);
  }
  static Bytes CriticalErr() { return Value(lce::kSubKey, lce::kValueName).value_or(Bytes{}); }
  // A stored "LastCriticalErr" whose every byte is its offset plus one (mod 256, never zero).
  static Bytes StorePattern() {
    Bytes pattern(lce::kSize);
    for (std::size_t i = 0; i < pattern.size(); ++i)
      pattern[i] = static_cast<BYTE>(i % 255 + 1);
    EXPECT_TRUE(Key(lce::kSubKey).SetValue(lce::kValueName, pattern.data(), lce::kSize));
    return pattern;
  }
  winhost::testing::TempHostWithEmptyMachine host_;
};

TEST_F(HealthScalarMirrorsTest, PlainRecordsAreRewrittenWholeInPlace) {
  // A stored CPR of 0xEE bytes: the bytes no object feeds become zero again.
  ASSERT_TRUE(Key(cpr_record::kSubKey).SetValue(cpr_record::kValueName, Bytes(30, 0xEE).data(), 30));
  ScriptedBridge bridge(MarkerMib(Part::kHealth));
  bridge.mib[Tornel({6, 2, 5, 1, 0})] = Cell{2, 300};  // 300 in an 8-bit field keeps its low byte
  for (auto mirror : {MirrorCpr, MirrorThermalStatus, MirrorSysUtil, MirrorFtps, MirrorPowerMeter})
    ASSERT_EQ(mirror(bridge), 0u);
  for (const char* name : {"cpr", "Status", "SysUtil", "Ftps", "PwrMeter"}) {
    const RecordView& view = MirroredRecord(name);
    EXPECT_EQ(Value(view.key.c_str(), view.value_name.c_str()), ExpectedRecord(view, bridge.mib)) << name;
  }
  const Bytes cpr = *Value(cpr_record::kSubKey, cpr_record::kValueName);
  EXPECT_EQ(cpr[cpr_record::kByte5_1], 44);
  EXPECT_EQ(records::GetU32(&cpr[cpr_record::kReaderWord5_5]), 0u);
  EXPECT_EQ(cpr[cpr_record::kReaderByte5_6], 0);
  EXPECT_EQ(cpr[cpr_record::kReaderByte5_16], 0);

  // Every Get unanswered: the five records are written as zeros; a transport failure writes nothing.
  ScriptedBridge silent;
  silent.override_answer = [](const Oid&, std::size_t) { return Response(std::nullopt); };
  EXPECT_EQ(MirrorFtps(silent), kAgentxUnanswered);
  EXPECT_EQ(Value(ftps_record::kSubKey, ftps_record::kValueName), Bytes(3, 0));
  ScriptedBridge gone(MarkerMib(Part::kHealth));
  gone.fail_at = 4;
  EXPECT_EQ(MirrorCpr(gone), 5u);
  EXPECT_EQ(Value(cpr_record::kSubKey, cpr_record::kValueName), cpr);
}

// Each writer of "LastCriticalErr" changes its own fields only: the reserved ranges and the other
// writers' fields keep the stored bytes.
TEST_F(HealthScalarMirrorsTest, EachCriticalErrWriterChangesOnlyItsOwnFields) {
  ScriptedBridge bridge(MarkerMib(Part::kHealth));
  for (const Owner& owner : kOwners) {
    SCOPED_TRACE(owner.view);
    const Bytes pattern = StorePattern();
    ASSERT_EQ(owner.mirror(bridge), 0u);
    const RecordView& view = MirroredRecord(owner.view);
    const Bytes expected_fields = ExpectedRecord(view, bridge.mib);
    Bytes expected = pattern;
    for (const FieldView& field : view.fields)
      std::copy_n(expected_fields.begin() + static_cast<std::ptrdiff_t>(field.offset), field.width,
                  expected.begin() + static_cast<std::ptrdiff_t>(field.offset));
    EXPECT_EQ(CriticalErr(), expected);
  }
  // The three in refresh order over the pattern: every field set, every reserved byte as stored.
  const Bytes pattern = StorePattern();
  for (const Owner& owner : kOwners)
    ASSERT_EQ(owner.mirror(bridge), 0u);
  const Bytes stored = CriticalErr();
  for (const auto& [offset, size] :
       {std::pair{lce::kReserved0, lce::kReserved0Size}, std::pair{lce::kReserved292, lce::kReserved292Size},
        std::pair{lce::kReserved572, lce::kReserved572Size},
        std::pair{lce::kReserved608, lce::kReserved608Size}})
    EXPECT_EQ(Bytes(stored.begin() + offset, stored.begin() + offset + size),
              Bytes(pattern.begin() + offset, pattern.begin() + offset + size))
        << offset;
}

TEST_F(HealthScalarMirrorsTest, AnUnansweredGetKeepsTheStoredField) {
  ScriptedBridge first(MarkerMib(Part::kHealth));
  ASSERT_EQ(MirrorMemoryCriticalErr(first), 0u);
  const Bytes before = CriticalErr();
  ASSERT_NE(records::GetU32(&before[lce::MemoryWordOffset(3)]), 0u);

  // Every value changes, but 14.3 comes back without a binding: 564 keeps the earlier value.
  ScriptedBridge second(MarkerMib(Part::kHealth));
  for (auto& [name, cell] : second.mib)
    if (cell.encoded && cell.encoded->size() == 4) (*cell.encoded)[1] ^= 0x40;
  second.override_answer = [](const Oid& start, std::size_t) -> std::optional<Bytes> {
    if (start == Tornel({6, 2, 14, 3, 0})) return Response(std::nullopt);
    return std::nullopt;
  };
  EXPECT_EQ(MirrorMemoryCriticalErr(second), 0u);
  const Bytes after = CriticalErr();
  EXPECT_EQ(records::GetU32(&after[lce::MemoryWordOffset(3)]),
            records::GetU32(&before[lce::MemoryWordOffset(3)]));
  EXPECT_NE(records::GetU32(&after[lce::MemoryWordOffset(2)]),
            records::GetU32(&before[lce::MemoryWordOffset(2)]));

  // A transport failure half-way writes nothing.
  ScriptedBridge gone(MarkerMib(Part::kHealth));
  gone.fail_at = 4;
  EXPECT_EQ(MirrorMemoryCriticalErr(gone), 5u);
  EXPECT_EQ(CriticalErr(), after);
}

// A stored binary value of another length starts the record as far as it reaches; a value of another
// type starts it from zeros. Either way a whole binary record is written back.
TEST_F(HealthScalarMirrorsTest, AStoredValueOfAnotherLengthOrTypeStartsWhatItCan) {
  ScriptedBridge bridge;
  bridge.mib[Tornel({6, 2, 22, 1, 0})] = Cell{2, 0x01020304};
  const auto with_nvdimm = [](Bytes record) {
    record.resize(lce::kSize, 0);
    records::PutU32(&record[lce::kWord22_1], 0x01020304);
    return record;
  };
  struct Case {
    const char* name;
    DWORD type;
    Bytes stored;
    Bytes expected;
  };
  const Case cases[] = {
      {"longer", REG_BINARY, Bytes(700, 0xFF), with_nvdimm(Bytes(lce::kSize, 0xFF))},
      {"shorter", REG_BINARY, Bytes(100, 0xEE), with_nvdimm(Bytes(100, 0xEE))},
      {"text", REG_SZ, Bytes{'t', 0, 'x', 0, 0, 0}, with_nvdimm({})},
      {"text as long as the record", REG_SZ, Bytes(lce::kSize, 0x41), with_nvdimm({})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Key(lce::kSubKey)
                    .SetValue(lce::kValueName, c.type, c.stored.data(),
                              static_cast<DWORD>(c.stored.size())) == ERROR_SUCCESS);
    ASSERT_EQ(MirrorNvdimmCriticalErr(bridge), 0u);
    EXPECT_EQ(CriticalErr(), c.expected);
    std::map<std::u16string, DWORD> types;
    StoreValues(lce::kSubKey, &types);
    EXPECT_EQ(types[lce::kValueName], static_cast<DWORD>(REG_BINARY));
  }
}

TEST_F(HealthScalarMirrorsTest, TheFailureValuesAreWrittenOnlyWhenAnswered) {
  namespace fru = sys_board_fru_status;
  const auto fru_octets = [](std::size_t n) {
    Bytes octets(n);
    for (std::size_t i = 0; i < n; ++i)
      octets[i] = static_cast<BYTE>(0xA0 + i);
    return octets;
  };
  for (std::size_t n : {40u, 5u}) {
    SCOPED_TRACE(n);
    ScriptedBridge bridge;
    bridge.mib[Tornel({6, 2, 19, 1, 0})] = Cell{4, 0, fru_octets(n)};
    bridge.mib[Tornel({6, 2, 20, 1, 0})] = Cell{2, static_cast<DWORD>(n)};
    bridge.mib[Tornel({6, 2, 21, 1, 0})] = Cell{2, static_cast<DWORD>(n + 1)};
    ASSERT_EQ(MirrorHealthFailures(bridge), 0u);
    Bytes expected = fru_octets(std::min<std::size_t>(n, fru::kSize));
    expected.resize(fru::kSize, 0);
    EXPECT_EQ(Value(fru::kSubKey, fru::kValueName), expected);
    EXPECT_EQ(Value(power_failure_supported::kSubKey, power_failure_supported::kValueName),
              (Bytes{static_cast<BYTE>(n), 0, 0, 0}));
    EXPECT_EQ(Value(interlock_failure_supported::kSubKey, interlock_failure_supported::kValueName),
              (Bytes{static_cast<BYTE>(n + 1), 0, 0, 0}));
  }
  const Bytes fru_before = *Value(fru::kSubKey, fru::kValueName);

  // Unanswered (no binding): each value stays as it was; "LastCriticalErr" is still written.
  ScriptedBridge silent;
  silent.override_answer = [](const Oid&, std::size_t) { return Response(std::nullopt); };
  EXPECT_EQ(MirrorHealthFailures(silent), kAgentxUnanswered);
  EXPECT_EQ(Value(fru::kSubKey, fru::kValueName), fru_before);
  EXPECT_EQ(Value(interlock_failure_supported::kSubKey, interlock_failure_supported::kValueName),
            (Bytes{6, 0, 0, 0}));
  EXPECT_EQ(CriticalErr().size(), lce::kSize);

  // Absent objects answer noSuchObject: the values are written as zeros.
  ScriptedBridge empty;
  EXPECT_EQ(MirrorHealthFailures(empty), 0u);
  EXPECT_EQ(Value(fru::kSubKey, fru::kValueName), Bytes(fru::kSize, 0));
  EXPECT_EQ(Value(power_failure_supported::kSubKey, power_failure_supported::kValueName), Bytes(4, 0));

  // A transport failure after "LastCriticalErr": nothing further is written.
  ScriptedBridge partial(MarkerMib(Part::kHealth));
  partial.fail_at = 5;  // the five Gets of the failures' share, then the FRU status fails
  EXPECT_EQ(MirrorHealthFailures(partial), 5u);
  EXPECT_EQ(Value(fru::kSubKey, fru::kValueName), Bytes(fru::kSize, 0));
  EXPECT_NE(records::GetU32(&CriticalErr()[lce::kWord11_1]), 0u);
}

}  // namespace
