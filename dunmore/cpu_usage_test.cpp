// CPU usage on the manual clock: no average before the first sample, the windows filling one by one,
// idle and busy processors, the server group's extra processors, the processor count's limits and the
// 60 s between samples.
#include "dunmore/cpu_usage.h"

#include <nlohmann/json.hpp>

#include "dunmore/store_keys.h"
#include "dunmore/test_host.h"
#include "platform/perf/perf.h"

namespace dunmore {
namespace {

using testing::HostTest;
constexpr DWORD kNone = cpu_usage_row::kNoAverage;

class CpuUsageTest : public HostTest {
 protected:
  // WriteCpuUsage opens its key and does not create it, so the key has to be there before a test
  // writes rows.
  void SetUp() override {
    HostTest::SetUp();
    winhost::clock::UseManualClock();
    StoreKey(cpu_usage_row::kKey);
  }
  // The two numbers of a pair add up to the busy percentage: {60, 40} is fully busy and {20, 10}
  // gives 30.
  static void Processors(const nlohmann::json& list) {
    ASSERT_TRUE(winhost::perf::SetState("processors", list));
  }
  // Every stored row: index and the four averages.
  std::vector<std::array<DWORD, 5>> Stored() {
    RegKey key = StoreKey(cpu_usage_row::kKey);
    std::vector<std::array<DWORD, 5>> out;
    for (DWORD n = 0;; ++n) {
      const std::string name = NumberedName(cpu_usage_row::kNamePrefix, n);
      const std::vector<BYTE> row = Binary(key, std::u16string(name.begin(), name.end()));
      // Ends at the first position without a full row, so the size of the result also shows that
      // the numbering has no gap.
      if (row.size() != cpu_usage_row::kSize) break;
      out.push_back({records::GetU32(&row[0]), records::GetU32(&row[4]), records::GetU32(&row[8]),
                     records::GetU32(&row[12]), records::GetU32(&row[16])});
    }
    return out;
  }
  // Each step advances by exactly one period, so each call is due for a sample. The result is that
  // of the last call only.
  bool Minute(CpuUsageList& list, DWORD minutes = 1) {
    bool sampled = false;
    for (DWORD i = 0; i < minutes; ++i) {
      winhost::clock::Advance(kCpuSamplePeriodMs);
      sampled = SampleCpuUsage(list);
    }
    return sampled;
  }
};

TEST_F(CpuUsageTest, TheWindowsFillOneByOne) {
  Processors({{0, 0}, {60, 40}, {20, 10}});
  CpuUsageList list;
  ASSERT_EQ(SetUpCpuSampler(list), 0u);
  ASSERT_EQ(WriteCpuUsage(list), 0u);
  using Row = std::array<DWORD, 5>;
  EXPECT_EQ(Stored(), (std::vector<Row>{{0, kNone, kNone, kNone, kNone},
                                        {1, kNone, kNone, kNone, kNone},
                                        {2, kNone, kNone, kNone, kNone}}));
  EXPECT_FALSE(SampleCpuUsage(list)) << "no 60 s since the set-up";
  // Stops at 59999 ms, one short of the period; the next millisecond makes the sample due.
  winhost::clock::Advance(kCpuSamplePeriodMs - 1);
  EXPECT_FALSE(SampleCpuUsage(list));
  winhost::clock::Advance(1);
  EXPECT_TRUE(SampleCpuUsage(list));
  ASSERT_EQ(WriteCpuUsage(list), 0u);
  EXPECT_EQ(Stored(),
            (std::vector<Row>{
                {0, 0, kNone, kNone, kNone}, {1, 100, kNone, kNone, kNone}, {2, 30, kNone, kNone, kNone}}))
      << "idle 0, busy 100 and never more";
  winhost::clock::Advance(30000);
  EXPECT_FALSE(SampleCpuUsage(list)) << "a second call within 60 s";

  // Four more samples make five, which completes the window of 5 while those of 30 and 60 still
  // lack slots.
  EXPECT_TRUE(Minute(list, 4));
  ASSERT_EQ(WriteCpuUsage(list), 0u);
  EXPECT_EQ(Stored()[2], (Row{2, 30, 30, kNone, kNone}));
  // Processor 2 goes idle: the short window follows, the long ones average.
  Processors({{0, 0}, {60, 40}, {0, 0}});
  // Now 30 samples, the oldest 5 at 30 % and 25 idle: 5 * 30 / 30 = 5. The window of 5 holds idle
  // samples only.
  EXPECT_TRUE(Minute(list, 25));
  ASSERT_EQ(WriteCpuUsage(list), 0u);
  EXPECT_EQ(Stored()[2], (Row{2, 0, 0, 5, kNone}));
  // At 60 samples the busy ones have left the window of 30 but not that of 60, where 150 / 60 =
  // 2.5 is cut to 2.
  EXPECT_TRUE(Minute(list, 30));
  ASSERT_EQ(WriteCpuUsage(list), 0u);
  EXPECT_EQ(Stored()[2], (Row{2, 0, 0, 0, 2})) << "5 busy minutes of 60 at 30 %";
}

TEST_F(CpuUsageTest, TheServerGroupsProcessorsAreListedNeverSampled) {
  Processors({{10, 0}, {20, 0}});
  RegKey cpu = StoreKey(u"TornelServer\\Std_Equip\\Component\\Cpu");
  const BYTE row[4] = {};
  // The four names starting with "cpu" in either case are counted and Cache000 is not, so the
  // table lists two processors more than the two being sampled.
  for (const char16_t* name : {u"Cpu000", u"Cpu001", u"cpu002", u"CPU003", u"Cache000"})
    ASSERT_TRUE(cpu.SetValue(name, row, sizeof row));
  CpuUsageList list;
  ASSERT_EQ(SetUpCpuSampler(list), 0u);
  // The additional entries join the list in this first sample, not in the set-up.
  EXPECT_TRUE(Minute(list));
  ASSERT_EQ(WriteCpuUsage(list), 0u);
  using Row = std::array<DWORD, 5>;
  EXPECT_EQ(Stored(), (std::vector<Row>{{0, 10, kNone, kNone, kNone},
                                        {1, 20, kNone, kNone, kNone},
                                        {2, kNone, kNone, kNone, kNone},
                                        {3, kNone, kNone, kNone, kNone}}));
  // Six samples would fill the window of 5 for a sampled processor. Entry 3 still has no average
  // because the sampling loop ends at the count of 2.
  EXPECT_TRUE(Minute(list, 5));
  EXPECT_EQ(CpuAverages(list[3]), (std::array<DWORD, 4>{kNone, kNone, kNone, kNone}));
}

TEST_F(CpuUsageTest, ProcessorCountsAndTheNullDevice) {
  CpuUsageList list;
  ASSERT_EQ(SetUpCpuSampler(list), 0u);
  EXPECT_EQ(list.size(), 64u) << "the sample's 128 processors, group 0";
  // The values just outside the accepted range of 1 to 64 on either side.
  for (int count : {0, 65}) {
    winhost::perf::SetReportedProcessorCountForTesting(count);
    EXPECT_EQ(SetUpCpuSampler(list), kEventProcessorCount) << count;
  }
  winhost::perf::SetReportedProcessorCountForTesting(std::nullopt);
  // The earlier set-ups left the null device open, and with a handle at hand the set-up would not
  // call NtOpenFile again, so the failure would never be met.
  ResetCpuSamplerForTesting();
  ASSERT_TRUE(winhost::perf::SetFailure("NtOpenFile", 0xC0000022u));
  EXPECT_EQ(SetUpCpuSampler(list), kEventNullDeviceFailed);
  EXPECT_EQ(events_,
            (std::vector<DWORD>{kEventProcessorCount, kEventProcessorCount, kEventNullDeviceFailed}));
}

TEST_F(CpuUsageTest, FrozenCountersAverageZero) {
  CpuUsageEntry entry;
  // Every slot is marked as not taken, then slot 0 gets a real sample with no time in it. Only the
  // window of 1 is complete, and its 0 / 0 must come out as 0.
  entry.busy.fill(~ULONGLONG{0});
  entry.busy[0] = 0;
  entry.total[0] = 0;
  EXPECT_EQ(CpuAverages(entry), (std::array<DWORD, 4>{0, kNone, kNone, kNone}));
  // Busy is twice the total, so the raw result of 200 is capped at 100. Sixty such busy values
  // times 100 come to about 30 times the 64-bit range.
  entry.busy.fill(~ULONGLONG{0} / 200);
  entry.total.fill(~ULONGLONG{0} / 400);
  EXPECT_EQ(CpuAverages(entry), (std::array<DWORD, 4>{100, 100, 100, 100}))
      << "huge deltas: capped, no overflow";
}

TEST_F(CpuUsageTest, AMissingKeyIsTheWritersResult) {
  CpuUsageList list;
  ASSERT_EQ(SetUpCpuSampler(list), 0u);
  ASSERT_TRUE(
      RegKey::DeleteTree(HKEY_LOCAL_MACHINE, std::u16string(kMibStoreKey) + u"\\" + cpu_usage_row::kKey));
  EXPECT_EQ(WriteCpuUsage(list), ERROR_FILE_NOT_FOUND);
  // One event for the whole call: the key fails to open before any row is tried.
  EXPECT_EQ(events_, std::vector<DWORD>{kEventComponentOpenFailed});
}

}  // namespace
}  // namespace dunmore
