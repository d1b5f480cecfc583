#include "tlr/collect/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/regkey.h"
#include "platform/base/clock.h"
#include "platform/etw/etw_sink.h"
#include "platform/testing/host_root.h"
#include "tlr/collect/collect_test_util.h"
#include "tlr/collect/collector_table.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/service/parameters.h"

namespace {

using collecttest::OperationLog;
using collecttest::TestCollector;
using collecttest::Values;
using collecttest::WaitUntil;
using Log = std::vector<std::string>;

DWORD g_on = 1;
DWORD g_off = 0;

// A fresh host, the tree store and a live tree, the manual clock (so time-based due-ness moves only
// when a test advances it) and a table of test collectors. Cycles run when the test wakes the thread.
class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::clock::UseManualClock();
    ReadParameters();
    ASSERT_TRUE(MibTreeStartup());
    live_ = std::make_unique<MIBTREE>(1);
    SetDataCollectionLiveTree(live_.get());
  }
  void TearDown() override {
    DataCollectionStop();
    SetDataCollectionLiveTree(nullptr);
    SetCollectorTable(nullptr);
    live_.reset();
    MibTreeShutdown();
  }

  // A test collector owned by the fixture, so that it outlives the thread whatever the test does.
  template <class... Args>
  TestCollector& Add(Args... args) {
    collectors_.push_back(std::make_unique<TestCollector>(log_, args...));
    return *collectors_.back();
  }
  // Makes the collectors added so far, in that order, the scheduler's table.
  void UseTable() {
    table_.clear();
    for (const auto& collector : collectors_)
      table_.push_back(collector.get());
    table_.push_back(nullptr);
    SetCollectorTable(table_.data());
  }
  // Starts the thread and waits for its first cycle.
  void Start() {
    ASSERT_EQ(DataCollectionStart(), 1);
    ASSERT_TRUE(WaitUntil([] { return DataCollectionCyclesDone() >= 1; }));
  }
  // Wakes the thread and waits until a cycle that began after this call has finished, so that it saw
  // everything the test did before. (Wakes and clock advances may run further cycles.)
  void Cycle() {
    const std::uint64_t begun = DataCollectionCyclesBegun();
    WakeDataCollection();
    ASSERT_TRUE(WaitUntil([begun] { return DataCollectionCyclesDone() > begun; }));
  }

  winhost::testing::TempHostRoot root_;
  std::unique_ptr<MIBTREE> live_;
  OperationLog log_;
  std::vector<std::unique_ptr<TestCollector>> collectors_;
  std::vector<DATACOLLECTOR*> table_;
  RegKey parameters_{HKEY_LOCAL_MACHINE, kTlrParametersKey};

  // The events of escaped exceptions written so far: (who, operation, text) each.
  std::vector<std::vector<std::string>> EscapedEvents() const {
    std::vector<std::vector<std::string>> found;
    for (const auto& event : winhost::etw::ReadJsonLines(root_.path() + "/etw.jsonl")) {
      if (event["id"] != 106) continue;
      std::vector<std::string> texts;
      for (const auto& item : event["data"])
        texts.push_back(item["value"].get<std::string>());
      found.push_back(texts);
    }
    return found;
  }
};

// A test collector that throws from the operation it is told, while told so.
class ThrowingCollector : public TestCollector {
 public:
  using TestCollector::TestCollector;
  void Init(DATACOLLECTOR* const* table) override {
    TestCollector::Init(table);
    MaybeThrow("Init");
  }
  void BeginCycle(int first, MIBTREE* snapshot) override {
    TestCollector::BeginCycle(first, snapshot);
    MaybeThrow("BeginCycle");
  }
  void CommitStatus(int first, MIBTREE* snapshot) override {
    TestCollector::CommitStatus(first, snapshot);
    MaybeThrow("CommitStatus");
  }
  std::atomic<const char*> throw_in{nullptr};

