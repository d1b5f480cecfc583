// The condition list across generations, the trap kinds, and the trap values: one per event, under the
// kind's volatile key, even for two events in one tick of the clock.
#include "fenwick/trap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/records/record_bytes.h"
#include "fenwick/fenwick_test_util.h"
#include "fenwick/report.h"
#include "platform/base/clock.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"

namespace {

// Returns the names in enumeration order, or an empty list when the key cannot be opened.
std::vector<std::u16string> ValueNames(const std::u16string& path) {
  std::vector<std::u16string> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[128];
    // The call replaces the capacity with the length of the name, so it is set again for each
    // value.
    DWORD chars = 128;
    // The end of the list arrives as an error code like any other failure, and either one stops
    // the loop.
    if (RegEnumValueW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, chars);
  }
  RegCloseKey(key);
  return names;
}

// Each entry holds the reported value first and its text second.
std::vector<std::pair<std::uint32_t, std::u16string>> g_reports;
// A null text is kept as an empty string, since a string cannot be built from a null pointer.
void Record(std::uint32_t, const WCHAR* text, std::uint32_t value) {
  g_reports.emplace_back(value, text != nullptr ? text : u"");
}

TEST(TrapKindFor, Table) {
  // The rows sit on both sides of each threshold: one and two active members with the link up,
  // none and one with it down. Conditions 1 and 4 both stand for a port that is not up.
  const struct {
    std::uint32_t condition;
    bool team;
    std::uint32_t active;
    std::uint32_t kind;
    bool team_fields;
  } rows[] = {
      {2, false, 1, 12, false}, {2, true, 1, 12, false},  {2, true, 2, 13, true},
      {2, true, 3, 13, true},   {4, false, 0, 11, false}, {1, false, 1, 11, false},
      {4, true, 1, 14, true},   {4, true, 0, 11, false},  {1, true, 2, 14, true},
  };
  for (const auto& r : rows) {
    const TrapKind kind = TrapKindFor(r.condition, r.team, r.active);
    EXPECT_EQ(kind.kind, r.kind) << r.condition << " " << r.team << " " << r.active;
    EXPECT_EQ(kind.team_fields, r.team_fields) << r.condition << " " << r.team << " " << r.active;
  }
  // With a null expected value the macro passes only for a null pointer; the cast merely fits its
  // parameter type.
  EXPECT_STREQ(reinterpret_cast<const char*>(TrapKeyName(1)), nullptr);
  // Wrapped in a string so that the characters are compared and not the pointers.
  EXPECT_EQ(std::u16string(TrapKeyName(11)), u"Trap_ConnectivityLost");
  EXPECT_EQ(std::u16string(TrapKeyName(12)), u"Trap_ConnectivityRegained");
  EXPECT_EQ(std::u16string(TrapKeyName(13)), u"Trap_RedundancyIncreased");
  EXPECT_EQ(std::u16string(TrapKeyName(14)), u"Trap_RedundancyReduced");
}

TEST(CTrap, GenerationsCarryConditionsOfPortsFoundAgain) {
  CTrap trap;
  EXPECT_EQ(trap.AddCondition(2, 0, 0x31, 0, 0), 1u);
  EXPECT_EQ(trap.AddCondition(2, 0, 0x31, 0, 1), 1u);
  // Two functions of one device get different conditions, so a lookup that ignored the function
  // number would show up.
  trap.SetAdapterCondition(2, 0, 0x31, 0, 0, 4);
  trap.SetAdapterCondition(2, 0, 0x31, 0, 1, 2);
  EXPECT_EQ(trap.StoredCondition(2, 0, 0x31, 0, 0), 4);

  // A rebuild: the first port is found again, a new port starts at 1, the second port is gone.
  trap.NewGeneration();
  EXPECT_EQ(trap.current_count(), 0u);
  // Returns 4 and not 1 because the node itself moved over from the previous generation.
  EXPECT_EQ(trap.AddCondition(2, 0, 0x31, 0, 0), 4u);
  EXPECT_EQ(trap.AddCondition(3, 0, 0x40, 0, 0), 1u);
  EXPECT_EQ(trap.current_count(), 2u);
  EXPECT_EQ(trap.StoredCondition(2, 0, 0x31, 0, 1), -1);
  // It is still in the previous generation until the next one: found again then, it is carried over.
  EXPECT_EQ(trap.AddCondition(2, 0, 0x31, 0, 1), 2u);
  // With no port added in between, the first call moves the three nodes to the previous chain and
  // the second deletes them.
  trap.NewGeneration();
  trap.NewGeneration();
  EXPECT_EQ(trap.AddCondition(2, 0, 0x31, 0, 0), 1u) << "gone for a whole generation";
}

