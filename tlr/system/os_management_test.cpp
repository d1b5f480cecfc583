// The OS-management collector: the page-file threshold bands, the sample records and what is
// published.
#include "tlr/system/os_management.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/records/record_bytes.h"
#include "common/regkey.h"
#include "platform/base/clock.h"
#include "platform/base/object.h"
#include "platform/com/com.h"
#include "platform/perf/perf.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"
#include "tlr/collect/collect_test_util.h"
#include "tlr/collect/scheduler.h"
#include "tlr/mib/mib_tree.h"

namespace {

namespace th = page_file_thresholds;
namespace pf = page_file_record;

DWORD Field(const th::Record& r, std::size_t offset) {
  return records::GetU32(r.data() + offset);
}

// Seconds and ticks start at zero, so the first evaluation inside a band stores a tick and adds no
// time.
th::Record Thresholds(DWORD degraded, DWORD failed, DWORD status) {
  th::Record r{};
  records::PutU32(r.data() + th::kNumber, 1);
  records::PutU32(r.data() + th::kDegraded, degraded);
  records::PutU32(r.data() + th::kFailed, failed);
  records::PutU32(r.data() + th::kStatus, status);
  return r;
}

// Runs the evaluation with hand-made ticks, so the limit can be crossed to the second without
// waiting.
TEST(PageFileBands, DegradedAndFailedAfterTheLimit) {
  constexpr ULONGLONG kLimit = 100;  // seconds
  struct Step {
    DWORD usage;
    DWORD advance_s;  // before the sample
    DWORD status;
  };
  struct Case {
    const char* name;
    // In the first case the 75s add 0, 60 and 39 seconds, which is 99 and still ok; one more
    // second reaches 100 and gives 3. In the last case the visit at 60 wipes the 90 seconds
    // gathered, so the count needs another 90 and 10.
    std::vector<Step> steps;
  } cases[] = {
      {"75 stays: degraded after the limit, back to ok below 70",
       {{75, 0, 2}, {75, 60, 2}, {75, 39, 2}, {75, 1, 3}, {75, 50, 3}, {69, 10, 2}}},
      {"95: failed after the limit", {{95, 0, 2}, {95, 99, 2}, {95, 1, 4}, {95, 500, 4}, {50, 1, 2}}},
      {"short visits do not add up",
       {{75, 0, 2}, {75, 90, 2}, {60, 5, 2}, {75, 5, 2}, {75, 90, 2}, {75, 10, 3}}},
  };
  for (const Case& c : cases) {
    th::Record r = Thresholds(70, 90, 2);
    // Not 0, because a stored tick of 0 means that no sample has been taken.
    DWORD now = 1000;
    for (const Step& step : c.steps) {
      now += step.advance_s * 1000;
      EvaluatePageFileThresholds(r, step.usage, kLimit, now);
      EXPECT_EQ(step.status, Field(r, th::kStatus)) << c.name << " at usage " << step.usage;
    }
  }
  // At 4 and above the failed threshold, the degraded band does not accumulate.
  th::Record r = Thresholds(70, 90, 4);
  // The first call stores the tick and the second adds (51000 - 1000) / 1000 = 50 seconds. That is
  // under the limit of 100, so the count has not been cleared and can be checked.
  EvaluatePageFileThresholds(r, 95, kLimit, 1000);
  EvaluatePageFileThresholds(r, 95, kLimit, 51000);
  EXPECT_EQ(0u, Field(r, th::kDegradedSeconds));
  EXPECT_EQ(50u, Field(r, th::kFailedSeconds));
  // Thresholds of 5 or less check nothing.
  th::Record off = Thresholds(5, 5, 2);
  // With a limit of 0 a check that ran would set a status at once, so the unchanged 2 shows that
  // neither did.
  EvaluatePageFileThresholds(off, 99, 0, 5000);
  EXPECT_EQ(2u, Field(off, th::kStatus));
}

// Gives each test its own host root and a sampler that has not been set up, with two page files in
// the performance state.
class PageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MibTreeStartup());
    // Publishing queries WMI, which needs COM on this thread.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_TRUE(winhost::perf::SetState("page_files",
                                        nlohmann::json::parse(R"([{"name":"C:\\pagefile.sys","usage":75.9},
                                                {"name":"D:\\pagefile.sys","usage":20}])")));
  }
  void TearDown() override { CoUninitialize(); }

  // A new snapshot for each call keeps values published earlier in a test from being taken for new
  // ones.
  static std::map<std::string, collecttest::TreeValue> Published() {
    MIBTREE snapshot(0);
    PublishPageFiles(&snapshot);
    return collecttest::Values(snapshot);
  }
  // Reads a stored record by number. A missing value fails the expectation and gives back a zeroed
  // record, so the test goes on.
  static pf::Record Sample(DWORD number) {
    RegKey key;
    pf::Record r{};
    DWORD size = static_cast<DWORD>(r.size());
    char name[16];
    std::snprintf(name, sizeof name, "PageFile%03X", number);
    key.Open(HKEY_LOCAL_MACHINE, kPagingFileKey, KEY_READ);
    EXPECT_TRUE(key.GetValue(std::u16string(name, name + std::strlen(name)), r.data(), size)) << name;
    return r;
  }

  // Declared before the sampler and so destroyed after it: the sampler closes its query while the
  // root still exists.
  winhost::testing::TempHostRoot root_;
  CPerfStat<KpzPageFilePerf> sampler_;
};