 private:
  void MaybeThrow(const char* operation) {
    const char* wanted = throw_in.load();
    if (wanted != nullptr && std::string(wanted) == operation) throw std::logic_error(operation);
  }
};

TEST_F(SchedulerTest, FirstCycleRunsEveryEnabledCollectorInPassOrder) {
  TestCollector& host = Add(u"KPZHOST", 11, &g_on);
  TestCollector& idle = Add(u"KPZIDE", 14, &g_off);
  TestCollector& nic = Add(u"KPZNIC", 18);  // on demand only after the first cycle
  Add(u"MIB-2", 0, &g_on);
  UseTable();
  Start();
  EXPECT_EQ(log_.Take(), (Log{"KPZHOST:Init", "KPZNIC:Init", "MIB-2:Init",                                  //
                              "KPZHOST:Begin(first)", "KPZNIC:Begin(first)", "MIB-2:Begin(first)",          //
                              "KPZHOST:Start", "KPZHOST:Collect", "KPZHOST:End", "KPZNIC:Start",            //
                              "KPZNIC:Collect", "KPZNIC:End", "MIB-2:Start", "MIB-2:Collect", "MIB-2:End",  //
                              "KPZHOST:Commit", "KPZNIC:Commit", "MIB-2:Commit"}));
  EXPECT_EQ(host.interval.load(), 300u);  // re-read: the defaults of the table
  EXPECT_EQ(nic.interval.load(), kIntervalOnDemand);
  EXPECT_EQ(idle.interval.load(), 120u);  // listed in the re-read though disabled
  EXPECT_NE(host.lastCollection.load(), 0u);
  EXPECT_EQ(idle.lastCollection.load(), 0u);

  // Platform time stands still: nobody is due in the next cycle.
  Cycle();
  EXPECT_EQ(log_.Take(), Log{});

  // A minute later nothing is due yet (300 s, on demand, 300 s); after five, the two timed ones are.
  winhost::clock::Advance(60'000);
  Cycle();
  EXPECT_EQ(log_.Take(), Log{});
  winhost::clock::Advance(241'000);
  Cycle();
  const Log second = log_.Take();
  EXPECT_EQ(second.front(), "KPZHOST:Begin");
  EXPECT_EQ(std::count(second.begin(), second.end(), "KPZHOST:Collect"), 1);
  EXPECT_EQ(std::count(second.begin(), second.end(), "MIB-2:Collect"), 1);
  EXPECT_EQ(std::count(second.begin(), second.end(), "KPZNIC:Begin"), 0);
  EXPECT_EQ(idle.collects.load(), 0);

  DataCollectionStop();
  EXPECT_EQ(log_.Take(), (Log{"KPZHOST:Term", "KPZNIC:Term", "MIB-2:Term"}));
}

TEST_F(SchedulerTest, GroupScalarsAndStatusArraysReachTheLiveTree) {
  g_Parameters.PollInterval = 900;  // what the service read at its start
  Add(u"KPZHOST", 11, &g_on, 1, 42);
  TestCollector& nic = Add(u"KPZNIC", 18, &g_on, 1, 48);
  Add(u"KPZIDE", 14, &g_off, 1, 12);
  nic.condition_to_raise = kConditionDegraded;
  UseTable();
  Start();
  auto values = Values(*live_);
  EXPECT_EQ(values["T.11.2.1.4.1.0"].integer, 900);
  EXPECT_EQ(values["T.11.1.1.0"].integer, 1);
  EXPECT_EQ(values["T.11.1.2.0"].integer, 42);
  EXPECT_EQ(values["T.11.1.3.0"].integer, kConditionOk);
  EXPECT_EQ(values["T.18.1.2.0"].integer, 48);
  EXPECT_EQ(values["T.18.1.3.0"].integer, kConditionDegraded);
  EXPECT_EQ(values.count("T.14.1.1.0"), 0u);
  EXPECT_EQ(values["T.900.11.0"].integer, 1);
  const std::vector<BYTE>& status = values["T.11.2.10.1.0"].octets;
  ASSERT_EQ(status.size(), 4u * 18 + 4);
  EXPECT_EQ(std::vector<BYTE>(status.begin(), status.begin() + 4), (std::vector<BYTE>{1, 3, 10, 0}));
  EXPECT_EQ(std::vector<BYTE>(status.begin() + 44, status.begin() + 48), (std::vector<BYTE>{1, 2, 1, 42}));
  EXPECT_EQ(std::vector<BYTE>(status.begin() + 72, status.end()), (std::vector<BYTE>{1, 3, 1, 48}));
  const std::vector<BYTE>& conditions = values["T.11.2.10.7.0"].octets;
  ASSERT_EQ(conditions.size(), 19u);
  EXPECT_EQ(conditions[14], kConditionDegraded);
  EXPECT_EQ(conditions[12], 0);  // IDE is disabled

  // A later collect of the NIC alone: its condition goes back to ok, the revision stays from the first
  // merge, and the host, not due, keeps what it published.
  nic.condition_to_raise = kConditionOk;
  SetCollectionInterval(u"KPZNIC", 0);
  winhost::clock::Advance(2000);
  Cycle();
  values = Values(*live_);
  EXPECT_EQ(values["T.18.1.3.0"].integer, kConditionOk);
  EXPECT_EQ(values["T.18.1.2.0"].integer, 48);
  EXPECT_EQ(values["T.11.2.1.4.1.0"].integer, 900);
  EXPECT_EQ(values["T.11.2.10.1.0"].octets[1], kConditionOk);
  EXPECT_EQ(values["T.900.18.0"].integer, 2);
  EXPECT_EQ(values["T.900.11.0"].integer, 1);
}

TEST_F(SchedulerTest, IntervalReread) {
  TestCollector& sas = Add(u"KPZSAS", 0);
  TestCollector& unlisted = Add(u"TESTGROUP", 0);
  UseTable();
  struct Case {
    std::optional<DWORD> global;     // PollInterval
    std::optional<DWORD> per_group;  // PollInterval_KPZSAS
    DWORD sas;
    DWORD unlisted;  // a collector without a configuration row keeps 77 unless the global applies
    DWORD global_interval;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, 120, 77, 3600},
      {9, std::nullopt, 120, 77, 3600},
      {10, std::nullopt, 10, 10, 10},
      {3600, 500, 3600, 3600, 3600},
      {3601, 500, 500, 77, 3600},
      {0xFFFFFFFF, std::nullopt, 120, 77, 3600},
      {std::nullopt, 9, 120, 77, 3600},
      {std::nullopt, 10, 10, 77, 3600},
      {std::nullopt, 0xFFFFFFFF, 0xFFFFFFFF, 77, 3600},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.global ? std::to_string(*c.global) : "-") << " "
                                    << (c.per_group ? std::to_string(*c.per_group) : "-"));
    parameters_.DeleteValue(u"PollInterval");
    parameters_.DeleteValue(u"PollInterval_KPZSAS");
    if (c.global) {
      ASSERT_TRUE(parameters_.SetValue(u"PollInterval", *c.global));
    }
    if (c.per_group) {
      ASSERT_TRUE(parameters_.SetValue(u"PollInterval_kpzsas", *c.per_group));
    }
    unlisted.interval = 77;
    Cycle();
    EXPECT_EQ(sas.interval.load(), c.sas);
    EXPECT_EQ(unlisted.interval.load(), c.unlisted);
    EXPECT_EQ(g_CollectionPollInterval.load(), c.global_interval);
  }
  // A per-group value of another type is not taken.
  ASSERT_TRUE(parameters_.SetValue(u"PollInterval_KPZSAS", u"30", REG_SZ));
  Cycle();
  EXPECT_EQ(sas.interval.load(), 120u);
}

