/*
 * Guards an SRW lock with a count of waiting writers that makes arriving readers hold back.
 * LockExclusive raises the count before it queues and lowers it once it owns the lock; the last
 * waiting writer then wakes the readers in HoldBackForWriter. Init comes first, since a disabled
 * lock returns at once.
 */
#include "common/rwlock.h"

#include <chrono>

#include "platform/base/clock.h"
#include "platform/thread/thread.h"

namespace {

std::atomic<bool> g_sleeping_backoff{false};

std::chrono::nanoseconds BackoffStep() {
  return std::chrono::nanoseconds(winhost::clock::RealNanosFor(RWLock::kBackoffStepMs));
}

}  // namespace

void RWLockUseSleepingBackoff(bool sleeping) {
  g_sleeping_backoff.store(sleeping);
}

void RWLock::Init() {
  waiting_.store(0);
  InitializeSRWLock(&lock_);
  enabled_ = 1;
}

void RWLock::Term() {
  enabled_ = 0;
}

void RWLock::HoldBackForWriter() {
  if (g_sleeping_backoff.load(std::memory_order_relaxed)) {
    for (int step = 0; step < kBackoffSteps && waiting_.load() != 0; ++step)
      Sleep(kBackoffStepMs);
    return;
  }
  std::unique_lock lock(wake_mutex_);
  for (int step = 0; step < kBackoffSteps; ++step) {
    // The predicate is tested before waiting too, so a wake sent earlier isn't missed.
    if (writer_gone_.wait_for(lock, BackoffStep(), [this] { return waiting_.load() == 0; })) return;
  }
}

void RWLock::LockShared() {
  if (enabled_ == 0) return;
  if (waiting_.load() != 0) HoldBackForWriter();
  AcquireSRWLockShared(&lock_);
}

void RWLock::UnlockShared() {
  if (enabled_ != 0) ReleaseSRWLockShared(&lock_);
}

void RWLock::LockExclusive() {
  if (enabled_ == 0) return;
  waiting_.fetch_add(1);
  AcquireSRWLockExclusive(&lock_);
  // fetch_sub returns the old count, so 1 means no writer waits now.
  if (waiting_.fetch_sub(1) == 1) {
    // Taking the mutex orders this wake after a reader's check of the count.
    std::lock_guard wake(wake_mutex_);
    writer_gone_.notify_all();
  }
}

void RWLock::UnlockExclusive() {
  if (enabled_ != 0) ReleaseSRWLockExclusive(&lock_);
}