TEST(CTrap, UnknownPortIsReported) {
  // The list is global, so reports left by another test have to go first.
  g_reports.clear();
  SetReportRecorderForTesting(Record);
  CTrap trap;
  trap.SetAdapterCondition(2, 0, 0x31, 5, 0, 4);
  // Detached before the assertions, because a failing ASSERT leaves the test at once and would
  // keep the recorder installed.
  SetReportRecorderForTesting(nullptr);
  ASSERT_FALSE(g_reports.empty());
  EXPECT_EQ(g_reports.back().second, u"CTrap::SetAdapterCondition: failed to find adapter.");
  // Device 5 in the low half and slot 2 in the high half, 131077 in all.
  EXPECT_EQ(g_reports.back().first, 5u + (2u << 16));
}

TEST(TrapValueName, UpperCaseHexOfTheFileTime) {
  // FILETIME lists its low half first, while the name starts with the high half.
  EXPECT_EQ(TrapValueName(FILETIME{0x89ABCDEF, 0x01D2A3B4}), u"TrapData01D2A3B489ABCDEF");
}

TEST(WriteTrapData, TwoEventsInOneTickKeepTwoValues) {
  winhost::testing::TempHostRoot root;
  // The manual clock stands still between the writes, so all three records ask for the same base
  // name.
  winhost::clock::UseManualClock();
  ASSERT_TRUE(fenwick_test::CreateKey(u"SYSTEM\\QVTLRNetwork", REG_OPTION_VOLATILE));
  TrapData record;
  records::PutU32(record.bytes.data() + TrapData::kKind, kTrapConnectivityLost);
  // The port byte marks each record, to tell later which one a value holds.
  record.bytes[TrapData::kPort] = 1;
  EXPECT_EQ(WriteTrapData(record), ERROR_SUCCESS);
  record.bytes[TrapData::kPort] = 2;
  EXPECT_EQ(WriteTrapData(record), ERROR_SUCCESS);
  record.bytes[TrapData::kPort] = 3;
  EXPECT_EQ(WriteTrapData(record), ERROR_SUCCESS);
  // Restored before the fatal checks below, which could otherwise leave the manual clock on for
  // other tests.
  winhost::clock::UseRealClock();
  const std::u16string key = u"SYSTEM\\QVTLRNetwork\\Trap_ConnectivityLost";
  const auto names = ValueNames(key);
  ASSERT_EQ(names.size(), 3u);
  // This relies on values being enumerated in the order they were written.
  EXPECT_EQ(names[1], names[0] + u"_1");
  EXPECT_EQ(names[2], names[0] + u"_2");
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto value = fenwick_test::GetValue(key, names[i]);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, static_cast<DWORD>(REG_BINARY));
    ASSERT_EQ(value->data.size(), TrapData::kSize);
    // Value i holds the record written in turn i + 1, so no later event replaced an earlier one.
    EXPECT_EQ(value->data[TrapData::kPort], i + 1);
  }
  // The key is volatile: a reboot takes it.
  HKEY handle = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle), ERROR_SUCCESS);
  RegCloseKey(handle);
}

TEST(WriteTrapData, DroppedWithoutTheTreeOrForAnotherKind) {
  winhost::testing::TempHostRoot root;
  TrapData record;
  records::PutU32(record.bytes.data() + TrapData::kKind, kTrapRedundancyReduced);
  // The fresh root has no QVTLRNetwork key, and WriteTrapData opens that parent without creating
  // it.
  EXPECT_NE(WriteTrapData(record), ERROR_SUCCESS);
  EXPECT_FALSE(fenwick_test::KeyExists(u"SYSTEM\\QVTLRNetwork\\Trap_RedundancyReduced"));
  ASSERT_TRUE(fenwick_test::CreateKey(u"SYSTEM\\QVTLRNetwork", REG_OPTION_VOLATILE));
  // 15 is one past the last kind. The parent key exists by now, so only the kind can be the cause
  // of the error.
  records::PutU32(record.bytes.data() + TrapData::kKind, 15);
  EXPECT_EQ(WriteTrapData(record), ERROR_INVALID_PARAMETER);
}

}  // namespace