TEST_F(SchedulerTest, ARequestDuringACycleIsServedByTheNextAndSurvivesTheReread) {
  TestCollector& host = Add(u"KPZHOST", 11);  // 300 s
  TestCollector& nic = Add(u"KPZNIC", 18);    // on demand
  // Once armed, the NIC's next collect asks for the host (earlier in the table, not due) and for the
  // NIC itself, as a change watcher would.
  static std::atomic<bool> armed;  // static: the thread may outlive the test body
  armed = false;
  nic.on_collect = [] {
    if (!armed.exchange(false)) return;
    SetCollectionInterval(u"kpzhost", 0);
    SetCollectionInterval(u"KpzNic", 0);
  };
  UseTable();
  Start();
  winhost::clock::Advance(10'000);
  armed = true;
  SetCollectionInterval(u"KPZNIC", 0);
  // The host's request is not served, nor stamped, by the cycle it arrived in, but by the next one,
  // although the re-read between them restored the host's 300 s.
  ASSERT_TRUE(WaitUntil([&] { return host.collects.load() == 2; }));
  EXPECT_EQ(host.commits_without_collect.load(), 0);
  EXPECT_EQ(host.interval.load(), 300u);
  EXPECT_EQ(nic.collects.load(), 2);
  EXPECT_EQ(nic.interval.load(), kIntervalOnDemand);

  // The NIC's own request waits for the one whole second that interval 0 needs, re-read or not.
  winhost::clock::Advance(2000);
  Cycle();
  EXPECT_EQ(nic.collects.load(), 3);
  // Both served: nothing is pending any more.
  winhost::clock::Advance(2000);
  Cycle();
  EXPECT_EQ(host.collects.load(), 2);
  EXPECT_EQ(nic.collects.load(), 3);
  EXPECT_EQ(nic.commits_without_collect.load(), 0);
}

TEST_F(SchedulerTest, SetIntervalsMatchNamesAndReachDisabledCollectors) {
  TestCollector& host = Add(u"KPZHOST", 11);
  TestCollector& idle = Add(u"KPZIDE", 14, &g_off);
  TestCollector& nic = Add(u"KPZNIC", 18);
  UseTable();
  // Without a running thread the calls set the intervals and wake nothing.
  nic.interval = 5;
  SetCollectionInterval(u"KPZNIC2", 0);  // no such collector
  SetCollectionInterval(u"KPZNI", 0);
  EXPECT_EQ(nic.interval.load(), 5u);
  EXPECT_EQ(nic.PendingRequest(), kIntervalOnDemand);
  SetCollectionInterval(u"kpznic", 60);
  EXPECT_EQ(nic.interval.load(), 60u);
  EXPECT_EQ(nic.PendingRequest(), 60u);
  SetAllCollectionIntervals(0);
  for (const TestCollector* collector : {&host, &idle, &nic}) {
    EXPECT_EQ(collector->interval.load(), 0u);
    EXPECT_EQ(collector->PendingRequest(), 0u);
  }

  Start();
  EXPECT_EQ(nic.PendingRequest(), kIntervalOnDemand);  // taken by the first cycle's collect
  EXPECT_EQ(idle.PendingRequest(), 0u);                // a disabled collector never collects
  SetAllCollectionIntervals(0);
  winhost::clock::Advance(2000);
  Cycle();
  EXPECT_EQ(host.collects.load(), 2);
  EXPECT_EQ(nic.collects.load(), 2);
  EXPECT_EQ(idle.collects.load(), 0);
}

TEST_F(SchedulerTest, StopDuringCollectionSkipsTheRestButCommitsAndMerges) {
  Add(u"KPZHOST", 11);
  TestCollector& blocking = Add(u"KPZNIC", 18);
  TestCollector& last = Add(u"KPZISCSI", 169);
  static std::atomic<bool> in_collect;  // static: the thread may outlive the test body
  in_collect = false;
  blocking.on_collect = [] {
    in_collect = true;
    WaitUntil([] { return DataCollectionStopRequested(); });
  };
  UseTable();
  ASSERT_EQ(DataCollectionStart(), 1);
  ASSERT_TRUE(WaitUntil([&] { return in_collect.load(); }));
  DataCollectionStop();
  EXPECT_EQ(log_.Take(), (Log{"KPZHOST:Init", "KPZNIC:Init", "KPZISCSI:Init",                          //
                              "KPZHOST:Begin(first)", "KPZNIC:Begin(first)", "KPZISCSI:Begin(first)",  //
                              "KPZHOST:Start", "KPZHOST:Collect", "KPZHOST:End",                       //
                              "KPZNIC:Start", "KPZNIC:Collect", "KPZNIC:End",                          //
                              "KPZHOST:Commit", "KPZNIC:Commit", "KPZISCSI:Commit",                    //
                              "KPZHOST:Term", "KPZNIC:Term", "KPZISCSI:Term"}));
  EXPECT_EQ(last.lastCollection.load(), 0u);  // not collected, so not stamped
  auto values = Values(*live_);
  EXPECT_EQ(values["T.900.18.0"].integer, 1);   // the merge still ran
  EXPECT_EQ(values["T.169.1.3.0"].integer, 1);  // committed with the cycle's starting condition
  EXPECT_EQ(DataCollectionCyclesDone(), 1u);
}

TEST_F(SchedulerTest, StartEmptiesTheMibStoreButKeepsTrapsAndClearsTheFlags) {
  const BYTE record[16] = {1, 2, 3};
  RegKey traps(HKEY_LOCAL_MACHINE, std::u16string(kMibStoreKey) + u"\\Traps");
  ASSERT_TRUE(traps.SetValue(u"TrapRecord0001", record, sizeof(record)));
  RegKey trap_child(HKEY_LOCAL_MACHINE, std::u16string(kMibStoreKey) + u"\\Traps\\Pending");
  ASSERT_TRUE(trap_child.SetValue(u"Kept", DWORD{1}));
  RegKey component(HKEY_LOCAL_MACHINE, std::u16string(kMibStoreKey) + u"\\TornelHost\\Host\\Component");
  ASSERT_TRUE(component.SetValue(u"OSInformation", record, sizeof(record)));
  RegKey store(HKEY_LOCAL_MACHINE, kMibStoreKey);
  ASSERT_TRUE(store.SetValue(u"Stale", DWORD{1}));
  RegKey host_state(HKEY_LOCAL_MACHINE, kHostStateKey);
  ASSERT_TRUE(host_state.SetValue(kRdqCleared, DWORD{1}));
  ASSERT_TRUE(host_state.SetValue(kRdqDisabledThenEnabled, DWORD{1}));
  traps.Close();
  trap_child.Close();
  component.Close();
  store.Close();
  host_state.Close();

  Add(u"KPZHOST", 11);
  UseTable();
  Start();

  BYTE read[16] = {};
  DWORD size = sizeof(read);
  EXPECT_TRUE(RegKey(HKEY_LOCAL_MACHINE, std::u16string(kMibStoreKey) + u"\\Traps")
                  .GetValue(u"TrapRecord0001", read, size));
  EXPECT_EQ(size, sizeof(record));
  DWORD kept = 0;
  EXPECT_TRUE(
      RegKey(HKEY_LOCAL_MACHINE, std::u16string(kMibStoreKey) + u"\\Traps\\Pending").GetValue(u"Kept", kept));
  EXPECT_FALSE(RegKey(HKEY_LOCAL_MACHINE, std::u16string(kMibStoreKey) + u"\\TornelHost").Open());
  DWORD stale = 0;
  EXPECT_FALSE(RegKey(HKEY_LOCAL_MACHINE, kMibStoreKey).GetValue(u"Stale", stale));

  DWORD value = 7;
  RegKey host_key(HKEY_LOCAL_MACHINE, kHostStateKey);
  EXPECT_TRUE(host_key.GetValue(kRdqCleared, value));
  EXPECT_EQ(value, 0u);
  EXPECT_TRUE(host_key.GetValue(kRdqDisabledThenEnabled, value));
  EXPECT_EQ(value, 0u);
  EXPECT_TRUE(RegKey(HKEY_LOCAL_MACHINE, kTlrServiceKey).GetValue(kFirstDataCollectionDone, value));
  EXPECT_EQ(value, 1u);
}

// A health-log flag seen at a cycle's start makes the host and MIB-2 collectors due in that cycle,
// whatever their interval, and is cleared at its end; a flag set during the cycle waits for the next.
TEST_F(SchedulerTest, HealthLogFlagsMakeTheInventoryCollectorsDueAndOnlySeenFlagsAreCleared) {
  TestCollector& host = Add(u"KPZHOST", 11);
  Add(u"KPZIDE", 14);
  Add(u"MIB-2", 0);
  std::atomic<bool> set_during_cycle{false};
  host.on_collect = [&] {
    if (set_during_cycle.exchange(false))
      RegKey(HKEY_LOCAL_MACHINE, kHostStateKey).SetValue(kRdqDisabledThenEnabled, DWORD{1});
  };
  UseTable();
  Start();
  log_.Take();
  const auto flag = [](const WCHAR* name) {
    DWORD value = 7;
    RegKey(HKEY_LOCAL_MACHINE, kHostStateKey).GetValue(name, value);
    return value;
  };
  const auto collected = [](const Log& log) {
    Log names;
    for (const std::string& entry : log)
      if (entry.size() > 8 && entry.compare(entry.size() - 8, 8, ":Collect") == 0) names.push_back(entry);
    return names;
  };

  // Nobody is due while platform time stands still.
  Cycle();
  EXPECT_EQ(log_.Take(), Log{});

  ASSERT_TRUE(RegKey(HKEY_LOCAL_MACHINE, kHostStateKey).SetValue(kRdqCleared, DWORD{1}));
  set_during_cycle = true;
  Cycle();
  EXPECT_EQ(collected(log_.Take()), (Log{"KPZHOST:Collect", "MIB-2:Collect"}));
  EXPECT_EQ(flag(kRdqCleared), 0u);
  EXPECT_EQ(flag(kRdqDisabledThenEnabled), 1u);  // set during the cycle: kept for the next

  Cycle();
  EXPECT_EQ(collected(log_.Take()), (Log{"KPZHOST:Collect", "MIB-2:Collect"}));
  EXPECT_EQ(flag(kRdqDisabledThenEnabled), 0u);

  Cycle();
  EXPECT_EQ(log_.Take(), Log{});
}

TEST_F(SchedulerTest, DisabledDataCollectionStartsNothing) {
  Add(u"KPZHOST", 11);
  UseTable();
  g_Parameters.EnableDataCollection = 0;
  const std::uint64_t begun = DataCollectionCyclesBegun();
  EXPECT_EQ(DataCollectionStart(), 1);
  WakeDataCollection();
  SetCollectionInterval(u"KPZHOST", 0);
  DataCollectionStop();
  EXPECT_EQ(DataCollectionCyclesBegun(), begun);
  EXPECT_EQ(log_.Take(), Log{});
  DWORD done = 0;
  EXPECT_FALSE(RegKey(HKEY_LOCAL_MACHINE, kTlrServiceKey).GetValue(kFirstDataCollectionDone, done));
}

TEST_F(SchedulerTest, StopWithoutStartAndRestartAfterStop) {
  TestCollector& host = Add(u"KPZHOST", 11);
  UseTable();
  DataCollectionStop();
  Start();
  DataCollectionStop();
  // A second life runs its first cycle again: Init clears the last collection time.
  Start();
  EXPECT_EQ(host.collects.load(), 2);
  const Log entries = log_.Take();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "KPZHOST:Begin(first)"), 2);
}

