// WaitForSingleObject and WaitForMultipleObjects.
//
// A wait checks its objects under the locks that guard them (the process's wait lock for objects of
// this process, the segment lock for named ones), in one step; when the wait is not satisfied it
// registers its thread's wait block with them and sleeps on a word until a change wakes it or its
// deadline passes. Objects of this process wake the block's own word. A wait for one named object
// sleeps on that object's word in the shared segment; any other wait that includes named objects
// sleeps on the segment's word (which every change of a named object bumps), and local objects bump
// that word for it.
#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <new>

#include "platform/base/clock.h"
#include "platform/sync/current_thread.h"
#include "platform/sync/named_segment.h"
#include "platform/sync/sync.h"
#include "platform/sync/waitable.h"

namespace winhost::sync {
namespace {

// How often (real time) a wait looks again at a named mutex that another process owns: that process
// may die without anyone signalling the mutex.
constexpr std::uint64_t kOwnerPollRealNs = 20'000'000;
constexpr DWORD kNotYet = 0xFFFFFFFEu;

// The objects of one wait, held for its duration. Only the slots in use are constructed: a wait on
// one handle shouldn't pay for sixty-four.
class ObjectList {
 public:
  ObjectList() = default;
  ~ObjectList() { std::destroy_n(data(), size_); }
  ObjectList(const ObjectList&) = delete;
  ObjectList& operator=(const ObjectList&) = delete;

  void push_back(std::shared_ptr<Waitable> object) {
    std::construct_at(data() + size_, std::move(object));
    ++size_;
  }
  Waitable* operator[](DWORD i) const { return data()[i].get(); }

 private:
  std::shared_ptr<Waitable>* data() {
    return std::launder(reinterpret_cast<std::shared_ptr<Waitable>*>(storage_));
  }
  const std::shared_ptr<Waitable>* data() const {
    return std::launder(reinterpret_cast<const std::shared_ptr<Waitable>*>(storage_));
  }
  alignas(std::shared_ptr<Waitable>) unsigned char storage_[MAXIMUM_WAIT_OBJECTS *
                                                            sizeof(std::shared_ptr<Waitable>)];
  DWORD size_ = 0;
};

struct WaitSet {
  ObjectList objects;
  DWORD count = 0;
  NamedSegment* segments[MAXIMUM_WAIT_OBJECTS];  // distinct, in lock order; first segment_count set
  DWORD segment_count = 0;
  bool any_local = false;
};

// Holds every lock that the set's objects need: the wait lock first, then the segments in address order.
class SetLock {
 public:
  explicit SetLock(const WaitSet& set) : set_(set) {
    if (set_.any_local) WaitLock().lock();
    for (DWORD i = 0; i < set_.segment_count; ++i)
      set_.segments[i]->LockTable();
  }
  ~SetLock() {
    for (DWORD i = set_.segment_count; i > 0; --i)
      set_.segments[i - 1]->UnlockTable();
    if (set_.any_local) WaitLock().unlock();
  }
  SetLock(const SetLock&) = delete;
  SetLock& operator=(const SetLock&) = delete;

 private:
  const WaitSet& set_;
};

DWORD Fail(DWORD error) {
  SetLastError(error);
  return WAIT_FAILED;
}

// Resolves and checks the handles; returns ERROR_SUCCESS or the error to fail with.
DWORD BuildSet(DWORD count, const HANDLE* handles, bool wait_all, WaitSet* set) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) return ERROR_INVALID_PARAMETER;
  set->count = count;
  for (DWORD i = 0; i < count; ++i) {
    std::shared_ptr<Waitable> object = LookupWaitable(handles[i]);
    if (object == nullptr) return ERROR_INVALID_HANDLE;
    if (!object->CanWait()) return ERROR_ACCESS_DENIED;
    if (NamedSegment* segment = object->Segment()) {
      set->segments[set->segment_count++] = segment;
    } else {
      set->any_local = true;
    }
    set->objects.push_back(std::move(object));
  }
  if (wait_all) {
    std::array<const void*, MAXIMUM_WAIT_OBJECTS> identities{};
    for (DWORD i = 0; i < count; ++i)
      identities[i] = set->objects[i]->Identity();
    std::sort(identities.begin(), identities.begin() + count);
    if (std::adjacent_find(identities.begin(), identities.begin() + count) != identities.begin() + count)
      return ERROR_INVALID_PARAMETER;
  }
  NamedSegment** segments_end = set->segments + set->segment_count;
  std::sort(set->segments, segments_end);
  set->segment_count = static_cast<DWORD>(std::unique(set->segments, segments_end) - set->segments);
  return ERROR_SUCCESS;
}

