// Waitable objects: what WaitForSingleObject and WaitForMultipleObjects wait on.
//
// Events, mutexes, semaphores and threads are waitable, and so can be any other facility's object
// (a device, a process, a change notification): derive from Waitable, answer IsSignalled() (and
// Acquire() when a satisfied wait consumes something), and change the state that IsSignalled() reads
// only inside Update(), which holds the wait lock and wakes the waiting threads afterwards:
//
//   class Completion final : public winhost::sync::Waitable {
//    public:
//     const char* Kind() const override { return "completion"; }
//     bool IsSignalled() override { return done_; }
//     void Finish() { Update([&] { done_ = true; }); }
//    private:
//     bool done_ = false;  // guarded by the wait lock
//   };
//
// IsSignalled() and Acquire() run with the wait lock held: they must be quick and must not call back
// into the wait functions. Several waits may look at one object at once; a wait that needs several
// objects (wait-all) checks and acquires them all under the lock in one step.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/object.h"
#include "platform/base/types.h"

namespace winhost::sync {

class NamedSegment;

// One waiting thread. Blocks come from a pool and are never freed, so a waker may touch a block after
// its thread has moved on (at worst that thread sees one spurious wake).
struct WaitBlock {
  // Incremented on every wake; the thread sleeps on it while it waits only for objects of this process.
  std::atomic<std::uint32_t> word{0};
  // While the thread also waits for objects shared with other processes, it sleeps on the shared
  // segment's word instead, and wakers bump that one. Guarded by the wait lock.
  std::atomic<std::uint32_t>* shared_word = nullptr;
};

// A word in memory shared between processes that waits sleep on, with the count of its sleepers.
struct SharedWakeWord {
  std::atomic<std::uint32_t>* word = nullptr;
  std::atomic<std::uint32_t>* sleepers = nullptr;
};

// The waitable object behind a handle (the current-thread pseudo handle included), or null.
std::shared_ptr<Waitable> LookupWaitable(HANDLE handle);

// A mutex that spins a little before it sleeps: the wait lock is held for short steps only, and a
// thread just woken by a signal would otherwise often go back to sleep on the lock at once.
class WaitMutex {
 public:
  WaitMutex();
  ~WaitMutex();
  WaitMutex(const WaitMutex&) = delete;
  WaitMutex& operator=(const WaitMutex&) = delete;
  void lock();
  void unlock();

 private:
  pthread_mutex_t mutex_;
};

// The lock that guards the state of every waitable object of this process.
WaitMutex& WaitLock();

// Words to wake once a lock is released. Add() bumps the word at once (under the lock the waiter
// read it under, so no wake is lost); WakeAll() wakes the sleepers afterwards.
class WakeList {
 public:
  void Add(std::atomic<std::uint32_t>* word, bool shared);
  void WakeAll();

 private:
  static constexpr int kInline = 8;
  struct Entry {
    std::atomic<std::uint32_t>* word;
    bool shared;
  };
  Entry inline_[kInline]{};
  int inline_count_ = 0;
  std::vector<Entry> more_;
};

class Waitable : public KernelObject {
 public:
  Waitable* AsWaitable() final { return this; }

  // Whether a wait by the calling thread would be satisfied now. Called with the wait lock held (and
  // the segment lock for objects shared between processes).
  virtual bool IsSignalled() = 0;

  // Takes the object for the calling thread once its wait is satisfied: an auto-reset event resets,
  // a semaphore counts down, a mutex becomes owned. Returns true when the object was a mutex
  // abandoned by its previous owner. Called with the same locks as IsSignalled().
  virtual bool Acquire() { return false; }

  // Whether the handle allows waiting (SYNCHRONIZE access).
  virtual bool CanWait() const { return true; }

  // The shared segment that holds the object's state and lock, for objects shared between processes;
  // null for objects of this process, whose state the wait lock guards.
  virtual NamedSegment* Segment() const { return nullptr; }

  // For objects shared between processes: a word that changes with this object alone, which a wait
  // for just this object sleeps on (otherwise waits sleep on the segment's word).
  virtual SharedWakeWord OwnSharedWord() const { return {}; }

  // What two handles to one object have in common (a wait-all may not name an object twice).
  virtual const void* Identity() const { return this; }

  // Whether a waiter must look again after a while even without a wake: the state may change without
  // anyone signalling it (a mutex whose owner is another process, which may die).
  virtual bool NeedsPolling() { return false; }

  // Called at the end of a thread that registered the object with WatchThreadEnd().
  virtual void ThreadEnded() {}

  // For the wait functions: registers and unregisters a waiting thread. Wait lock held.
  void AddWaiter(WaitBlock* block) { waiters_.push_back(block); }
  void RemoveWaiter(WaitBlock* block);

 protected:
  // Runs `change` under the wait lock, then wakes the threads that wait on this object.
  template <class Change>
  void Update(Change&& change) {
    WakeList wake;
    {
      std::lock_guard lock(WaitLock());
      change();
      CollectWaiters(&wake);
    }
    wake.WakeAll();
  }

  // Bumps the word of every thread waiting on this object. Wait lock held.
  void CollectWaiters(WakeList* wake);

 private:
  std::vector<WaitBlock*> waiters_;  // guarded by the wait lock
};

}  // namespace winhost::sync
