/*
 * Runs the same schedule checks for both inventories through a table of rules, each holding the
 * functions, value names and default period of one inventory. A test stamps the time, moves a
 * manual clock and asks whether the inventory is due, so the periods pass without real waiting.
 * Some tests write registry values directly, to reach periods and malformed stamps that the
 * setters don't produce.
 */
#include "tlr/collect/software_schedule.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/regkey.h"
#include "platform/base/clock.h"
#include "platform/testing/host_root.h"
#include "tlr/collect/scheduler.h"
#include "tlr/service/parameters.h"

namespace {

constexpr std::uint64_t kMinuteMs = 60'000;

struct Rule {
  const char* label;
  bool (*is_due)();
  bool (*set_time)(bool);
  const WCHAR* time_value;
  const WCHAR* interval_value;
  DWORD default_minutes;
};

const Rule kRules[] = {
    {"software", IsSoftwareCollectionDue, SetSoftwareCollectionTime, kLastSoftwareCollectionTime,
     kSoftwareIntervalValue, kDefaultSoftwareIntervalMinutes},
    {"hotfix", IsHotFixCollectionDue, SetHotFixCollectionTime, kLastHotFixCollectionTime,
     kHotFixIntervalValue, kDefaultHotFixIntervalMinutes},
};

// GoogleTest finds this overload by the argument's type and prints the label for a parameter
// instead of its raw bytes.
void PrintTo(const Rule& rule, std::ostream* out) {
  *out << rule.label;
}

class InventoryScheduleTest : public ::testing::TestWithParam<Rule> {
 protected:
  void SetUp() override { winhost::clock::UseManualClock(); }
  // Whether the rule is due `minutes` minutes (and `extra_ms`) after a stamp.
  bool DueAfter(std::uint64_t minutes, std::int64_t extra_ms = 0) {
    // Each call stamps anew, so time advanced by earlier calls doesn't count and one test can call
    // this repeatedly.
    EXPECT_TRUE(GetParam().set_time(true));
    winhost::clock::Advance(minutes * kMinuteMs + extra_ms);
    return GetParam().is_due();
  }
  RegKey host_{HKEY_LOCAL_MACHINE, kHostStateKey};
  RegKey parameters_{HKEY_LOCAL_MACHINE, kTlrParametersKey};

 private:
  winhost::testing::TempHostRoot root_;
};

TEST_P(InventoryScheduleTest, DueWhenNeverStampedOrStampedZero) {
  const Rule& rule = GetParam();
  EXPECT_TRUE(rule.is_due());
  ASSERT_TRUE(rule.set_time(true));
  EXPECT_FALSE(rule.is_due());
  ASSERT_TRUE(rule.set_time(false));
  EXPECT_TRUE(rule.is_due());
  BYTE bytes[8];
  DWORD size = sizeof(bytes);
  // A zero stamp is still stored as a full eight-byte value; the entry is not removed.
  ASSERT_TRUE(host_.GetValue(rule.time_value, bytes, size));
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(std::vector<BYTE>(bytes, bytes + 8), std::vector<BYTE>(8, 0));
}

// For the 2-minute software default, 120 s is not due and 121 s is. The extra step is a whole
// second because the check drops fractions.
TEST_P(InventoryScheduleTest, DefaultPeriodNeedsMoreThanItsMinutes) {
  const DWORD minutes = GetParam().default_minutes;
  EXPECT_FALSE(DueAfter(minutes));       // exactly the period is not enough
  EXPECT_TRUE(DueAfter(minutes, 1000));  // one second more is
}

TEST_P(InventoryScheduleTest, ConfiguredPeriodIsClampedAndTypeChecked) {
  const Rule& rule = GetParam();
  struct Case {
    const char* label;
    DWORD type;
    DWORD value;
    DWORD effective_minutes;
  };
  const Case cases[] = {
      {"zero counts as one", REG_DWORD, 0, 1},
      {"plain", REG_DWORD, 7, 7},
      {"capped at 30 days", REG_DWORD, 50000, 43200},
      {"a text is ignored", REG_SZ, 7, rule.default_minutes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.type == REG_DWORD) {
      ASSERT_TRUE(parameters_.SetValue(rule.interval_value, c.value));
    } else {
      // The text reads 7, which differs from both defaults (2 and 1440), so a check that converted
      // it to a number would fail one of the two expectations below.
      ASSERT_TRUE(parameters_.SetValue(rule.interval_value, u"7", REG_SZ));
    }
    EXPECT_FALSE(DueAfter(c.effective_minutes));
    EXPECT_TRUE(DueAfter(c.effective_minutes, 1000));
  }
}

TEST_P(InventoryScheduleTest, MalformedStampMakesDue) {
  const Rule& rule = GetParam();
  const BYTE short_stamp[4] = {1, 2, 3, 4};
  const BYTE long_stamp[9] = {};
  // A valid stamp comes first, so the value is known to be writable and each due result below
  // stems from the malformed data that replaces it.
  ASSERT_TRUE(rule.set_time(true));
  ASSERT_TRUE(host_.SetValue(rule.time_value, short_stamp, sizeof(short_stamp)));
  EXPECT_TRUE(rule.is_due());
  ASSERT_TRUE(host_.SetValue(rule.time_value, long_stamp, sizeof(long_stamp)));
  EXPECT_TRUE(rule.is_due());
  ASSERT_TRUE(host_.SetValue(rule.time_value, DWORD{5}));  // a REG_DWORD, not binary
  EXPECT_TRUE(rule.is_due());
}

TEST_P(InventoryScheduleTest, HealthLogFlagsMakeDue) {
  const Rule& rule = GetParam();
  for (const WCHAR* flag : {kRdqCleared, kRdqDisabledThenEnabled}) {
    ASSERT_TRUE(rule.set_time(true));
    ASSERT_TRUE(host_.SetValue(flag, DWORD{0}));
    EXPECT_FALSE(rule.is_due());
    ASSERT_TRUE(host_.SetValue(flag, DWORD{1}));
    EXPECT_TRUE(rule.is_due());
    // Cleared again so that the next flag is tested alone; left at 1, it would make the
    // EXPECT_FALSE of the next round fail.
    ASSERT_TRUE(host_.SetValue(flag, DWORD{0}));
  }
}

// The label becomes part of the test name, where GoogleTest accepts only letters, digits and
// underscores, hence "hotfix" without a hyphen.
INSTANTIATE_TEST_SUITE_P(Rules, InventoryScheduleTest, ::testing::ValuesIn(kRules),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