TEST_F(PageFileTest, EveryInstanceIsStoredAndGoneOnesDeleted) {
  EXPECT_EQ(0u, sampler_.Sample());  // sets up only
  // Setting up writes no records, so the sample key does not exist yet and nothing is published.
  EXPECT_TRUE(Published().empty());
  EXPECT_EQ(0u, sampler_.Sample());
  const pf::Record first = Sample(1);
  EXPECT_EQ("C:\\pagefile.sys", records::GetText(first.data() + pf::kName, pf::kNameWidth));
  EXPECT_EQ(75u, records::GetU32(first.data() + pf::kUsage));
  // The new threshold record has status 1, which leaves the sample's own ok in place.
  EXPECT_EQ(2u, records::GetU32(first.data() + pf::kStatus));
  EXPECT_EQ(1u, records::GetU32(first.data() + pf::kThresholds + th::kStatus));  // created "not set"
  // Two page files give three instances, the total coming last as number 3.
  EXPECT_EQ("_Total", records::GetText(Sample(3).data() + pf::kName, pf::kNameWidth));

  auto values = Published();
  EXPECT_EQ(2, values["T.19.2.6.1.0"].integer);
  EXPECT_EQ(1, values["T.19.2.6.3.0"].integer);  // the sample manages its page file automatically

  // A threshold status stored by someone makes the sample's status; a failed page file shows.
  RegKey thresholds;
  ASSERT_TRUE(thresholds.Create(HKEY_LOCAL_MACHINE, kPageFileThresholdKey, REG_OPTION_NON_VOLATILE));
  th::Record failed = Thresholds(70, 90, 4);
  // Number 2 is the D: page file at 20 percent.
  records::PutU32(failed.data() + th::kNumber, 2);
  ASSERT_TRUE(thresholds.SetValue(u"PageFileTh002", failed.data(), th::kSize));
  // Five bytes instead of 32, which the sampler has to replace rather than evaluate.
  const BYTE short_record[5] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(thresholds.SetValue(u"PageFileTh001", short_record, sizeof short_record));
  EXPECT_EQ(0u, sampler_.Sample());
  // 20 % is below both thresholds: the stored 4 falls back to 2 once evaluated.
  EXPECT_EQ(2u, records::GetU32(Sample(2).data() + pf::kStatus));
  // The wrong-size record was made anew.
  th::Record remade{};
  DWORD size = th::kSize;
  ASSERT_TRUE(thresholds.GetValue(u"PageFileTh001", remade.data(), size));
  EXPECT_EQ(th::kSize, size);
  EXPECT_EQ(1u, Field(remade, th::kStatus));

  // One page file goes: its sample and the old total's number go with it.
  ASSERT_TRUE(winhost::perf::SetState("page_files",
                                      nlohmann::json::parse(R"([{"name":"C:\\pagefile.sys","usage":10}])")));
  // Only two instances remain, so numbers 1 and 2 are rewritten and PageFile003 is deleted as not
  // written.
  EXPECT_EQ(0u, sampler_.Sample());
  RegKey samples;
  ASSERT_TRUE(samples.Open(HKEY_LOCAL_MACHINE, kPagingFileKey, KEY_READ));
  DWORD type = 0;
  DWORD value_size = 0;
  EXPECT_TRUE(samples.GetValueInfo(u"PageFile002", type, value_size));  // now the total
  EXPECT_FALSE(samples.GetValueInfo(u"PageFile003", type, value_size));
}

