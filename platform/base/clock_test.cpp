/*
 * Checks the time arithmetic and the mode switches through the clock's public functions. The tests
 * share one process-wide clock, so their order matters: the first needs it untouched, and each
 * test that switches the mode or the scale goes back to real time or scale 1 before it ends.
 */
#include "platform/base/clock.h"

#include <gtest/gtest.h>

#include <time.h>

#include <cmath>
#include <optional>

namespace {

// First in the file: the clock has not been switched yet in this process.
TEST(ClockTest, TickCountIsTheUptimeAtScaleOne) {
  if (winhost::clock::IsManual() || winhost::clock::Scale() != 1.0)
    GTEST_SKIP() << "WINHOST_TIME_SCALE is set";
  // Reads the monotonic clock that platform time starts from, so at scale 1 the tick count must
  // fall between two readings, give or take a millisecond.
  auto uptime_ms = [] {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
  };
  const std::uint64_t before = uptime_ms();
  const std::uint64_t ticks = winhost::clock::NowMs();
  const std::uint64_t after = uptime_ms();
  EXPECT_GE(ticks + 1, before);
  EXPECT_LE(ticks, after + 1);
}

TEST(ClockTest, ParsesTheScale) {
  struct Case {
    const char* text;
    std::optional<double> scale;
  };
  // Rows with an empty optional must be refused, among them trailing text, outside blanks and the
  // non-finite words that strtod would take.
  const Case cases[] = {{"1", 1.0},       {"100", 100.0}, {"0.5", 0.5},  {"10000", 10000.0},
                        {"0.001", 0.001}, {"", {}},       {"fast", {}},  {"100x", {}},
                        {"0", {}},        {"-5", {}},     {"10001", {}}, {"nan", {}},
                        {"inf", {}},      {" 2", {}},     {"2 ", {}},    {"1e2", 100.0}};
  for (const Case& c : cases) {
    EXPECT_EQ(winhost::clock::ParseScale(c.text), c.scale) << '"' << c.text << '"';
  }
  EXPECT_EQ(winhost::clock::ParseScale(nullptr), std::nullopt);
}

TEST(ClockTest, ManualClockMovesOnlyWhenAdvanced) {
  winhost::clock::UseManualClock();
  ASSERT_TRUE(winhost::clock::IsManual());
  const std::uint64_t ms = winhost::clock::NowMs();
  const std::uint64_t file_time = winhost::clock::NowFileTime();
  EXPECT_EQ(winhost::clock::NowMs(), ms);
  winhost::clock::Advance(1500);
  EXPECT_EQ(winhost::clock::NowMs(), ms + 1500);
  // One millisecond is 10000 units of 100 ns.
  EXPECT_EQ(winhost::clock::NowFileTime(), file_time + 1500 * 10000);

  // Back to real time without going backwards.
  winhost::clock::UseRealClock();
  EXPECT_FALSE(winhost::clock::IsManual());
  EXPECT_GE(winhost::clock::NowMs(), ms + 1500);
  winhost::clock::Advance(100000);  // ignored outside manual mode
  // Holds while less than 98.5 s of platform time has passed since the switch; a jump by Advance
  // would break it.
  EXPECT_LT(winhost::clock::NowMs(), ms + 100000);
}

TEST(ClockTest, ScaleConvertsPlatformIntervalsToRealTime) {
  ASSERT_TRUE(winhost::clock::UseScaledClock(100));
  EXPECT_EQ(winhost::clock::Scale(), 100.0);
  EXPECT_EQ(winhost::clock::RealNanosFor(60000), 600'000'000u);
  EXPECT_EQ(winhost::clock::RealNanosFor(0), 0u);
  ASSERT_TRUE(winhost::clock::UseScaledClock(3));
  EXPECT_EQ(winhost::clock::RealNanosFor(1), 333'334u);  // rounded up
  EXPECT_FALSE(winhost::clock::UseScaledClock(0));
  EXPECT_FALSE(winhost::clock::UseScaledClock(NAN));
  // The two refused calls must leave the earlier scale in force.
  EXPECT_EQ(winhost::clock::Scale(), 3.0);
  ASSERT_TRUE(winhost::clock::UseScaledClock(1));
  // The intermediate product in millionths is past 64 bits here, so this also checks the wide
  // arithmetic.
  EXPECT_EQ(winhost::clock::RealNanosFor(0xFFFFFFFFull), 0xFFFFFFFFull * 1'000'000u);
}

TEST(ClockTest, DeadlinesAreInfiniteOrAhead) {
  // The frozen time lets the deadlines be compared exactly.
  winhost::clock::UseManualClock();
  const std::uint64_t now = winhost::clock::NowNs();
  EXPECT_EQ(winhost::clock::DeadlineAfterMs(0xFFFFFFFFu), winhost::clock::kForever);
  EXPECT_EQ(winhost::clock::DeadlineAfterMs(0), now);
  // One below INFINITE is still a finite wait.
  EXPECT_EQ(winhost::clock::DeadlineAfterMs(0xFFFFFFFEu), now + 0xFFFFFFFEull * 1'000'000u);
  winhost::clock::UseRealClock();
}

TEST(ClockTest, SystemTimeStartsFromTheRealTime) {
  // 2020-01-01 as a FILETIME; any machine running this is later.
  EXPECT_GT(winhost::clock::NowFileTime(), 132223104000000000ull);
}

}  // namespace
