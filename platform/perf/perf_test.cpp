/*
 * Checks the simulated performance calls against the host's state: memory figures in pages and in
 * bytes, the PDH query sequence, the processor list and the section check. The fixture gives each
 * test a host root of its own, so a state or failure set by one test is not carried into another.
 * Changes go in through SetState or SetFailure, and the next call must show them at once. The
 * malformed-section cases need no fixture and hand their JSON straight to the validators.
 */
#include "platform/perf/perf.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/base/errors.h"
#include "platform/files/volumes.h"
#include "platform/testing/host_root.h"

namespace {

namespace perf = winhost::perf;

class PerfTest : public ::testing::Test {
 protected:
  winhost::testing::TempHostRoot root_;
};

TEST_F(PerfTest, PerformanceInfoFollowsTheHostState) {
  PERFORMANCE_INFORMATION info{};
  // 100 is below the structure's 104 bytes, so the call must refuse before any figure is looked
  // at.
  EXPECT_FALSE(K32GetPerformanceInfo(&info, 100));
  EXPECT_EQ(ERROR_BAD_LENGTH, GetLastError());
  ASSERT_TRUE(K32GetPerformanceInfo(&info, sizeof info));
  EXPECT_EQ(4096u, info.PageSize);
  EXPECT_EQ(143u, info.ProcessCount);
  // The sample's figures agree with Win32_OperatingSystem's (KB): 267946676 KB total.
  EXPECT_EQ(267946676ull * 1024 / 4096, info.PhysicalTotal);

  // A figure kept from the first call would fail here: the state has to be read again on each
  // call.
  ASSERT_TRUE(perf::SetState("physical_available_pages", 1234));
  ASSERT_TRUE(K32GetPerformanceInfo(&info, sizeof info));
  EXPECT_EQ(1234u, info.PhysicalAvailable);

  // The code set for a call comes back unchanged as its last error; code 0 then lifts the failure.
  ASSERT_TRUE(perf::SetFailure("K32GetPerformanceInfo", 31));
  EXPECT_FALSE(K32GetPerformanceInfo(&info, sizeof info));
  EXPECT_EQ(31u, GetLastError());
  ASSERT_TRUE(perf::SetFailure("K32GetPerformanceInfo", 0));
  EXPECT_TRUE(K32GetPerformanceInfo(&info, sizeof info));
}

// The memory status in bytes, from the same pages as the performance information.
TEST_F(PerfTest, MemoryStatusMatchesThePerformanceInformation) {
  MEMORYSTATUSEX status{};
  // The zeroed structure has dwLength 0 instead of 64, which is the refusal tested here.
  EXPECT_FALSE(GlobalMemoryStatusEx(&status));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  status.dwLength = sizeof status;
  ASSERT_TRUE(GlobalMemoryStatusEx(&status));
  PERFORMANCE_INFORMATION info{};
  ASSERT_TRUE(K32GetPerformanceInfo(&info, sizeof info));
  EXPECT_EQ(info.PhysicalTotal * info.PageSize, status.ullTotalPhys);
  EXPECT_EQ(info.PhysicalAvailable * info.PageSize, status.ullAvailPhys);
  EXPECT_EQ(info.CommitLimit * info.PageSize, status.ullTotalPageFile);
  EXPECT_EQ((info.CommitLimit - info.CommitTotal) * info.PageSize, status.ullAvailPageFile);
  EXPECT_EQ(24u, status.dwMemoryLoad);

  // A commit total above the limit leaves nothing available rather than a wrapped count.
  ASSERT_TRUE(perf::SetState("commit_total_pages", 80000000));
  // The same structure is passed again, so dwLength must still be 64 after the earlier call. The
  // sample's commit limit has to stay below 80000000 pages for this case to hold.
  ASSERT_TRUE(GlobalMemoryStatusEx(&status));
  EXPECT_EQ(0u, status.ullAvailPageFile);

  ASSERT_TRUE(perf::SetFailure("GlobalMemoryStatusEx", 8));
  EXPECT_FALSE(GlobalMemoryStatusEx(&status));
  EXPECT_EQ(8u, GetLastError());
}

TEST_F(PerfTest, PageFileCounterArrayBySizeThenData) {
  ASSERT_TRUE(perf::SetState("page_files", nlohmann::json::parse(
                                               R"([{"name":"C:\\pagefile.sys","usage":20},
                                                   {"name":"D:\\pagefile.sys","usage":60.5}])")));
  WCHAR object[64];
  WCHAR counter[64];
  DWORD size = 0;
  // "Paging File" is 11 characters, and the NUL makes the needed size 12.
  EXPECT_EQ(PDH_MORE_DATA, PdhLookupPerfNameByIndexW(nullptr, kPerfIndexPagingFile, nullptr, &size));
  EXPECT_EQ(12u, size);
  // The size goes in as the buffer's capacity and comes back changed (12 after the probe), so it
  // is set to 64 again before each lookup.
  size = 64;
  ASSERT_EQ(0, PdhLookupPerfNameByIndexW(nullptr, kPerfIndexPagingFile, object, &size));
  size = 64;
  ASSERT_EQ(0, PdhLookupPerfNameByIndexW(nullptr, kPerfIndexPagingFileUsage, counter, &size));
  const std::u16string path = u"\\" + std::u16string(object) + u"(*)\\" + std::u16string(counter);
  EXPECT_EQ(u"\\Paging File(*)\\% Usage", path);

  PDH_HQUERY query = nullptr;
  PDH_HCOUNTER handle = nullptr;
  ASSERT_EQ(0, PdhOpenQueryW(nullptr, 0, &query));
  EXPECT_EQ(PDH_CSTATUS_NO_OBJECT, PdhAddCounterW(query, u"\\Processor(*)\\% Usage", 0, &handle));
  ASSERT_EQ(0, PdhAddCounterW(query, path.c_str(), 0, &handle));
  DWORD bytes = 0;
  DWORD count = 0;
  // With nothing collected yet the answer is invalid data, not a size; the size probe works only
  // after PdhCollectQueryData.
  EXPECT_EQ(PDH_CSTATUS_INVALID_DATA,
            PdhGetFormattedCounterArrayW(handle, PDH_FMT_DOUBLE, &bytes, &count, nullptr));
  ASSERT_EQ(0, PdhCollectQueryData(query));
  ASSERT_EQ(PDH_MORE_DATA, PdhGetFormattedCounterArrayW(handle, PDH_FMT_DOUBLE, &bytes, &count, nullptr));
  // Sized in bytes, not items: the names lie behind the items in the same buffer and szName points
  // at them, so the buffer must outlive every use of the items.
  std::vector<BYTE> buffer(bytes);
  auto* items = reinterpret_cast<PDH_FMT_COUNTERVALUE_ITEM_W*>(buffer.data());
  ASSERT_EQ(0, PdhGetFormattedCounterArrayW(handle, PDH_FMT_DOUBLE, &bytes, &count, items));
  ASSERT_EQ(3u, count);
  EXPECT_EQ(u"C:\\pagefile.sys", std::u16string(items[0].szName));
  EXPECT_DOUBLE_EQ(60.5, items[1].FmtValue.doubleValue);
  EXPECT_EQ(u"_Total", std::u16string(items[2].szName));
  // The total is the mean of the usages: (20 + 60.5) / 2 = 40.25.
  EXPECT_DOUBLE_EQ(40.25, items[2].FmtValue.doubleValue);

  ASSERT_TRUE(perf::SetFailure("PdhCollectQueryData", static_cast<DWORD>(PDH_NO_DATA)));
  EXPECT_EQ(PDH_NO_DATA, PdhCollectQueryData(query));
  // Handles can still be released after a failed collection. A second release must be reported as
  // an invalid handle, so the calls have to recognise handles that are already gone.
  EXPECT_EQ(0, PdhRemoveCounter(handle));
  EXPECT_EQ(PDH_INVALID_HANDLE, PdhRemoveCounter(handle));
  EXPECT_EQ(0, PdhCloseQuery(query));
  EXPECT_EQ(PDH_INVALID_HANDLE, PdhCloseQuery(query));
}

TEST_F(PerfTest, ProcessorInstancesListGroupsThenTotals) {
  const std::vector<perf::ProcessorTimes> all = perf::ProcessorInstances();
  // 128 processors at 64 to a group make two groups, each followed by its total. Group 0 fills 0
  // to 63 with its total at 64, group 1 fills 65 to 128 with its total at 129, and "_Total" is at
  // 130.
  ASSERT_EQ(128u + 2 + 1, all.size());
  EXPECT_EQ("0,0", all[0].name);
  EXPECT_EQ("0,_Total", all[64].name);
  EXPECT_EQ("1,0", all[65].name);
  EXPECT_EQ("_Total", all.back().name);
}

TEST(PerfSectionTest, MalformedSectionsAreNamed) {
  struct Case {
    const char* section;
    const char* error;
  } cases[] = {
      {R"({"page_size": 4096})", ""},
      {R"([1])", "perf: must be an object"},
      {R"({"page_size": -1})", "perf.page_size: expected a non-negative integer"},
      {R"({"processors": [[1, 2], [3]]})", "perf.processors[1]: expected [user %, privileged %]"},
      {R"({"page_files": [{"name": 3, "usage": 1}]})",
       "perf.page_files[0]: expected {\"name\": text, \"usage\": number}"},
  };
  // An empty error means the section passes, so the first case also shows that members may be left
  // out.
  for (const Case& c : cases)
    EXPECT_EQ(c.error, perf::ValidateSection(nlohmann::json::parse(c.section))) << c.section;
  // The entry for C: has no size and is passed over, so only a size of the wrong type is an error;
  // the index names the second entry.
  EXPECT_EQ("volumes[1].size: expected a byte count", winhost::files::ValidateVolumes(nlohmann::json::parse(
                                                          R"([{"drive":"C:"},{"drive":"D:","size":"x"}])")));
  EXPECT_EQ("volumes[0].drive: missing", winhost::files::ValidateVolumes(nlohmann::json::parse(R"([{}])")));
}

}  // namespace