// Stores the records by hand, without the sampler, so that sizes the sampler does not write can be
// tried.
TEST_F(PageFileTest, PublishSkipsValuesOfAnotherSize) {
  RegKey samples;
  samples.SetCreateOptions(REG_OPTION_VOLATILE);
  ASSERT_TRUE(samples.Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\QVTLRHost", REG_OPTION_NON_VOLATILE));
  ASSERT_TRUE(samples.Create(HKEY_LOCAL_MACHINE, kPagingFileKey, REG_OPTION_VOLATILE));
  pf::Record degraded{};
  records::PutU32(degraded.data() + pf::kStatus, 3);
  std::vector<BYTE> odd(50, 0x04);  // would read as status 4 if it shifted the records
  ASSERT_TRUE(samples.SetValue(u"PageFile001", odd.data(), static_cast<DWORD>(odd.size())));
  ASSERT_TRUE(samples.SetValue(u"PageFile002", degraded.data(), pf::kSize));
  auto values = Published();
  // The 50-byte value is passed over, and the larger of the starting 1 and the stored 3 is
  // published.
  EXPECT_EQ(3, values["T.19.2.6.1.0"].integer);
}

TEST_F(PageFileTest, HeldMutexSkipsTheSampleAndAnAbandonedOneIsTaken) {
  PageFileMonitor* monitor = GetPageFileMonitor();
  ASSERT_NE(nullptr, monitor);
  winhost::clock::UseManualClock();
  std::atomic<int> stage{0};
  std::thread holder([&] {
    // Another thread has to own the mutex, because a thread that already owns a mutex can take it
    // again without waiting.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, kPerfSampleMutex);
    stage = 1;
    while (stage.load() != 2)
      std::this_thread::yield();
    CloseHandle(mutex);  // ends while owning it: abandoned
  });
  while (stage.load() != 1)
    std::this_thread::yield();
  // 0 means still waiting in the loop below, which works because the call is expected to end with
  // 1.
  std::atomic<DWORD> result{0};
  std::thread sampler([&] { result = SamplePageFiles(monitor); });
  // The sample waits up to 3000 ms of platform time, then gives up.
  for (int i = 0; i < 400 && result.load() == 0; ++i) {
    // Up to 400 steps of 10 ms give 4000 ms of manual time, enough to pass the 3000 ms wait. The
    // short real sleep lets the other thread run between steps.
    winhost::clock::Advance(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  sampler.join();
  EXPECT_EQ(1u, result.load());
  // Released only after the result is checked, so the mutex was held for the whole wait.
  stage = 2;
  holder.join();
  winhost::clock::UseScaledClock(1);
  EXPECT_EQ(0u, SamplePageFiles(monitor));  // abandoned: taken, sampled (the set-up)
}

}  // namespace
