// The host collector: its registrations, its threads, the memory counts and the OSInformation patch,
// the CPU utilisation sampler.
#include "tlr/system/host_collector.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agentx/agentx.h"
#include "common/records/os_information.h"
#include "common/regkey.h"
#include "platform/base/clock.h"
#include "platform/com/com.h"
#include "platform/perf/perf.h"
#include "platform/testing/host_root.h"
#include "platform/wmi/repository.h"
#include "tlr/blackbox/blackbox.h"
#include "tlr/blackbox/blackbox_codes.h"
#include "tlr/collect/collect_test_util.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/service/parameters.h"
#include "tlr/system/host_steps.h"
#include "tlr/system/utilization_sampler.h"
#include "tornel_config.h"

namespace {

namespace osi = os_information;
namespace perf = winhost::perf;

struct Record {
  DWORD code;
  std::vector<BYTE> data;
};
// The observer can be called from the sampler's timer or a test's own thread, so access to the
// list is locked.
std::mutex g_records_mutex;
std::vector<Record> g_records;

void Observe(DWORD code, const void* data, LONG length) {
  std::lock_guard lock(g_records_mutex);
  const BYTE* bytes = static_cast<const BYTE*>(data);
  // The bytes are copied because the record is examined after the call has returned. A length of 0
  // or less gives an empty record.
  g_records.push_back({code, std::vector<BYTE>(bytes, bytes + (length > 0 ? length : 0))});
}

std::vector<Record> TakeRecords() {
  std::lock_guard lock(g_records_mutex);
  // Taking the records also empties the list, so each check sees only what was recorded since the
  // one before.
  return std::exchange(g_records, {});
}

class HostCollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MibTreeStartup());
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    SetBlackboxRecordObserverForTesting(Observe);
    // Throws away whatever an earlier test left in the global list.
    TakeRecords();
    // The tests change these global parameters; TearDown puts the saved copy back so that no
    // setting leaks into the next test.
    saved_ = g_Parameters;
  }
  void TearDown() override {
    g_Parameters = saved_;
    SetBlackboxRecordObserverForTesting(nullptr);
    winhost::wmi::ResetDescriptionForTesting();
    CoUninitialize();
  }
  winhost::testing::TempHostRoot root_;
  TLR_PARAMETERS saved_{};
};

// Writes the OID with a leading dot before every number, such as ".1.3.6", which lets the test cut
// off the common prefix by its length.
std::string OidText(const BYTE* oid) {
  std::string text;
  for (std::size_t i = 0; i < AxOidCount(oid); ++i)
    text += "." + std::to_string(AxOidSubId(oid, i));
  return text;
}

TEST_F(HostCollectorTest, RegistrationsInOrderWithTheLastFailure) {
  std::vector<std::string> sent;
  const std::string root = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
  const DWORD result = RegisterHostSubtrees([&](const BYTE* subtree, bool instance) -> DWORD {
    sent.push_back(OidText(subtree).substr(root.size()) + (instance ? " instance" : ""));
    // Two different failures with successes between and after them show that the last failure is
    // returned, and that neither a failure nor a success ends or resets the run.
    if (sent.size() == 3) return 261;  // the earlier failure
    if (sent.size() == 8) return 263;  // the later one
    return 0;
  });
  EXPECT_EQ(263u, result);
  EXPECT_EQ((std::vector<std::string>{".11.1", ".11.2.1", ".11.2.2", ".11.2.4", ".11.2.6", ".11.2.7",
                                      ".11.2.10.1 instance", ".11.2.10.7 instance", ".11.2.13"}),
            sent);
  EXPECT_EQ(0u, RegisterHostSubtrees([](const BYTE*, bool) -> DWORD { return 0; }));
}

std::atomic<int> g_threads_ran{0};
DWORD CountRun(LPVOID collector) {
  // Only a run that was given a collector counts, so reaching 5 also proves that the pointer was
  // passed to each thread.
  if (collector != nullptr) g_threads_ran.fetch_add(1);
  return 0;
}

