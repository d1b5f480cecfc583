/*
 * Keeps what a thread needs for waiting: cached ids, a reusable wait block and the objects to be
 * told when it ends. A thread-local record, created on first use, does the telling from its
 * destructor or earlier through EndCurrentThread. Ending takes effect once: the watched objects
 * come first, then the thread's own waitable, and last the wait block returns to a shared pool.
 * From then on the record is out of reach, and calls that need it do nothing or return null.
 */
#include "platform/sync/current_thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "platform/base/no_destructor.h"

namespace winhost::sync {
namespace {

// Blocks are recycled, never freed (see WaitBlock).
class BlockPool {
 public:
  WaitBlock* Take() {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      WaitBlock* block = free_.back();
      free_.pop_back();
      return block;
    }
    return &blocks_.emplace_back();
  }
  void Give(WaitBlock* block) {
    std::lock_guard lock(mutex_);
    free_.push_back(block);
  }

 private:
  std::mutex mutex_;
  // A deque does not move its elements when it grows at the end, so blocks already handed out keep
  // their addresses.
  std::deque<WaitBlock> blocks_;
  std::vector<WaitBlock*> free_;
};

BlockPool& Pool() {
  static NoDestructor<BlockPool> pool;
  return *pool;
}

// Trivially destructible thread-locals stay usable during thread teardown.
thread_local DWORD cached_tid = 0;
thread_local WaitBlock* cached_block = nullptr;
// Kept outside ThreadRecord so that it can still be read after the record is destroyed.
thread_local bool record_ended = false;
DWORD cached_pid = 0;

class ThreadRecord {
 public:
  ~ThreadRecord() { End(); }

  void Watch(std::shared_ptr<Waitable> object) { watched_.push_back(std::move(object)); }
  void Unwatch(const Waitable* object) {
    auto it =
        std::find_if(watched_.begin(), watched_.end(), [&](const auto& p) { return p.get() == object; });
    if (it != watched_.end()) watched_.erase(it);
  }
  std::shared_ptr<Waitable> self;

  void End() {
    if (ended_) return;
    ended_ = true;
    // Set before the callbacks run, so that one calling WatchThreadEnd or UnwatchThreadEnd finds
    // no record to change.
    record_ended = true;
    // Mutexes first, so that whoever waits for the thread finds them abandoned already.
    std::vector<std::shared_ptr<Waitable>> watched = std::move(watched_);
    for (const auto& object : watched)
      object->ThreadEnded();
    watched.clear();
    if (self != nullptr) self->ThreadEnded();
    self.reset();
    if (cached_block != nullptr) {
      Pool().Give(cached_block);
      cached_block = nullptr;
    }
  }

 private:
  std::vector<std::shared_ptr<Waitable>> watched_;
  bool ended_ = false;
};

ThreadRecord* Record() {
  if (record_ended) return nullptr;
  thread_local ThreadRecord record;
  return &record;
}

void ResetAfterFork() {
  // A forked child has ids of its own; 0 makes the next call ask the system again.
  cached_tid = 0;
  cached_pid = 0;
}

[[maybe_unused]] const int fork_handler_installed = pthread_atfork(nullptr, nullptr, ResetAfterFork);

}  // namespace

DWORD CurrentTid() {
  if (cached_tid == 0) cached_tid = static_cast<DWORD>(syscall(SYS_gettid));
  return cached_tid;
}

DWORD CurrentPid() {
  // All threads share this cache, hence the atomic access; threads that race here store the same
  // pid.
  DWORD pid = __atomic_load_n(&cached_pid, __ATOMIC_RELAXED);
  if (pid == 0) {
    pid = static_cast<DWORD>(getpid());
    __atomic_store_n(&cached_pid, pid, __ATOMIC_RELAXED);
  }
  return pid;
}

WaitBlock* CurrentWaitBlock() {
  if (cached_block == nullptr) {
    cached_block = Pool().Take();
    Record();  // makes sure the block goes back to the pool when the thread ends
  }
  return cached_block;
}

void WatchThreadEnd(std::shared_ptr<Waitable> object) {
  if (ThreadRecord* record = Record()) record->Watch(std::move(object));
}

void UnwatchThreadEnd(const Waitable* object) {
  if (ThreadRecord* record = Record()) record->Unwatch(object);
}

std::shared_ptr<Waitable> CurrentThreadWaitable() {
  ThreadRecord* record = Record();
  return record != nullptr ? record->self : nullptr;
}

void SetCurrentThreadWaitable(std::shared_ptr<Waitable> object) {
  if (ThreadRecord* record = Record()) record->self = std::move(object);
}

void EndCurrentThread() {
  if (ThreadRecord* record = Record()) record->End();
}

}  // namespace winhost::sync
