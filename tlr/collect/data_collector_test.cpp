/*
 * Checks the base collector's state changes, its due decision, its pending requests and the status
 * scalars it writes, then the configuration rows. The collectors are built and called directly,
 * with no scheduler thread, so each test sets the fields that a cycle would normally set. Tests
 * that write scalars read the tree back as a flat map through Values. The table test needs neither
 * the manual clock nor the MIB tree setup, so it does without the fixture.
 */
#include "tlr/collect/data_collector.h"

#include <gtest/gtest.h>

#include "platform/base/clock.h"
#include "platform/base/time.h"
#include "tlr/collect/collect_test_util.h"
#include "tlr/collect/collector_table.h"
#include "tlr/collect/scheduler.h"
#include "tlr/mib/mib_tree.h"

namespace {

using collecttest::Values;

// FILETIME counts 100 ns ticks, so one second is 10,000,000 of them.
constexpr std::uint64_t kSecond = 10'000'000;

std::uint64_t Now() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return winhost::FileTimeToUInt64(now);
}

// The due checks sit on whole-second boundaries and would flip if a second passed between
// computing a time and testing it, hence the manual clock. A failed ASSERT in SetUp skips the test
// body, but TearDown still runs.
class DataCollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::clock::UseManualClock();
    ASSERT_TRUE(MibTreeStartup());
  }
  void TearDown() override { MibTreeShutdown(); }
};

TEST_F(DataCollectorTest, BaseOperationsSetFlagsAndCondition) {
  DWORD off = 0;
  DWORD on = 1;
  DATACOLLECTOR always(u"A", 0, 1, 2, nullptr);
  DATACOLLECTOR disabled(u"B", 0, 1, 2, &off);
  DATACOLLECTOR enabled(u"C", 0, 1, 2, &on);
  EXPECT_EQ(always.IsEnabled(), 1u);
  EXPECT_EQ(disabled.IsEnabled(), 0u);
  EXPECT_EQ(enabled.IsEnabled(), 1u);
  EXPECT_EQ(always.flags, 0);
  EXPECT_EQ(always.condition, kConditionOther);

  // The base versions of these calls never touch the snapshot, so null will do.
  always.StartCollect(0, nullptr);
  EXPECT_EQ(always.flags, kCollectorStarted);
  EXPECT_EQ(always.condition, kConditionOk);
  // BeginCycle must leave the collection time alone: a zero there would make the collector due
  // again in every cycle. Only Init clears it.
  always.lastCollection = 1234;
  always.BeginCycle(0, nullptr);
  EXPECT_EQ(always.flags, 0);
  EXPECT_EQ(always.condition, kConditionOther);
  EXPECT_EQ(always.lastCollection.load(), 1234u);
  // Sets the flag and condition again so that Init has something to reset.
  always.StartCollect(0, nullptr);
  always.Init(nullptr);
  EXPECT_EQ(always.flags, 0);
  EXPECT_EQ(always.condition, kConditionOther);
  EXPECT_EQ(always.lastCollection.load(), 0u);
  EXPECT_EQ(always.RegisterMib(nullptr), 0u);
}

TEST_F(DataCollectorTest, ConditionIsRaisedNeverLowered) {
  struct Case {
    BYTE start;
    int value;
    BYTE expected;
  };
  // UpdateCondition masks with 0xFF before comparing: 0x104 becomes 4 and raises 2 to 4, while
  // 0x201 becomes 1 and leaves 3 as it is.
  const Case cases[] = {
      {2, 3, 3},     {3, 2, 3}, {4, 1, 4}, {1, 4, 4}, {2, 0x104, 4},  // only the low byte counts
      {3, 0x201, 3},
  };
  for (const Case& c : cases) {
    DATACOLLECTOR collector(u"X", 0, 0, 0, nullptr);
    collector.condition = c.start;
    collector.UpdateCondition(c.value);
    EXPECT_EQ(collector.condition, c.expected) << int(c.start) << " " << c.value;
  }
}

TEST_F(DataCollectorTest, IsCollectionDueComparesWholeSecondsUnsigned) {
  const std::uint64_t now = Now();
  struct Case {
    std::uint64_t last;
    DWORD interval;
    int due;
  };
  // The elapsed whole seconds must exceed the interval: with interval 5, 5 > 5 fails and 6 > 5
  // holds. An on-demand interval is too large for 3600 seconds to exceed.
  const Case cases[] = {
      {0, kIntervalOnDemand, 1},  // never collected: due whatever the interval
      {now, 0, 0},                // interval 0 needs one whole second
      {now - kSecond, 0, 1},
      {now - 5 * kSecond, 5, 0},  // more than the interval, not equal to it
      {now - 6 * kSecond, 5, 1},
      {now - 3600 * kSecond, kIntervalOnDemand, 0},
      {now + 10 * kSecond, kIntervalOnDemand - 1, 1},  // clock set back: the difference wraps
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsCollectionDue(c.last, c.interval), c.due) << c.last << " " << c.interval;
}

