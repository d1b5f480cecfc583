// Events, mutexes and semaphores behind their handles. An unnamed object keeps its state here, under
// the process's wait lock; a named one is a handle to a slot of the host's shared segment and keeps
// its state there, under the segment's lock. Each open of a named object is its own SyncObject (with
// the access it was opened with); all of them lead to the one slot.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/sync/current_thread.h"
#include "platform/sync/named_segment.h"
#include "platform/sync/sync_state.h"
#include "platform/sync/waitable.h"

namespace winhost::sync {

// The calling thread as a mutex owner.
Caller CurrentCaller();

class SyncObject final : public Waitable, public std::enable_shared_from_this<SyncObject> {
 public:
  // An unnamed object.
  SyncObject(const SyncState& initial, DWORD access);
  // A handle to a named object already opened in `segment` (closed again with this object).
  SyncObject(NamedSegment* segment, std::uint32_t slot, SyncKind kind, DWORD access);
  ~SyncObject() override;
  SyncObject(const SyncObject&) = delete;
  SyncObject& operator=(const SyncObject&) = delete;

  const char* Kind() const override;
  SyncKind kind() const { return kind_; }
  DWORD access() const { return access_; }

  bool IsSignalled() override;
  bool Acquire() override;
  bool CanWait() const override;
  NamedSegment* Segment() const override { return segment_; }
  SharedWakeWord OwnSharedWord() const override;
  const void* Identity() const override;
  bool NeedsPolling() override;
  void ThreadEnded() override;

  // The wake-ups that a change owes, held until WakeHeld(): the words of the waiters are bumped with
  // the change (under the lock they read them under, so no wake is lost), the sleepers are woken later.
  struct HeldWake {
    WakeList local;
    NamedSegment::PendingWake shared;
  };

  // Runs `change` (SyncState& -> DWORD error) under the lock that guards the state; when it succeeds,
  // wakes the threads waiting on the object. Returns the error.
  template <class Change>
  DWORD Modify(Change&& change) {
    HeldWake held;
    const DWORD error = ModifyHoldingWake(std::forward<Change>(change), &held);
    WakeHeld(held);
    return error;
  }

  // Modify() without the wake: a caller that changes the object under a lock of its own wakes the
  // sleepers with WakeHeld() after releasing that lock, so that a woken thread doesn't find it held.
  template <class Change>
  DWORD ModifyHoldingWake(Change&& change, HeldWake* held) {
    if (segment_ != nullptr) {
      NamedSegment::Lock lock(segment_);
      const DWORD error = change(segment_->State(slot_));
      if (error == ERROR_SUCCESS) held->shared = segment_->NoteChange(slot_);
      return error;
    }
    std::lock_guard lock(WaitLock());
    const DWORD error = change(local_);
    if (error == ERROR_SUCCESS) CollectWaiters(&held->local);
    return error;
  }

  void WakeHeld(HeldWake& held) {
    if (segment_ != nullptr) {
      segment_->WakeSleepers(slot_, held.shared);
    } else {
      held.local.WakeAll();
    }
  }

  // The mutex operations: ReleaseMutex, and starting to watch an owned mutex for the owner's end.
  DWORD ReleaseMutexByCaller();
  void WatchOwner();

 private:
  SyncState& State() { return segment_ != nullptr ? segment_->State(slot_) : local_; }

  SyncKind kind_;
  DWORD access_;
  SyncState local_;
  NamedSegment* segment_ = nullptr;
  std::uint32_t slot_ = 0;
};

// SetEvent in two steps, for a caller that sets an event under a lock of its own: Set() changes the
// event (a waiter that looks now finds it set, and none can miss it), Wake() wakes the sleepers once
// the caller has released its lock.
class HeldSetEvent {
 public:
  BOOL Set(HANDLE event);
  void Wake();

 private:
  std::shared_ptr<SyncObject> object_;
  SyncObject::HeldWake held_;
};

// Creates an object (unnamed when `name` is null or empty) or, for a name that exists, opens it:
// GetLastError() is then ERROR_ALREADY_EXISTS. With `open_only`, only opens (ERROR_FILE_NOT_FOUND when
// there is no such object). Returns the new handle, or null with the error set.
HANDLE CreateOrOpenSyncObject(LPCWSTR name, const SyncState& initial, DWORD access, bool open_only);

// The object behind a handle when it is one of `kind`; null with ERROR_INVALID_HANDLE otherwise.
std::shared_ptr<SyncObject> LookupSyncObject(HANDLE handle, SyncKind kind);

}  // namespace winhost::sync
