#include "tlr/agentx/device_watcher.h"

#include <gtest/gtest.h>

namespace {

constexpr std::uint64_t kSecond = 10'000'000ULL;
constexpr std::uint64_t kStart = 130'000'000'000'000'000ULL;

TEST(DeviceChangeGate, ChangesInTheQuietPeriodAreCoalescedNotLost) {
  using D = DeviceChangeGate::Decision;
  DeviceChangeGate gate;
  std::uint64_t due = 0;
  EXPECT_EQ(gate.OnChange(kStart, &due), D::kReactNow);
  // 3 s later: one more reaction is armed for the end of the quiet period.
  EXPECT_EQ(gate.OnChange(kStart + 3 * kSecond, &due), D::kReactLater);
  EXPECT_EQ(due, kStart + 6 * kSecond);
  // More changes before it fires ride along with it.
  EXPECT_EQ(gate.OnChange(kStart + 5 * kSecond, &due), D::kCoalesced);
  gate.Fire(kStart + 6 * kSecond);
  // 7 s after the first change is only 1 s after that reaction: armed again.
  EXPECT_EQ(gate.OnChange(kStart + 7 * kSecond, &due), D::kReactLater);
  EXPECT_EQ(due, kStart + 12 * kSecond);
  gate.Fire(kStart + 12 * kSecond);
  EXPECT_EQ(gate.OnChange(kStart + 18 * kSecond, &due), D::kReactNow);
  // A clock set back reacts at once.
  EXPECT_EQ(gate.OnChange(kStart, &due), D::kReactNow);
}

}  // namespace