// With the set's locks held: satisfies the wait now if it can.
DWORD TryComplete(const WaitSet& set, bool wait_all) {
  if (!wait_all) {
    for (DWORD i = 0; i < set.count; ++i) {
      if (set.objects[i]->IsSignalled()) {
        return set.objects[i]->Acquire() ? WAIT_ABANDONED_0 + i : WAIT_OBJECT_0 + i;
      }
    }
    return kNotYet;
  }
  for (DWORD i = 0; i < set.count; ++i)
    if (!set.objects[i]->IsSignalled()) return kNotYet;
  DWORD result = WAIT_OBJECT_0;
  for (DWORD i = 0; i < set.count; ++i) {
    if (set.objects[i]->Acquire() && result == WAIT_OBJECT_0) result = WAIT_ABANDONED_0 + i;
  }
  return result;
}

DWORD Wait(DWORD count, const HANDLE* handles, bool wait_all, DWORD milliseconds) {
  WaitSet set;
  if (const DWORD error = BuildSet(count, handles, wait_all, &set); error != ERROR_SUCCESS)
    return Fail(error);
  const std::uint64_t deadline = clock::DeadlineAfterMs(milliseconds);
  WaitBlock* block = CurrentWaitBlock();
  // What to sleep on: the block's own word when only objects of this process are involved; a named
  // object's own word when the wait is for it alone; else the (first) segment's word, which every
  // change of a named object bumps, and which local objects bump for this wait.
  const bool shared = set.segment_count != 0;
  SharedWakeWord shared_word;
  if (shared) {
    if (count == 1) shared_word = set.objects[0]->OwnSharedWord();
    if (shared_word.word == nullptr) shared_word = set.segments[0]->TableWord();
  }
  std::atomic<std::uint32_t>* word = shared ? shared_word.word : &block->word;
  bool registered = false;

  auto unregister = [&] {
    for (DWORD i = 0; i < set.count; ++i) {
      if (set.objects[i]->Segment() == nullptr) set.objects[i]->RemoveWaiter(block);
    }
    if (shared) shared_word.sleepers->fetch_sub(1);
    block->shared_word = nullptr;
    registered = false;
  };

  for (;;) {
    std::uint32_t expected;
    std::uint64_t poll = clock::kForever;
    {
      SetLock lock(set);
      if (registered) unregister();
      if (const DWORD result = TryComplete(set, wait_all); result != kNotYet) return result;
      if (clock::NowNs() >= deadline) return WAIT_TIMEOUT;
      expected = word->load();
      block->shared_word = shared ? word : nullptr;
      for (DWORD i = 0; i < set.count; ++i) {
        if (set.objects[i]->Segment() == nullptr) set.objects[i]->AddWaiter(block);
        if (set.objects[i]->NeedsPolling()) poll = kOwnerPollRealNs;
      }
      if (shared) shared_word.sleepers->fetch_add(1);
      // Only the first segment's word wakes this wait; changes in any other are found by polling.
      if (set.segment_count > 1) poll = kOwnerPollRealNs;
      registered = true;
    }
    clock::WaitOnWord(word, expected, deadline, shared, poll);
  }
}

}  // namespace
}  // namespace winhost::sync

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return winhost::sync::Wait(1, &handle, false, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds) {
  return winhost::sync::Wait(count, handles, wait_all != FALSE, milliseconds);
}
