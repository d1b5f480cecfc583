// Events, mutexes and semaphores behind their handles. An unnamed object keeps its state here, under
// the process's wait lock; a named one is a handle to a slot of the host's shared segment and keeps
// its state there, under the segment's lock. Each open of a named object is its own SyncObject (with
// the access it was opened with); all of them lead to the one slot.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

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

  // Runs `change` (SyncState& -> DWORD error) under the lock that guards the state; when it succeeds,
  // wakes the threads waiting on the object. Returns the error.
  template <class Change>
  DWORD Modify(Change&& change) {
    if (segment_ != nullptr) {
      NamedSegment::PendingWake wake;
      DWORD error;
      {
        NamedSegment::Lock lock(segment_);
        error = change(segment_->State(slot_));
        if (error == ERROR_SUCCESS) wake = segment_->NoteChange(slot_);
      }
      segment_->WakeSleepers(slot_, wake);
      return error;
    }
    WakeList wake;
    DWORD error;
    {
      std::lock_guard lock(WaitLock());
      error = change(local_);
      if (error == ERROR_SUCCESS) CollectWaiters(&wake);
    }
    wake.WakeAll();
    return error;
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

// Creates an object (unnamed when `name` is null or empty) or, for a name that exists, opens it:
// GetLastError() is then ERROR_ALREADY_EXISTS. With `open_only`, only opens (ERROR_FILE_NOT_FOUND when
// there is no such object). Returns the new handle, or null with the error set.
HANDLE CreateOrOpenSyncObject(LPCWSTR name, const SyncState& initial, DWORD access, bool open_only);

// The object behind a handle when it is one of `kind`; null with ERROR_INVALID_HANDLE otherwise.
std::shared_ptr<SyncObject> LookupSyncObject(HANDLE handle, SyncKind kind);

}  // namespace winhost::sync