TEST_F(SchedulerTest, ACollectorThatThrowsFailsItsGroupForTheCycleWhileTheOthersGoOn) {
  ASSERT_TRUE(parameters_.SetValue(u"PollInterval", DWORD{10}));
  Add(u"KPZHOST", 11);
  TestCollector& ide = Add(u"KPZIDE", 14, nullptr, 1, 12);
  Add(u"KPZNIC", 18);
  enum Throw { kNothing, kError, kNoMemory };
  static std::atomic<int> throwing;  // static: the thread may outlive the test body
  throwing = kNothing;
  ide.on_collect = [] {
    if (throwing == kError) throw std::runtime_error("disk gone");
    if (throwing == kNoMemory) throw std::bad_alloc();
  };
  UseTable();
  Start();
  const ULONG failures = DataCollectionCollectorFailures();
  auto next_cycle = [&] {
    winhost::clock::Advance(11'000);  // every collector is due again
    Cycle();
  };
  auto values = Values(*live_);
  EXPECT_EQ(values["T.900.14.0"].integer, 1);
  EXPECT_EQ(values["T.14.1.3.0"].integer, kConditionOk);

  // Its second collect throws: its group keeps the last good data and shows failed, the others update.
  throwing = kError;
  next_cycle();
  values = Values(*live_);
  EXPECT_EQ(ide.collects.load(), 2);
  EXPECT_EQ(values["T.900.14.0"].integer, 1) << "the failed cycle's writes are discarded";
  EXPECT_EQ(values["T.14.1.3.0"].integer, kConditionFailed);
  EXPECT_EQ(values["T.14.1.2.0"].integer, 12) << "the revision stays";
  EXPECT_EQ(values["T.11.2.10.7.0"].octets.at(12), kConditionFailed);  // the condition array
  EXPECT_EQ(values["T.900.11.0"].integer, 2);
  EXPECT_EQ(values["T.900.18.0"].integer, 2);
  EXPECT_EQ(values["T.18.1.3.0"].integer, kConditionOk);
  EXPECT_EQ(DataCollectionCollectorFailures(), failures + 1);
  EXPECT_EQ(EscapedEvents(), (std::vector<std::vector<std::string>>{{"KPZIDE", "Collect", "disk gone"}}));

  // Out of memory is named as such; the collector is tried at each due time.
  throwing = kNoMemory;
  next_cycle();
  EXPECT_EQ(ide.collects.load(), 3);
  ASSERT_EQ(EscapedEvents().size(), 2u);
  EXPECT_EQ(EscapedEvents()[1], (std::vector<std::string>{"KPZIDE", "Collect", "out of memory"}));

  // It recovers once it stops throwing.
  throwing = kNothing;
  next_cycle();
  values = Values(*live_);
  EXPECT_EQ(values["T.900.14.0"].integer, 4);
  EXPECT_EQ(values["T.14.1.3.0"].integer, kConditionOk);
  EXPECT_EQ(values["T.900.11.0"].integer, 4);
  EXPECT_EQ(DataCollectionCollectorFailures(), failures + 2);
  EXPECT_EQ(EscapedEvents().size(), 2u);
}

TEST_F(SchedulerTest, ExceptionsFromInitBeginAndCommitAreReportedOncePerCycle) {
  auto& host = *collectors_.emplace_back(std::make_unique<ThrowingCollector>(log_, u"KPZHOST", 11));
  auto& thrower = static_cast<ThrowingCollector&>(host);
  thrower.throw_in = "Init";
  Add(u"KPZNIC", 18);
  UseTable();
  Start();
  // Init threw: the collector still runs in the first cycle, and the next one does too.
  auto values = Values(*live_);
  EXPECT_EQ(values["T.900.11.0"].integer, 1);
  EXPECT_EQ(values["T.11.1.3.0"].integer, kConditionOk);
  EXPECT_EQ(values["T.900.18.0"].integer, 1);

  struct Case {
    const char* operation;
    int collects_added;  // a BeginCycle that throws skips the collect
  };
  const Case cases[] = {{"BeginCycle", 0}, {"CommitStatus", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    thrower.throw_in = c.operation;
    const int collects = host.collects.load();
    const std::size_t events = EscapedEvents().size();
    SetAllCollectionIntervals(0);
    winhost::clock::Advance(2000);
    Cycle();
    values = Values(*live_);
    EXPECT_EQ(host.collects.load(), collects + c.collects_added);
    EXPECT_EQ(values["T.900.11.0"].integer, collects) << "the cycle's writes are discarded";
    EXPECT_EQ(values["T.11.1.3.0"].integer, kConditionFailed);
    const auto written = EscapedEvents();
    ASSERT_EQ(written.size(), events + 1) << "one event per collector and cycle";
    EXPECT_EQ(written.back(), (std::vector<std::string>{"KPZHOST", c.operation, c.operation}));
  }
  EXPECT_EQ(EscapedEvents().front(), (std::vector<std::string>{"KPZHOST", "Init", "Init"}));
  EXPECT_GE(values["T.900.18.0"].integer, 3);
  thrower.throw_in = nullptr;
}

TEST_F(SchedulerTest, FirstDataCollectionDoneIsZeroUntilTheFirstCycleEnds) {
  ASSERT_TRUE(RegKey(HKEY_LOCAL_MACHINE, kTlrServiceKey).SetValue(kFirstDataCollectionDone, DWORD{1}));
  TestCollector& host = Add(u"KPZHOST", 11);
  static std::atomic<DWORD> seen;  // static: the thread may outlive the test body
  seen = 7;
  host.on_collect = [] {
    DWORD value = 7;
    if (RegKey(HKEY_LOCAL_MACHINE, kTlrServiceKey).GetValue(kFirstDataCollectionDone, value)) seen = value;
  };
  UseTable();
  Start();
  EXPECT_EQ(seen.load(), 0u) << "a value left from an earlier run is reset at the thread's start";
  DWORD done = 0;
  EXPECT_TRUE(RegKey(HKEY_LOCAL_MACHINE, kTlrServiceKey).GetValue(kFirstDataCollectionDone, done));
  EXPECT_EQ(done, 1u);
}

TEST_F(SchedulerTest, ACycleWithoutASnapshotCollectsNothingKeepsTheFlagsAndMarksDone) {
  RegKey host_state(HKEY_LOCAL_MACHINE, kHostStateKey);
  ASSERT_TRUE(host_state.SetValue(kRdqCleared, DWORD{1}));
  host_state.Close();
  TestCollector& host = Add(u"KPZHOST", 11);
  UseTable();
  FailSnapshotAllocationsForTesting(1);
  Start();
  EXPECT_EQ(log_.Take(), Log{"KPZHOST:Init"});
  EXPECT_EQ(host.collects.load(), 0);
  EXPECT_TRUE(Values(*live_).empty());
  // The health-log flag was not acted on, so it stays for the next cycle.
  DWORD value = 7;
  EXPECT_TRUE(RegKey(HKEY_LOCAL_MACHINE, kHostStateKey).GetValue(kRdqCleared, value));
  EXPECT_EQ(value, 1u);
  EXPECT_TRUE(RegKey(HKEY_LOCAL_MACHINE, kTlrServiceKey).GetValue(kFirstDataCollectionDone, value));
  EXPECT_EQ(value, 1u);
  // The next cycle is still the first one: the first-cycle mark was not taken. It acts on the flag and
  // clears it.
  Cycle();
  EXPECT_EQ(log_.Take(), (Log{"KPZHOST:Begin(first)", "KPZHOST:Start", "KPZHOST:Collect", "KPZHOST:End",
                              "KPZHOST:Commit"}));
  EXPECT_TRUE(RegKey(HKEY_LOCAL_MACHINE, kHostStateKey).GetValue(kRdqCleared, value));
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(Values(*live_)["T.11.2.1.4.1.0"].integer, static_cast<INT>(g_CollectionPollInterval.load()));
}

}  // namespace