TEST_F(DataCollectorTest, APendingRequestMakesDueUntilTakenAndKeepsTheShortest) {
  DATACOLLECTOR collector(u"X", 0, 0, 0, nullptr);
  // With the interval on demand and a collection 30 seconds old, only a request can make this
  // collector due.
  collector.interval = kIntervalOnDemand;
  collector.lastCollection = Now() - 30 * kSecond;
  EXPECT_FALSE(collector.IsDue());
  collector.RequestCollection(120);
  EXPECT_FALSE(collector.IsDue());  // asked for data no older than 120 s: 30 s is fine
  collector.RequestCollection(0);
  collector.RequestCollection(300);  // a longer request does not undo a shorter one
  EXPECT_EQ(collector.PendingRequest(), 0u);
  EXPECT_TRUE(collector.IsDue());
  // Taking the request puts kIntervalOnDemand back in its place, so the collector stops being due
  // although lastCollection has not changed.
  EXPECT_EQ(collector.TakeRequest(), 0u);
  EXPECT_FALSE(collector.IsDue());
  // Restoring goes through RequestCollection, so it would not overwrite a shorter request made in
  // the meantime.
  collector.RestoreRequest(0);
  EXPECT_TRUE(collector.IsDue());
}

TEST_F(DataCollectorTest, CommitStatusWritesPollIntervalAndRevisionOnlyInTheFirstCycle) {
  g_CollectionPollInterval = 600;
  DATACOLLECTOR host(u"KPZHOST", 11, 1, 42, nullptr);
  DATACOLLECTOR no_group(u"MIB-2", 0, 0, 0, nullptr);
  // CommitStatus writes whatever the condition holds, so no StartCollect is needed first.
  host.condition = kConditionDegraded;

  MIBTREE first(0);
  host.CommitStatus(1, &first);
  no_group.CommitStatus(1, &first);
  auto values = Values(first);
  // The four values are the poll interval, two revision numbers and the condition, all from host;
  // group 0 returns before writing anything.
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values["T.11.2.1.4.1.0"].integer, 600);
  EXPECT_EQ(values["T.11.1.1.0"].integer, 1);
  EXPECT_EQ(values["T.11.1.2.0"].integer, 42);
  EXPECT_EQ(values["T.11.1.3.0"].integer, 3);

  MIBTREE later(0);
  host.CommitStatus(0, &later);
  values = Values(later);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values["T.11.1.3.0"].integer, 3);

  // Merged into a live tree, the first cycle replaces group.1 whole; later ones only the condition.
  MIBTREE live(1);
  ASSERT_TRUE(live.Merge(&first));
  // A condition different from the merged 3 shows that the second merge took effect.
  host.condition = kConditionFailed;
  MIBTREE next(0);
  host.CommitStatus(0, &next);
  ASSERT_TRUE(live.Merge(&next));
  values = Values(live);
  EXPECT_EQ(values["T.11.1.1.0"].integer, 1);
  EXPECT_EQ(values["T.11.1.2.0"].integer, 42);
  EXPECT_EQ(values["T.11.1.3.0"].integer, 4);
}

TEST(CollectorTable, ConfigurationRowsInRunOrder) {
  const char16_t* names[] = {u"KPZSTDEQ", u"KPZHOST",      u"KPZSCSI",  u"KPZSAS", u"KPZIDE",
                             u"KPZFCA",   u"KPZWINOSMGMT", u"KPZISCSI", u"KPZNIC", u"MIB-2"};
  // The loop runs to kCollectorConfigCount, so a new configuration row needs its entry in names at
  // the same position. Wrapping the name in a string compares text, not pointers.
  for (int i = 0; i < kCollectorConfigCount; ++i)
    EXPECT_EQ(std::u16string(kCollectorConfigs[i].name), names[i]);
  const COLLECTOR_CONFIG* nic = FindCollectorConfig(u"kpznic");
  // Stops the test here on a failed lookup, before nic is dereferenced.
  ASSERT_NE(nic, nullptr);
  EXPECT_EQ(nic->group, 18);
  EXPECT_EQ(nic->defaultInterval, kIntervalOnDemand);
  EXPECT_EQ(FindCollectorConfig(u"KPZNIC2"), nullptr);
  // The SCSI group head has no flag of its own: it follows SAS.
  EXPECT_EQ(CollectorEnableFlag(*FindCollectorConfig(u"KPZSCSI")), &g_Parameters.EnableKPZSAS);
  // Compares addresses: a collector keeps a pointer to the flag itself, so IsEnabled follows later
  // changes to the parameter.
  EXPECT_EQ(CollectorEnableFlag(*FindCollectorConfig(u"MIB-2")), &g_Parameters.EnableMIB2);
  // Holds only while no table is installed, so a test that installs one must set it back to null.
  EXPECT_EQ(GetCollectorTable()[0], nullptr);  // the library alone runs no collector
}

}  // namespace