TEST_F(HostCollectorTest, ThreadsRunEvenWhenTheGroupIsDisabled) {
  g_Parameters.EnableKPZHOST = 0;
  // Procedures that only count replace the real monitors, so no monitoring runs during the test.
  KPZHOSTDataCollector collector(HostThreadProcs{CountRun, CountRun, CountRun, CountRun, CountRun});
  EXPECT_EQ(0u, collector.IsEnabled());
  EXPECT_EQ(std::u16string(u"KPZHOST"), collector.name);
  EXPECT_EQ(11, collector.group);
  EXPECT_EQ(1, collector.revMajor);
  EXPECT_EQ(42, collector.revMinor);
  // The threads start in their own time, so the count is awaited and not read at once.
  EXPECT_TRUE(collecttest::WaitUntil([] { return g_threads_ran.load() == 5; }));
  for (HANDLE thread : collector.threads)
    EXPECT_NE(nullptr, thread);
}

TEST_F(HostCollectorTest, MemoryCountsFromThePerformanceInformation) {
  // Each count is the pages divided by the pages per megabyte, plus 1. At 4096 bytes a page,
  // 4194304 / 256 + 1 is 16385. At 65536 bytes there are 16 pages a megabyte, so 15 available
  // pages give 0 + 1. A page of 2 MiB would make the divisor 0 and a page size of 0 has none, so
  // both give 0xFFFFFFFF throughout. With 512 pages committed against a limit of 256 the remainder
  // is taken as 0, which gives 1, not a wrapped number.
  struct Case {
    const char* name;
    std::uint64_t page_size, total, available, limit, committed;
    // In order: physical total, physical available, commit limit, and commit available, which is
    // the limit less the committed pages.
    DWORD expected[4];
  } cases[] = {
      // 16 GiB of 4 KiB pages: 4194304 pages, 256 pages a megabyte.
      {"16 GiB", 4096, 4194304, 1048576, 6291456, 2097152, {16385, 4097, 24577, 16385}},
      {"64 KiB pages", 65536, 16, 15, 32, 0, {2, 1, 3, 3}},
      {"page size 0", 0, 4194304, 1, 1, 0, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
      {"page size 2 MiB", 2097152, 10, 1, 1, 0, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
      {"commit above limit", 4096, 256, 256, 256, 512, {2, 2, 2, 1}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(perf::SetState("page_size", c.page_size));
    ASSERT_TRUE(perf::SetState("physical_total_pages", c.total));
    ASSERT_TRUE(perf::SetState("physical_available_pages", c.available));
    ASSERT_TRUE(perf::SetState("commit_limit_pages", c.limit));
    ASSERT_TRUE(perf::SetState("commit_total_pages", c.committed));
    const HostMemoryCounts counts = ReadHostMemoryCounts();
    EXPECT_EQ(c.expected[0], counts.physical_total) << c.name;
    EXPECT_EQ(c.expected[1], counts.physical_available) << c.name;
    EXPECT_EQ(c.expected[2], counts.commit_limit) << c.name;
    EXPECT_EQ(c.expected[3], counts.commit_available) << c.name;
  }
  // When the call itself fails, the count has the same unknown value as for an unusable page size.
  ASSERT_TRUE(perf::SetFailure("K32GetPerformanceInfo", 5));
  EXPECT_EQ(0xFFFFFFFFu, ReadHostMemoryCounts().physical_total);
}

TEST_F(HostCollectorTest, UpdateOsInformationPublishesAndPatchesOnlyTheCounts) {
  ASSERT_TRUE(perf::SetState("page_size", 4096));
  ASSERT_TRUE(perf::SetState("physical_total_pages", 4194304));
  // Absent record: zeros but the counts.
  {
    MIBTREE snapshot(0);
    UpdateOsInformation(nullptr, true, &snapshot);
    auto values = collecttest::Values(snapshot);
    EXPECT_EQ(16385, values["T.11.2.13.1.0"].integer);
    // One cell for each of the four memory counts and nothing else.
    ASSERT_EQ(4u, values.size());
    osi::Record record;
    ASSERT_TRUE(osi::ReadOsInformation(record));
    EXPECT_EQ(16385u, osi::GetU32(record, osi::kPhysicalTotalMb));
    // The record did not exist before, so any byte outside the counts that is not zero would have
    // been invented by the update.
    for (std::size_t i = 0; i < osi::kSize; ++i) {
      if (i < osi::kMemoryCounts || i >= osi::kMemoryCounts + osi::kMemoryCountsWidth) {
        ASSERT_EQ(0, record[i]) << i;
      }
    }
  }
  // An existing record keeps every byte outside 808-823.
  osi::Record existing;
  // The pattern takes all 256 byte values before it repeats (byte 36 is 253, byte 37 wraps to 4),
  // so cleared or shifted bytes show up in the comparison.
  for (std::size_t i = 0; i < osi::kSize; ++i)
    existing[i] = static_cast<BYTE>(i * 7 + 1);
  ASSERT_TRUE(osi::WriteOsInformation(existing));
  MIBTREE snapshot(0);
  UpdateOsInformation(nullptr, false, &snapshot);
  osi::Record after;
  ASSERT_TRUE(osi::ReadOsInformation(after));
  for (std::size_t i = 0; i < osi::kSize; ++i) {
    if (i >= osi::kMemoryCounts && i < osi::kMemoryCounts + osi::kMemoryCountsWidth) continue;
    ASSERT_EQ(existing[i], after[i]) << i;
  }
  // Shows that the counts were really patched; the comparison above skips them and would pass if
  // nothing had been written.
  EXPECT_EQ(16385u, osi::GetU32(after, osi::kPhysicalTotalMb));
}

// A processor-information class of the given instance names (user % = position + 10, privileged 3).
void DescribeProcessors(const std::vector<std::string>& names) {
  nlohmann::json instances = nlohmann::json::array();
  // The percentages are texts although the properties are uint64, the form in which WMI hands out
  // 64-bit integers. "_Total" gets 7 where the others get 3, so a total that slipped into the
  // record would be seen.
  for (std::size_t i = 0; i < names.size(); ++i)
    instances.push_back({{"Name", names[i]},
                         {"PercentUserTime", std::to_string(i + 10)},
                         {"PercentPrivilegedTime", names[i] == "_Total" ? "7" : "3"}});
  nlohmann::json description = {
      {"namespaces",
       {{"root\\cimv2",
         {{"classes",
           {{"Win32_PerfFormattedData_Counters_ProcessorInformation",
             {{"properties",
               {{"Name", "string"}, {"PercentUserTime", "uint64"}, {"PercentPrivilegedTime", "uint64"}}},
              {"instances", instances}}}}}}}}}};
  // An empty result means the description was accepted; otherwise it is shown in the failure
  // message.
  ASSERT_EQ("", winhost::wmi::SetDescriptionForTesting(description));
}

TEST_F(HostCollectorTest, SamplerRecordsProcessorsOsAndMemoryUsage) {
  // With the parameter off, starting does nothing, and stopping a sampler that never started is
  // allowed.
  g_Parameters.EnableUtilization = 0;
  StartUtilizationSampler(nullptr);
  EXPECT_FALSE(UtilizationSamplerRunning());
  StopUtilizationSampler(nullptr);

  g_Parameters.EnableUtilization = 1;
  StartUtilizationSampler(nullptr);
  ASSERT_TRUE(UtilizationSamplerRunning());
  // Only "0,0" and "0,1" are single processors. They stand at positions 2 and 3, so their user
  // percentages are 12 and 13.
  DescribeProcessors({"_Total", "0,_Total", "0,0", "0,1", "other"});
  // Calling the sample directly runs it on this thread, so the records are there when it returns.
  SampleUtilization();
  std::vector<Record> records = TakeRecords();
  ASSERT_EQ(3u, records.size());
  EXPECT_EQ(BB_PROCESSOR_USAGE, records[0].code);
  // Two bytes for each processor, user and then privileged.
  EXPECT_EQ((std::vector<BYTE>{12, 3, 13, 3}), records[0].data);  // 0,0 then 0,1
  EXPECT_EQ(BB_OS_USAGE, records[1].code);
  EXPECT_EQ(BB_MEMORY_USAGE, records[2].code);

  // Texts that are not numbers are unreadable: the entry stays 0.
  {
    const nlohmann::json description = nlohmann::json::parse(R"({"namespaces": {"root\\cimv2": {"classes": {
        "Win32_PerfFormattedData_Counters_ProcessorInformation": {
          "properties": {"Name": "string", "PercentUserTime": "string", "PercentPrivilegedTime": "string"},
          "instances": [{"Name": "0,0", "PercentUserTime": "12abc", "PercentPrivilegedTime": "4"}]}}}}})");
    ASSERT_EQ("", winhost::wmi::SetDescriptionForTesting(description));
    SampleUtilization();
    records = TakeRecords();
    ASSERT_FALSE(records.empty());
    // "12abc" is not read as 12. Only that byte stays 0; the privileged 4 beside it is kept.
    EXPECT_EQ((std::vector<BYTE>{0, 4}), records[0].data);
  }

  // More than 488 processors: the first 488 go.
  std::vector<std::string> many;
  // Makes 600 names, 64 to a group, from "0,0" to "9,23".
  for (int i = 0; i < 600; ++i)
    many.push_back(std::to_string(i / 64) + "," + std::to_string(i % 64));
  DescribeProcessors(many);
  SampleUtilization();
  records = TakeRecords();
  ASSERT_FALSE(records.empty());
  // 488 processors at two bytes each are 976 bytes.
  EXPECT_EQ(976u, records[0].data.size());
  // The first byte is the user percentage at position 0, so the list is cut at its end and not at
  // its start.
  EXPECT_EQ(10, records[0].data[0]);

  // Without performance information, only the processor record.
  ASSERT_TRUE(perf::SetFailure("K32GetPerformanceInfo", 5));
  SampleUtilization();
  // The OS and memory records both depend on the performance information, while the processor
  // record comes from WMI.
  EXPECT_EQ(1u, TakeRecords().size());

  // A callback that finds a sample running returns at once.
  const DWORD before = UtilizationSamplesTaken();
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  // The observer below is a lambda without captures, so it reaches the local flags through static
  // pointers.
  static std::atomic<bool>* s_inside = &inside;
  static std::atomic<bool>* s_release = &release;
  SetBlackboxRecordObserverForTesting([](DWORD, const void*, LONG) {
    s_inside->store(true);
    while (!s_release->load())
      std::this_thread::yield();
  });
  std::thread first([] { UtilizationTimerCallback(nullptr, nullptr, nullptr); });
  // The first sample must be inside the observer before the second callback is made; otherwise the
  // two might not overlap.
  ASSERT_TRUE(collecttest::WaitUntil([&] { return inside.load(); }));
  // Nothing has been released yet, so a second sample would spin in the observer on this thread
  // for ever. Returning at all is part of the check.
  UtilizationTimerCallback(nullptr, nullptr, nullptr);
  release = true;
  first.join();
  // The callback that was turned away does not count as a sample.
  EXPECT_EQ(before + 1, UtilizationSamplesTaken());
  SetBlackboxRecordObserverForTesting(Observe);

  StopUtilizationSampler(nullptr);
  EXPECT_FALSE(UtilizationSamplerRunning());
}

