// RWLock: the reader/writer lock of the live MIB tree and of the channel wrapper.
//
// Writers are preferred: a reader that finds a writer waiting holds back, for at most 25 steps of
// 100 ms (2.5 s of platform time), before it queues for the shared lock, so that a stream of readers
// can't starve a writer. A held-back reader goes on as soon as no writer is waiting any more (it then
// queues behind the writer and gets the lock the moment the writer releases it), not at the end of a
// 100 ms step. A disabled lock (before Init, after Term) makes every operation a no-op; trees used by
// one thread only keep theirs disabled.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/base/types.h"
#include "platform/sync/sync.h"

class RWLock {
 public:
  static constexpr DWORD kBackoffStepMs = 100;
  static constexpr int kBackoffSteps = 25;

  RWLock() = default;
  RWLock(const RWLock&) = delete;
  RWLock& operator=(const RWLock&) = delete;

  // Enables the lock. Call before the lock is shared between threads.
  void Init();
  // Disables the lock. Call after the other threads are gone.
  void Term();

  void LockShared();
  void UnlockShared();
  void LockExclusive();
  void UnlockExclusive();

  bool Enabled() const { return enabled_ != 0; }
  LONG WritersWaiting() const { return waiting_.load(); }

 private:
  void HoldBackForWriter();

  int enabled_ = 0;
  std::atomic<LONG> waiting_{0};
  SRWLOCK lock_ = SRWLOCK_INIT;
  std::mutex wake_mutex_;
  std::condition_variable writer_gone_;
};

// For measurements only: makes held-back readers sleep in whole 100 ms steps, without being woken when
// the writer gets through (the behaviour this lock replaced). Off by default.
void RWLockUseSleepingBackoff(bool sleeping);
