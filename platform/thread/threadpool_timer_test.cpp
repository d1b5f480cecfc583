#include <gtest/gtest.h>

#include <atomic>

#include "platform/base/clock.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"

namespace {

// Negative FILETIME: relative due time in 100 ns units.
FILETIME RelativeMs(std::int64_t ms) {
  const std::uint64_t value = static_cast<std::uint64_t>(-ms * 10000);
  return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

FILETIME AbsoluteFileTime(std::uint64_t value) {
  return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override { winhost::clock::UseManualClock(); }
  void TearDown() override {
    CloseHandle(fired_);
    CloseHandle(release_);
    winhost::clock::UseRealClock();
  }

  // Moves the clock, then waits until the timer thread has looked at the new time and gone back to
  // sleep until a later expiry.
  static void AdvanceAndSettle(std::uint64_t ms) {
    winhost::clock::Advance(ms);
    while (winhost::clock::TimedWaitersAhead() == 0)
      Sleep(0);
  }

  static void CALLBACK Count(PTP_CALLBACK_INSTANCE, PVOID context, PTP_TIMER) {
    auto* self = static_cast<TimerTest*>(context);
    ++self->calls_;
    ReleaseSemaphore(self->fired_, 1, nullptr);
  }

  // Counts how many callbacks have run, each signalled on `fired_`.
  int Drain() {
    int n = 0;
    while (WaitForSingleObject(fired_, 0) == WAIT_OBJECT_0)
      ++n;
    return n;
  }

  HANDLE fired_ = CreateSemaphoreW(nullptr, 0, 1000, nullptr);
  HANDLE release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> calls_{0};
};

TEST_F(TimerTest, PeriodicTimerFiresOncePerPeriod) {
  PTP_TIMER timer = CreateThreadpoolTimer(Count, this, nullptr);
  ASSERT_NE(timer, nullptr);
  EXPECT_FALSE(IsThreadpoolTimerSet(timer));
  FILETIME due = RelativeMs(100);
  SetThreadpoolTimer(timer, &due, 250, 0);
  EXPECT_TRUE(IsThreadpoolTimerSet(timer));
  AdvanceAndSettle(99);
  EXPECT_EQ(Drain(), 0);
  winhost::clock::Advance(1);  // t = 100: first expiry
  ASSERT_EQ(WaitForSingleObject(fired_, INFINITE), WAIT_OBJECT_0);
  for (int period = 1; period <= 3; ++period) {
    AdvanceAndSettle(249);
    EXPECT_EQ(Drain(), 0) << "period " << period;
    winhost::clock::Advance(1);
    ASSERT_EQ(WaitForSingleObject(fired_, INFINITE), WAIT_OBJECT_0) << "period " << period;
  }
  // A jump over many periods fires once, not once per missed period.
  AdvanceAndSettle(10 * 250);
  WaitForThreadpoolTimerCallbacks(timer, FALSE);
  EXPECT_EQ(Drain(), 1);
  SetThreadpoolTimer(timer, nullptr, 0, 0);
  EXPECT_FALSE(IsThreadpoolTimerSet(timer));
  winhost::clock::Advance(1000);
  WaitForThreadpoolTimerCallbacks(timer, FALSE);
  EXPECT_EQ(Drain(), 0);
  CloseThreadpoolTimer(timer);
  EXPECT_EQ(calls_, 5);
}

TEST_F(TimerTest, OneShotTimerWithAnAbsoluteDueTime) {
  PTP_TIMER timer = CreateThreadpoolTimer(Count, this, nullptr);
  FILETIME due = AbsoluteFileTime(winhost::clock::NowFileTime() + 500 * 10000);
  SetThreadpoolTimer(timer, &due, 0, 0);
  AdvanceAndSettle(499);
  EXPECT_EQ(Drain(), 0);
  winhost::clock::Advance(1);
  ASSERT_EQ(WaitForSingleObject(fired_, INFINITE), WAIT_OBJECT_0);
  EXPECT_FALSE(IsThreadpoolTimerSet(timer));
  winhost::clock::Advance(5000);
  WaitForThreadpoolTimerCallbacks(timer, FALSE);
  EXPECT_EQ(Drain(), 0);
  // A due time in the past fires at once.
  FILETIME past = AbsoluteFileTime(1);
  SetThreadpoolTimer(timer, &past, 0, 0);
  ASSERT_EQ(WaitForSingleObject(fired_, INFINITE), WAIT_OBJECT_0);
  CloseThreadpoolTimer(timer);
}

// The first callback blocks until the test has let a second expiry queue up behind it; then the
// pending one is cancelled (or not) and the wait returns only after what was left has run.
struct CancelCase {
  BOOL cancel_pending;
  int expected_calls;
};

class TimerCancelTest : public TimerTest, public ::testing::WithParamInterface<CancelCase> {
 protected:
  static void CALLBACK Blocking(PTP_CALLBACK_INSTANCE, PVOID context, PTP_TIMER timer) {
    auto* self = static_cast<TimerCancelTest*>(context);
    if (self->calls_ == 0) {
      ReleaseSemaphore(self->fired_, 1, nullptr);
      WaitForSingleObject(self->release_, INFINITE);
      // From inside its own callback, the wait only cancels: it can't wait for itself.
      WaitForThreadpoolTimerCallbacks(timer, self->GetParam().cancel_pending);
    }
    ++self->calls_;
  }
};

TEST_P(TimerCancelTest, WaitForCallbacksCancelsPendingOnlyWhenAsked) {
  PTP_TIMER timer = CreateThreadpoolTimer(Blocking, this, nullptr);
  FILETIME due = RelativeMs(10);
  SetThreadpoolTimer(timer, &due, 10, 0);
  winhost::clock::Advance(10);
  ASSERT_EQ(WaitForSingleObject(fired_, INFINITE), WAIT_OBJECT_0);  // first callback running
  while (winhost::clock::TimedWaitersAhead() == 0)
    Sleep(0);
  AdvanceAndSettle(10);  // second expiry: pending behind the first
  SetThreadpoolTimer(timer, nullptr, 0, 0);
  SetEvent(release_);
  WaitForThreadpoolTimerCallbacks(timer, FALSE);
  EXPECT_EQ(calls_, GetParam().expected_calls);
  CloseThreadpoolTimer(timer);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimerCancelTest,
                         ::testing::Values(CancelCase{TRUE, 1}, CancelCase{FALSE, 2}));

TEST_F(TimerTest, CloseWithACallbackRunningLetsItFinish) {
  struct Context {
    HANDLE started;
    HANDLE release;
    std::atomic<bool> finished{false};
  } context{fired_, release_};
  PTP_TIMER timer = CreateThreadpoolTimer(
      [](PTP_CALLBACK_INSTANCE, PVOID p, PTP_TIMER) {
        auto* c = static_cast<Context*>(p);
        ReleaseSemaphore(c->started, 1, nullptr);
        WaitForSingleObject(c->release, INFINITE);
        c->finished = true;
      },
      &context, nullptr);
  FILETIME due = RelativeMs(0);
  SetThreadpoolTimer(timer, &due, 0, 0);
  ASSERT_EQ(WaitForSingleObject(fired_, INFINITE), WAIT_OBJECT_0);
  CloseThreadpoolTimer(timer);
  // The closed timer is no longer known: these do nothing, and don't crash.
  SetThreadpoolTimer(timer, &due, 0, 0);
  EXPECT_FALSE(IsThreadpoolTimerSet(timer));
  SetEvent(release_);
  while (!context.finished)
    Sleep(0);
}

}  // namespace
