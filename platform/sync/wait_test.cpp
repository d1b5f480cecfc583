/*
 * Exercises the wait functions through the public API, using real threads and handles. Worker
 * threads usually return their wait result as the exit code, which the main thread reads with
 * ExitCodeOf after the thread has ended. Zero time-outs probe an object's state at once, and in
 * doing so consume auto-reset events and semaphore counts, so the order of checks within a test
 * matters. Tests that replace the clock put real time back before they finish, as later tests in
 * the same process depend on it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/sync/sync.h"
#include "platform/sync/waitable.h"
#include "platform/testing/host_root.h"
#include "platform/thread/thread.h"

namespace {

// Closes the handle at the end of the scope.
class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  // Copying is disabled because two copies would close the same handle twice.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  operator HANDLE() const { return handle_; }

 private:
  HANDLE handle_;
};

// Runs `body` on a thread started by CreateThread; the handle is signalled when it ends.
template <class Body>
HANDLE Start(Body* body) {
  // Only a pointer to `body` crosses to the new thread, so the callable and everything it captures
  // by reference must outlive that thread. The lambda captures nothing, which lets it convert to
  // the plain function pointer that CreateThread takes.
  HANDLE thread = CreateThread(
      nullptr, 0, [](LPVOID p) -> DWORD { return (*static_cast<Body*>(p))(); }, body, 0, nullptr);
  EXPECT_NE(thread, nullptr);
  return thread;
}

DWORD ExitCodeOf(HANDLE thread) {
  // The exit code is final only once the thread has ended; before that GetExitCodeThread gives
  // STILL_ACTIVE.
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  return code;
}

class WaitTest : public ::testing::Test {
 protected:
  // A fixture member outlives the locals of the test body, so the handles held there are closed
  // before the root is destroyed.
  winhost::testing::TempHostRoot root_;
};

TEST_F(WaitTest, AutoResetEventReleasesExactlyOneWaiterPerSet) {
  Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  // Counts the waiters that got through. The maximum is far above the four threads, so surplus
  // wake-ups would show as extra counts instead of failed releases.
  Handle woken(CreateSemaphoreW(nullptr, 0, 100, nullptr));
  constexpr int kWaiters = 4;
  auto body = [&]() -> DWORD {
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    ReleaseSemaphore(woken, 1, nullptr);
    return 0;
  };
  std::vector<HANDLE> threads;
  for (int i = 0; i < kWaiters; ++i)
    threads.push_back(Start(&body));
  // A round doesn't depend on the threads having reached their wait: the event stays set until one
  // of them takes it. The 50 ms check then gives a wrongly released second waiter time to show up.
  for (int round = 0; round < kWaiters; ++round) {
    ASSERT_TRUE(SetEvent(event));
    ASSERT_EQ(WaitForSingleObject(woken, INFINITE), WAIT_OBJECT_0);
    // The one waiter that took the event reset it: nobody else got through.
    EXPECT_EQ(WaitForSingleObject(woken, 50), static_cast<DWORD>(WAIT_TIMEOUT)) << "round " << round;
  }
  // Four sets have let four waiters through once each, so all the thread handles become signalled.
  EXPECT_EQ(WaitForMultipleObjects(kWaiters, threads.data(), TRUE, INFINITE), WAIT_OBJECT_0);
  for (HANDLE thread : threads)
    CloseHandle(thread);
}

TEST_F(WaitTest, ManualResetEventReleasesEveryWaiterAndStaysSet) {
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  auto body = [&]() -> DWORD { return WaitForSingleObject(event, INFINITE); };
  std::vector<HANDLE> threads;
  for (int i = 0; i < 5; ++i)
    threads.push_back(Start(&body));
  // Some threads may not be waiting yet. They pass as well, because a manual-reset event stays set
  // until ResetEvent.
  ASSERT_TRUE(SetEvent(event));
  for (HANDLE thread : threads) {
    EXPECT_EQ(ExitCodeOf(thread), WAIT_OBJECT_0);
    CloseHandle(thread);
  }
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

// Element i of `signalled` is the initial state of event i, and `expected` is the result of a
// wait-any on all of them with a zero time-out.
struct AnyCase {
  std::vector<bool> signalled;
  DWORD expected;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show a failing case, for
// example as 011.
void PrintTo(const AnyCase& c, std::ostream* out) {
  for (bool set : c.signalled)
    *out << (set ? '1' : '0');
}

class WaitAnyTest : public WaitTest, public ::testing::WithParamInterface<AnyCase> {};

TEST_P(WaitAnyTest, ReturnsTheLowestSignalledIndexAndConsumesOnlyIt) {
  const AnyCase& c = GetParam();
  std::vector<HANDLE> events;
  for (bool set : c.signalled)
    events.push_back(CreateEventW(nullptr, FALSE, set, nullptr));
  const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, 0);
  EXPECT_EQ(result, c.expected);
  for (std::size_t i = 0; i < events.size(); ++i) {
    // With states 0, 1, 1 the result is index 1, so event 1 must now be reset and event 2 still
    // set. After a time-out the difference is 258, which matches no index here, so each event is
    // expected to keep its initial state.
    const bool still_set = c.signalled[i] && i != result - WAIT_OBJECT_0;
    EXPECT_EQ(WaitForSingleObject(events[i], 0), still_set ? WAIT_OBJECT_0 : WAIT_TIMEOUT) << "event " << i;
    CloseHandle(events[i]);
  }
}

// The cases cover one handle, several set at once, only the last one set, none set, and a list of
// 63, one below the limit.
INSTANTIATE_TEST_SUITE_P(Cases, WaitAnyTest,
                         ::testing::Values(AnyCase{{true}, WAIT_OBJECT_0}, AnyCase{{false}, WAIT_TIMEOUT},
                                           AnyCase{{false, true, true}, WAIT_OBJECT_0 + 1},
                                           AnyCase{{true, true, true}, WAIT_OBJECT_0},
                                           AnyCase{{false, false, true}, WAIT_OBJECT_0 + 2},
                                           AnyCase{{false, false, false}, WAIT_TIMEOUT},
                                           AnyCase{std::vector<bool>(63, false), WAIT_TIMEOUT}));

TEST_F(WaitTest, WaitAnyWithSixtyFourHandlesFindsTheLast) {
  std::vector<HANDLE> events;
  // Only index 63 is set, so the wait has to look through the full 64 handles that one call
  // accepts.
  for (int i = 0; i < 64; ++i)
    events.push_back(CreateEventW(nullptr, TRUE, i == 63, nullptr));
  EXPECT_EQ(WaitForMultipleObjects(64, events.data(), FALSE, 0), WAIT_OBJECT_0 + 63);
  for (HANDLE event : events)
    CloseHandle(event);
}

TEST_F(WaitTest, WaitAllTakesEverythingAtOnceOrNothing) {
  Handle first(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  Handle second(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Handle semaphore(CreateSemaphoreW(nullptr, 1, 1, nullptr));
  Handle mutex(CreateMutexW(nullptr, FALSE, nullptr));
  const HANDLE all[] = {first, second, semaphore, mutex};
  // `second` is not set, so the attempt must give up before it acquires any of the other three.
  EXPECT_EQ(WaitForMultipleObjects(4, all, TRUE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // Nothing was taken by the failed attempt.
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  // The check above used up this auto-reset event, so it has to be set again for the blocked
  // waiter.
  ASSERT_TRUE(SetEvent(first));

  // A waiter blocked on all of them completes once the last one is signalled.
  auto body = [&]() -> DWORD { return WaitForMultipleObjects(4, all, TRUE, INFINITE); };
  Handle waiter(Start(&body));
  // Three of the four objects are available by now; the waiter must hold out for the last without
  // taking those three.
  EXPECT_EQ(WaitForSingleObject(waiter, 50), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(SetEvent(second));
  EXPECT_EQ(ExitCodeOf(waiter), WAIT_OBJECT_0);
  // These three probes show that the wait consumed both events and took the semaphore from 1 to 0.
  EXPECT_EQ(WaitForSingleObject(first, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(second, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // The waiter's thread ended owning the mutex: it is abandoned now.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED_0);
}

// Names what replaces the second handle of an otherwise valid list; kNone leaves the list intact
// for the cases where the count is wrong.
enum class Bad { kNone, kNull, kClosed, kInvalidValue, kOddValue, kDuplicate };

struct BadCase {
  const char* what;
  DWORD count;
  Bad bad;  // put in place of the second handle
  BOOL wait_all;
  DWORD error;
};

void PrintTo(const BadCase& c, std::ostream* out) {
  *out << c.what;
}

class BadWaitTest : public WaitTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadWaitTest, FailsWithTheWin32Error) {
  const BadCase& c = GetParam();
  std::vector<HANDLE> events;
  // There are 66 real handles so that the call with a count of 65 reads only valid entries and can
  // fail for its count alone. All are set, so a call that was wrongly accepted would return an
  // index and not WAIT_FAILED.
  for (int i = 0; i < 66; ++i)
    events.push_back(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  std::vector<HANDLE> handles = events;
  // Created after the others, with no handle created between its closing and the wait, so its
  // value can't have been given to a new object.
  HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  CloseHandle(closed);
  switch (c.bad) {
    case Bad::kNone:
      break;
    case Bad::kNull:
      handles[1] = nullptr;
      break;
    case Bad::kClosed:
      handles[1] = closed;
      break;
    case Bad::kInvalidValue:
      handles[1] = INVALID_HANDLE_VALUE;
      break;
    case Bad::kOddValue:
      // An arbitrary value that stands for a handle no call returned.
      handles[1] = reinterpret_cast<HANDLE>(0x1235);
      break;
    case Bad::kDuplicate:
      handles[1] = handles[0];
      break;
  }
  // Cleared first, so that the code read below must come from this wait.
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(c.count, handles.data(), c.wait_all, 0), WAIT_FAILED) << c.what;
  EXPECT_EQ(GetLastError(), c.error) << c.what;
  for (HANDLE event : events)
    CloseHandle(event);
}

// Handles are resolved before duplicates are looked for, so the wait-all case with an unknown
// value reports an invalid handle. The duplicate case has two good handles and fails only because
// a wait-all can't take one object twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadWaitTest,
    ::testing::Values(BadCase{"null handle", 2, Bad::kNull, FALSE, ERROR_INVALID_HANDLE},
                      BadCase{"closed handle", 2, Bad::kClosed, FALSE, ERROR_INVALID_HANDLE},
                      BadCase{"invalid handle value", 2, Bad::kInvalidValue, FALSE, ERROR_INVALID_HANDLE},
                      BadCase{"value never handed out", 2, Bad::kOddValue, TRUE, ERROR_INVALID_HANDLE},
                      BadCase{"zero count", 0, Bad::kNone, FALSE, ERROR_INVALID_PARAMETER},
                      BadCase{"65 handles", 65, Bad::kNone, FALSE, ERROR_INVALID_PARAMETER},
                      BadCase{"one object twice in wait-all", 2, Bad::kDuplicate, TRUE,
                              ERROR_INVALID_PARAMETER}));

TEST_F(WaitTest, OneObjectTwiceIsFineInWaitAny) {
  Handle event(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  const HANDLE twice[] = {event, event};
  // A wait-any takes a single object, so duplicates do no harm and the lower index is returned.
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
}

TEST_F(WaitTest, MutexIsRecursiveAndOnlyItsOwnerReleasesIt) {
  Handle mutex(CreateMutexW(nullptr, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // recursion level 2
  // Returns 1 only if the release fails with ERROR_NOT_OWNER and the mutex can't be taken either.
  // It runs once at recursion level 2 and once at level 1, which also shows that a refused release
  // changes nothing.
  auto other = [&]() -> DWORD {
    SetLastError(0);
    const BOOL released = ReleaseMutex(mutex);
    const DWORD error = GetLastError();
    const DWORD wait = WaitForSingleObject(mutex, 0);
    return released == FALSE && error == ERROR_NOT_OWNER && wait == WAIT_TIMEOUT ? 1 : 0;
  };
  Handle thread(Start(&other));
  EXPECT_EQ(ExitCodeOf(thread), 1u);
  EXPECT_TRUE(ReleaseMutex(mutex));
  // Still owned once more: another thread can't take it yet.
  Handle second(Start(&other));
  EXPECT_EQ(ExitCodeOf(second), 1u);
  EXPECT_TRUE(ReleaseMutex(mutex));
  SetLastError(0);
  // The two levels, one from creation and one from the wait, are used up, so even the former owner
  // is refused now.
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  auto taker = [&]() -> DWORD {
    const DWORD result = WaitForSingleObject(mutex, 0);
    // Without this release the thread would end as owner and leave the mutex abandoned.
    ReleaseMutex(mutex);
    return result;
  };
  Handle third(Start(&taker));
  EXPECT_EQ(ExitCodeOf(third), WAIT_OBJECT_0);
}

TEST_F(WaitTest, MutexOfAThreadThatEndedIsAbandonedOnce) {
  Handle mutex(CreateMutexW(nullptr, FALSE, nullptr));
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // Created by CreateThread, and by std::thread: both leave the mutex abandoned.
  auto holder = [&]() -> DWORD { return WaitForSingleObject(mutex, INFINITE); };
  Handle thread(Start(&holder));
  // The thread returns without releasing, so the mutex is already abandoned when the next wait
  // looks at it.
  EXPECT_EQ(ExitCodeOf(thread), WAIT_OBJECT_0);
  const HANDLE both[] = {event, mutex};
  // The event at index 0 is not set, so the mutex at index 1 satisfies the wait, and the abandoned
  // result carries that index.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_ABANDONED_0 + 1);
  EXPECT_TRUE(ReleaseMutex(mutex));
  // The first acquirer was told and the flag cleared, so this wait gets the ordinary result.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));

  std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); }).join();
  // The time-out is zero, so the abandonment must be on record by the time join() returns.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST_F(WaitTest, MutexWaiterBlockedOnAnEndingOwnerGetsItAbandoned) {
  Handle mutex(CreateMutexW(nullptr, FALSE, nullptr));
  Handle taken(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle finish(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  auto holder = [&]() -> DWORD {
    WaitForSingleObject(mutex, INFINITE);
    SetEvent(taken);
    WaitForSingleObject(finish, INFINITE);
    return 0;
  };
  auto waiter = [&]() -> DWORD { return WaitForSingleObject(mutex, INFINITE); };
  Handle owner(Start(&holder));
  // Makes sure that the holder owns the mutex before the second thread tries for it; otherwise the
  // waiter could take it first and never see it abandoned.
  ASSERT_EQ(WaitForSingleObject(taken, INFINITE), WAIT_OBJECT_0);
  Handle blocked(Start(&waiter));
  // The waiter may be asleep or still on its way into the wait. The result is the same, because
  // the abandoned mark stays until somebody acquires the mutex.
  SetEvent(finish);
  EXPECT_EQ(ExitCodeOf(blocked), WAIT_ABANDONED_0);
}

TEST_F(WaitTest, SemaphoreCountsAndRefusesToPassItsMaximum) {
  Handle semaphore(CreateSemaphoreW(nullptr, 1, 3, nullptr));
  LONG previous = -1;
  // 1 + 2 reaches the maximum of 3 exactly, which is allowed, and the count before the release is
  // reported.
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
  EXPECT_EQ(previous, 1);
  SetLastError(0);
  // 3 + 1 would pass the maximum, so the whole release is refused.
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Exactly three waits succeed, which shows that the two refused releases left the count at 3.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // A huge release can't overflow the count past the maximum.
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 0x7FFFFFFF, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);

  // In turn: a negative initial count, an initial count above the maximum, and a maximum of zero.
  for (auto [initial, maximum] : {std::pair{-1, 1}, std::pair{2, 1}, std::pair{0, 0}}) {
    SetLastError(0);
    EXPECT_EQ(CreateSemaphoreW(nullptr, initial, maximum, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST_F(WaitTest, ManualClockEndsATimedWaitExactlyAtItsDeadline) {
  winhost::clock::UseManualClock();
  Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  auto body = [&]() -> DWORD { return WaitForSingleObject(event, 5000); };
  Handle waiter(Start(&body));
  // The clock may move only once the thread has its deadline. Advancing by 4999 before that would
  // put the deadline at 9999 instead of 5000, and the wait would not end below.
  while (winhost::clock::TimedWaitersAhead() == 0)
    Sleep(0);
  // One millisecond short of the deadline, so the thread must still be running.
  winhost::clock::Advance(4999);
  DWORD code = 0;
  EXPECT_EQ(WaitForSingleObject(waiter, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(GetExitCodeThread(waiter, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // The total is now 5000. A wait times out as soon as the time equals its deadline, not only
  // after passing it.
  winhost::clock::Advance(1);
  EXPECT_EQ(ExitCodeOf(waiter), WAIT_TIMEOUT);
  // A zero time-out never waits, whatever the clock.
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  winhost::clock::UseRealClock();
}

TEST_F(WaitTest, SignalBeatsTheDeadlineUnderTheManualClock) {
  winhost::clock::UseManualClock();
  Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  auto body = [&]() -> DWORD { return WaitForSingleObject(event, 1000); };
  Handle waiter(Start(&body));
  while (winhost::clock::TimedWaitersAhead() == 0)
    Sleep(0);
  // The manual clock is never advanced in this test, so only the event can end the wait.
  SetEvent(event);
  EXPECT_EQ(ExitCodeOf(waiter), WAIT_OBJECT_0);
  winhost::clock::UseRealClock();
}

TEST_F(WaitTest, ScaledClockShortensASixtySecondWait) {
  // At a factor of 100, the 60000 ms wait should take about 0.6 seconds of real time.
  ASSERT_TRUE(winhost::clock::UseScaledClock(100));
  Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t platform_start = winhost::clock::NowMs();
  EXPECT_EQ(WaitForSingleObject(event, 60000), static_cast<DWORD>(WAIT_TIMEOUT));
  const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // By the platform's own clock the full minute must have passed; an early wake-up would fail
  // here.
  EXPECT_GE(winhost::clock::NowMs() - platform_start, 60000u);
  // The bounds are wide around 0.6 seconds to allow for scheduling delays, yet far below an
  // unscaled minute.
  EXPECT_GT(real, 0.3);
  EXPECT_LT(real, 5.0);
  ASSERT_TRUE(winhost::clock::UseScaledClock(1));
}

TEST_F(WaitTest, ThreadsNotStartedByCreateThreadWaitAndSignal) {
  Handle ping(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Handle pong(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  std::thread other([&] {
    for (int i = 0; i < 100; ++i) {
      ASSERT_EQ(WaitForSingleObject(ping, INFINITE), WAIT_OBJECT_0);
      SetEvent(pong);
    }
  });
  // The two threads strictly alternate: the next ping is sent only after a pong, which proves that
  // the last ping was consumed. No set can fall on an event that is still set, so 100 rounds
  // complete only if no wake-up is lost.
  for (int i = 0; i < 100; ++i) {
    SetEvent(ping);
    ASSERT_EQ(WaitForSingleObject(pong, INFINITE), WAIT_OBJECT_0);
  }
  other.join();
}

TEST_F(WaitTest, WaitsOnAThreadHandleEndWhenTheThreadEnds) {
  Handle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  auto body = [&]() -> DWORD {
    // Holds the thread back so that the first wait below is sure to find it running.
    WaitForSingleObject(go, INFINITE);
    return 7;
  };
  Handle thread(Start(&body));
  Handle other(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  const HANDLE both[] = {other, thread};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(go);
  // `other` is never set, so the result has to be index 1, the thread handle.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  // A thread handle stays signalled.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(thread), 7u);
}

// Another facility's object made waitable, as waitable.h shows.
class Completion final : public winhost::sync::Waitable {
 public:
  const char* Kind() const override { return "completion"; }
  // Takes no lock itself: a wait calls this with the process's wait lock held, as the object
  // belongs to no segment.
  bool IsSignalled() override { return done_; }
  void Finish() {
    // The flag changes inside Update, not by a bare assignment, so that a thread already blocked
    // on the object is woken by it.
    Update([&] { done_ = true; });
  }

 private:
  bool done_ = false;
};

TEST_F(WaitTest, OtherFacilitiesObjectsAreWaitableToo) {
  // The test keeps its own reference, so it can finish the object directly while the waiter knows
  // it only by handle.
  auto completion = std::make_shared<Completion>();
  Handle handle(winhost::InsertHandle(completion));
  Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  const HANDLE both[] = {event, handle};
  auto body = [&]() -> DWORD { return WaitForMultipleObjects(2, both, FALSE, INFINITE); };
  Handle waiter(Start(&body));
  EXPECT_EQ(WaitForSingleObject(handle, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  completion->Finish();
  // The event at index 0 stays unset, so the index shows that the completion ended the wait.
  EXPECT_EQ(ExitCodeOf(waiter), WAIT_OBJECT_0 + 1);
  // Nothing consumed it: still signalled.
  EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_OBJECT_0);
}

}  // namespace