std::atomic<bool> g_sample_inside{false};
std::atomic<bool> g_sample_release{false};
// Keeps a sample in progress until the test releases it, and reports that it has got this far.
void BlockingObserver(DWORD, const void*, LONG) {
  g_sample_inside = true;
  while (!g_sample_release.load())
    std::this_thread::yield();
}

TEST_F(HostCollectorTest, TheTimerSamplesAfterAMinuteAndStopWaitsForARunningSample) {
  g_Parameters.EnableUtilization = 1;
  // Time now moves only through Advance. The switch comes before the start so that the timer's
  // first minute is measured on this clock.
  winhost::clock::UseManualClock();
  SetBlackboxRecordObserverForTesting(BlockingObserver);
  const DWORD before = UtilizationSamplesTaken();
  StartUtilizationSampler(nullptr);
  winhost::clock::Advance(59000);
  // Real time passes here so that a timer due too early would have the chance to fire before the
  // count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(before, UtilizationSamplesTaken());  // not before 60 s
  // Together with the 59 000 this makes exactly 60 000 milliseconds.
  winhost::clock::Advance(1000);
  ASSERT_TRUE(collecttest::WaitUntil([] { return g_sample_inside.load(); }));
  std::atomic<bool> stopped{false};
  // Stopping blocks while the sample is held, so it needs a thread of its own; on this one the
  // release below would never be reached.
  std::thread stopper([&] {
    StopUtilizationSampler(nullptr);
    stopped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(stopped.load());  // the sample still runs
  // This must come before the join: the stopper waits for the sample, and the sample waits for
  // this flag.
  g_sample_release = true;
  stopper.join();
  EXPECT_TRUE(stopped.load());
  EXPECT_FALSE(UtilizationSamplerRunning());
  // One minute gave one sample, and stopping added none.
  EXPECT_EQ(before + 1, UtilizationSamplesTaken());
  SetBlackboxRecordObserverForTesting(Observe);
  // Later tests get a running clock again.
  winhost::clock::UseScaledClock(1);
}

}  // namespace
