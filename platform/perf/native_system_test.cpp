// The native processor query on the manual clock: group 0 of the sample's 128 processors, times
// integrated from the section's percentages, the count hook and failures; the null device.
#include "platform/perf/native_system.h"

#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/base/clock.h"
#include "platform/perf/perf.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"

namespace {

// Runs each test on the manual clock with the integration restarted, so that the difference
// between two queries depends only on the advance and the percentages. Times and Count wrap the
// two information classes and record a test failure when the query does not succeed.
class NativeSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::clock::UseManualClock();
    winhost::perf::ResetProcessorTimesForTesting();
  }
  // The hook, the integration and the clock choice outlive the fixture object, so they are put
  // back here; otherwise the next test would inherit them.
  void TearDown() override {
    winhost::perf::SetReportedProcessorCountForTesting(std::nullopt);
    winhost::perf::ResetProcessorTimesForTesting();
    winhost::clock::UseRealClock();
  }
  static std::vector<SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION> Times() {
    std::vector<SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION> out(64);
    ULONG length = 0;
    EXPECT_EQ(NtQuerySystemInformation(SystemProcessorPerformanceInformation, out.data(),
                                       static_cast<ULONG>(out.size() * sizeof out[0]), &length),
              STATUS_SUCCESS);
    // The query reports the bytes it filled, which trims the 64 entries to the processors present:
    // 96 bytes are 2 entries of 48.
    out.resize(length / sizeof out[0]);
    return out;
  }
  static int Count() {
    SYSTEM_BASIC_INFORMATION basic{};
    EXPECT_EQ(NtQuerySystemInformation(SystemBasicInformation, &basic, sizeof basic, nullptr),
              STATUS_SUCCESS);
    return basic.NumberOfProcessors;
  }

  // As a fixture member it is constructed before SetUp and destroyed after TearDown, so both run
  // while it exists.
  winhost::testing::TempHostRoot root_;
};

TEST_F(NativeSystemTest, GroupZeroTimesFollowThePercentages) {
  EXPECT_EQ(Count(), 64) << "the sample's 128 processors, as a group-0 process sees them";
  const auto before = Times();
  ASSERT_EQ(before.size(), 64u);
  winhost::clock::Advance(60000);
  const auto after = Times();
  ASSERT_EQ(after.size(), 64u);
  // Processor 0 is [9 % user, 3 % privileged]: of 60 s, 5.4 s user, 1.8 s kernel busy, 52.8 s idle.
  const auto delta = [&](std::size_t i, auto member) {
    return (after[i].*member).QuadPart - (before[i].*member).QuadPart;
  };
  // In 100 ns units 60 s are 600000000: 9 % of it is 54000000, and the 88 % left idle is
  // 528000000.
  EXPECT_EQ(delta(0, &SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION::UserTime), 54000000);
  EXPECT_EQ(delta(0, &SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION::IdleTime), 528000000);
  // 18000000 busy plus 528000000 idle.
  EXPECT_EQ(delta(0, &SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION::KernelTime), 546000000) << "idle included";

  // A change of the host's percentages counts from the next interval on.
  ASSERT_TRUE(winhost::perf::SetState("processors", nlohmann::json::array({{100, 0}, {0, 0}})));
  EXPECT_EQ(Count(), 2);
  // A new baseline is needed after the change, since the earlier vectors hold 64 entries taken
  // under the old percentages.
  const auto changed = Times();
  winhost::clock::Advance(1000);
  const auto later = Times();
  ASSERT_EQ(later.size(), 2u);
  // 1000 ms are 10000000 units. Processor 0, at 100 % user, gains them all as user time and none
  // as idle time; processor 1 gains them as idle time.
  EXPECT_EQ(later[0].UserTime.QuadPart - changed[0].UserTime.QuadPart, 10000000);
  EXPECT_EQ(later[0].IdleTime.QuadPart, changed[0].IdleTime.QuadPart);
  EXPECT_EQ(later[1].IdleTime.QuadPart - changed[1].IdleTime.QuadPart, 10000000);
}

TEST_F(NativeSystemTest, SizesHookAndFailures) {
  SYSTEM_BASIC_INFORMATION basic{};
  // One byte short is enough to be refused, as the size must match exactly.
  EXPECT_EQ(NtQuerySystemInformation(SystemBasicInformation, &basic, sizeof basic - 1, nullptr),
            STATUS_INFO_LENGTH_MISMATCH);
  SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION one{};
  ULONG needed = 0;
  // Room for one entry out of 64 is refused, but the needed size, 64 * 48 = 3072 bytes, still
  // comes back.
  EXPECT_EQ(NtQuerySystemInformation(SystemProcessorPerformanceInformation, &one, sizeof one, &needed),
            STATUS_INFO_LENGTH_MISMATCH);
  EXPECT_EQ(needed, 64 * sizeof one);
  EXPECT_EQ(NtQuerySystemInformation(static_cast<SYSTEM_INFORMATION_CLASS>(5), &one, sizeof one, nullptr),
            STATUS_INVALID_INFO_CLASS);

  // The hook's count is reported as given, even above the 64 that limit the section's own count.
  winhost::perf::SetReportedProcessorCountForTesting(65);
  EXPECT_EQ(Count(), 65);
  winhost::perf::SetReportedProcessorCountForTesting(std::nullopt);
  // The hook is removed first, so that the 0 comes from the empty list.
  ASSERT_TRUE(winhost::perf::SetState("processors", nlohmann::json::array()));
  EXPECT_EQ(Count(), 0);

  ASSERT_TRUE(winhost::perf::SetFailure("NtQuerySystemInformation", 0xC0000022u));
  EXPECT_EQ(NtQuerySystemInformation(SystemBasicInformation, &basic, sizeof basic, nullptr),
            static_cast<NTSTATUS>(0xC0000022u));
}

TEST_F(NativeSystemTest, TheNullDeviceOpensAndCloses) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\Device\\Null");
  // Twelve characters of two bytes each, without the NUL.
  EXPECT_EQ(name.Length, 24);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  ASSERT_EQ(NtOpenFile(&handle, SYNCHRONIZE, &attributes, &io, 0, FILE_SYNCHRONOUS_IO_NONALERT),
            STATUS_SUCCESS);
  EXPECT_NE(handle, nullptr);
  EXPECT_EQ(NtClose(handle), STATUS_SUCCESS);
  // The first close ended the handle, so closing it again is refused.
  EXPECT_EQ(NtClose(handle), STATUS_INVALID_HANDLE);

  // The attributes keep a pointer to `name`, so initializing it again changes what the next open
  // asks for.
  RtlInitUnicodeString(&name, u"\\Device\\Nul");
  EXPECT_EQ(NtOpenFile(&handle, SYNCHRONIZE, &attributes, &io, 0, 0), STATUS_OBJECT_NAME_NOT_FOUND);
  RtlInitUnicodeString(&name, u"\\device\\NULL");
  // The name is valid apart from its case, so the error can only come from the set code; code 0
  // then removes it and the same attributes open.
  ASSERT_TRUE(winhost::perf::SetFailure("NtOpenFile", 0xC0000022u));
  EXPECT_EQ(NtOpenFile(&handle, SYNCHRONIZE, &attributes, &io, 0, 0), static_cast<NTSTATUS>(0xC0000022u));
  ASSERT_TRUE(winhost::perf::SetFailure("NtOpenFile", 0));
  ASSERT_EQ(NtOpenFile(&handle, SYNCHRONIZE, &attributes, &io, 0, 0), STATUS_SUCCESS);
  EXPECT_EQ(NtClose(handle), STATUS_SUCCESS);
}

}  // namespace
