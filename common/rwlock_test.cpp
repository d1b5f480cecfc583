#include "common/rwlock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Waits (yielding) until a condition holds; the other threads' progress needs no timing assumption.
template <class F>
void Await(F condition) {
  while (!condition())
    std::this_thread::yield();
}

TEST(RWLock, DisabledLockDoesNothing) {
  RWLock lock;
  lock.LockExclusive();
  lock.LockExclusive();  // would deadlock if it did anything
  lock.LockShared();
  lock.UnlockExclusive();
  lock.UnlockShared();
  lock.Init();
  lock.LockExclusive();
  lock.UnlockExclusive();
  lock.Term();
  lock.LockExclusive();
  lock.LockExclusive();
}

TEST(RWLock, AReaderArrivingWhileAWriterWaitsGoesAfterTheWriter) {
  RWLock lock;
  lock.Init();
  std::mutex order_mutex;
  std::vector<std::string> order;
  auto note = [&](const char* what) {
    std::lock_guard guard(order_mutex);
    order.push_back(what);
  };

  lock.LockShared();  // the first reader
  std::thread writer([&] {
    lock.LockExclusive();
    note("writer");
    lock.UnlockExclusive();
  });
  Await([&] { return lock.WritersWaiting() == 1; });
  std::thread reader([&] {
    lock.LockShared();
    note("second reader");
    lock.UnlockShared();
  });
  // Give the second reader the chance to slip in beside the first, which a reader-preferring lock
  // would allow.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  note("first reader leaves");
  lock.UnlockShared();
  writer.join();
  reader.join();
  EXPECT_EQ(order, (std::vector<std::string>{"first reader leaves", "writer", "second reader"}));
  EXPECT_EQ(lock.WritersWaiting(), 0);
}

TEST(RWLock, AHeldBackReaderGoesOnAfterTheBoundEvenIfTheWriterIsStuck) {
  setenv("WINHOST_TIME_SCALE", "50", 1);  // 2.5 s of back-off in 50 ms, when the clock starts here
  RWLock lock;
  lock.Init();
  lock.LockShared();
  std::thread writer([&] {
    lock.LockExclusive();  // stuck behind the first reader until the end
    lock.UnlockExclusive();
  });
  Await([&] { return lock.WritersWaiting() == 1; });
  std::thread reader([&] {
    lock.LockShared();  // joins the first reader once the back-off is over
    lock.UnlockShared();
  });
  reader.join();
  EXPECT_EQ(lock.WritersWaiting(), 1) << "the writer was still waiting";
  lock.UnlockShared();
  writer.join();
}

}  // namespace
