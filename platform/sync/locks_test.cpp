/*
 * Exercises critical sections, slim reader/writer locks, one-time initialisation and the
 * interlocked functions through their public Win32 calls. Single-threaded steps pin down return
 * values and lock states. The contention tests then run several threads over plain variables, so
 * that a gap in the locking shows up as a lost update or a torn pair. Threads are joined before
 * the final values are read, which makes those reads free of races.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/sync/sync.h"

namespace {

TEST(CriticalSectionTest, IsRecursiveAndExcludesOtherThreads) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  EXPECT_TRUE(TryEnterCriticalSection(&section));
  // The attempt needs another thread, because the owner's own attempt would succeed by recursion.
  std::thread([&] { EXPECT_FALSE(TryEnterCriticalSection(&section)); }).join();
  LeaveCriticalSection(&section);
  // Two entries need two leaves: after the first leave the section is still held.
  std::thread([&] { EXPECT_FALSE(TryEnterCriticalSection(&section)); }).join();
  LeaveCriticalSection(&section);
  std::thread([&] {
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    LeaveCriticalSection(&section);
  }).join();
  DeleteCriticalSection(&section);
}

TEST(CriticalSectionTest, KeepsACounterConsistentUnderContention) {
  CRITICAL_SECTION section;
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&section, 4000));
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        EnterCriticalSection(&section);
        // A plain `long`, so two threads inside the section together could lose an increment and
        // miss the total of 4 × 10000.
        ++counter;
        LeaveCriticalSection(&section);
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(counter, 40000);
  DeleteCriticalSection(&section);
}

TEST(SrwLockTest, ReadersShareAndWritersExclude) {
  SRWLOCK lock = SRWLOCK_INIT;
  AcquireSRWLockShared(&lock);
  EXPECT_TRUE(TryAcquireSRWLockShared(&lock));
  EXPECT_FALSE(TryAcquireSRWLockExclusive(&lock));
  // Both shared holds must go before a writer can get in.
  ReleaseSRWLockShared(&lock);
  ReleaseSRWLockShared(&lock);
  EXPECT_TRUE(TryAcquireSRWLockExclusive(&lock));
  // An exclusive hold is not recursive: even the owning thread is refused, in either mode.
  EXPECT_FALSE(TryAcquireSRWLockShared(&lock));
  EXPECT_FALSE(TryAcquireSRWLockExclusive(&lock));
  ReleaseSRWLockExclusive(&lock);
  EXPECT_EQ(lock.Ptr, nullptr);  // free again: the word is back to zero
}

TEST(SrwLockTest, WritersAndReadersNeverOverlap) {
  SRWLOCK lock;
  InitializeSRWLock(&lock);
  // Writers keep two values equal; readers must never see them differ.
  long a = 0;
  long b = 0;
  // Atomic because several readers can hold the lock together and set it at the same time.
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        AcquireSRWLockExclusive(&lock);
        ++a;
        ++b;
        ReleaseSRWLockExclusive(&lock);
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        AcquireSRWLockShared(&lock);
        if (a != b) torn = true;
        ReleaseSRWLockShared(&lock);
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_FALSE(torn);
  // Three writers with 20000 rounds each; a smaller total would mean two writers overlapped.
  EXPECT_EQ(a, 60000);
  EXPECT_EQ(lock.Ptr, nullptr);
}

TEST(InitOnceTest, RunsOnceForEveryThreadAndRetriesAfterAFailure) {
  // These are static so that the lambda can use them without a capture, which it needs to convert
  // to a plain function pointer.
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  static std::atomic<int> runs{0};
  // The address of an aligned int has its two low bits clear. InitOnceExecuteOnce keeps its state
  // in those bits and masks them off the context, so the pointer comes back intact.
  static int value = 0;
  auto init = [](PINIT_ONCE, PVOID parameter, PVOID* context) -> BOOL {
    // The first run fails; the second succeeds and hands back a context.
    if (runs++ == 0) return FALSE;
    value = *static_cast<int*>(parameter);
    *context = &value;
    return TRUE;
  };
  int parameter = 42;
  PVOID context = nullptr;
  // The failed run puts the word back to 0, leaving the threads below to race for the second run.
  EXPECT_FALSE(InitOnceExecuteOnce(&once, init, &parameter, &context));
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      PVOID seen = nullptr;
      // Checking `value` as well shows that the initialiser's write is visible to threads that
      // merely waited for it.
      if (InitOnceExecuteOnce(&once, init, &parameter, &seen) && seen == &value && value == 42) ++good;
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(good, 4);
  // One failed run and one successful run, however many threads called.
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(InitOnceExecuteOnce(&once, init, &parameter, nullptr));
  EXPECT_EQ(runs, 2);
}

TEST(InterlockedTest, ReturnsWhatWin32Returns) {
  volatile LONG value = 5;
  EXPECT_EQ(InterlockedIncrement(&value), 6);
  EXPECT_EQ(InterlockedDecrement(&value), 5);
  EXPECT_EQ(InterlockedExchange(&value, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&value, 3), 9);  // the old value
  EXPECT_EQ(value, 12);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 99), 12);  // no match: unchanged
  EXPECT_EQ(value, 12);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 12), 12);
  EXPECT_EQ(value, 1);
  value = INT32_MAX;
  EXPECT_EQ(InterlockedExchangeAdd(&value, 1), INT32_MAX);  // wraps as the processor does
  EXPECT_EQ(value, INT32_MIN);

  // Too large for 32 bits, so an operation that cut the value short would be noticed.
  volatile LONGLONG big = 1LL << 40;
  EXPECT_EQ(InterlockedIncrement64(&big), (1LL << 40) + 1);
  EXPECT_EQ(InterlockedDecrement64(&big), 1LL << 40);
  EXPECT_EQ(InterlockedExchangeAdd64(&big, 2), 1LL << 40);
  EXPECT_EQ(InterlockedExchange64(&big, 7), (1LL << 40) + 2);
  EXPECT_EQ(InterlockedCompareExchange64(&big, 8, 7), 7);
  EXPECT_EQ(big, 8);

  int x = 0;
  int y = 0;
  PVOID volatile pointer = nullptr;
  EXPECT_EQ(InterlockedCompareExchangePointer(&pointer, &x, nullptr), nullptr);
  // The pointer already holds &x, so this exchange fails and reports &x; the next line confirms
  // that &y was not stored.
  EXPECT_EQ(InterlockedCompareExchangePointer(&pointer, &y, nullptr), &x);
  EXPECT_EQ(InterlockedExchangePointer(&pointer, &y), &x);
  EXPECT_EQ(pointer, &y);
}

TEST(InterlockedTest, IncrementsFromManyThreadsAreNotLost) {
  volatile LONG counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50000; ++i)
        InterlockedIncrement(&counter);
    });
  }
  for (auto& thread : threads)
    thread.join();
  // 4 threads × 50000 increments, with no lock besides the atomic operation.
  EXPECT_EQ(counter, 200000);
}

}  // namespace
