/*
 * Implements events, mutexes and semaphores as objects that forward to one state record, either
 * their own or a slot in a shared segment. Waits call IsSignalled and then Acquire with the
 * guarding lock already held, while releases and thread-end notices go through Modify, which takes
 * that lock itself. A mutex is also watched for its owner thread's end from first acquisition to
 * last release, so that it can be marked abandoned.
 */
#include "platform/sync/sync_object.h"

#include <string>

#include "platform/base/errors.h"
#include "platform/sync/process_identity.h"
#include "platform/sync/sync.h"

namespace winhost::sync {

Caller CurrentCaller() {
  return {CurrentPid(), CurrentTid(), SelfIdentity().start_time};
}

SyncObject::SyncObject(const SyncState& initial, DWORD access)
    : kind_(static_cast<SyncKind>(initial.kind)), access_(access), local_(initial) {}

SyncObject::SyncObject(NamedSegment* segment, std::uint32_t slot, SyncKind kind, DWORD access)
    : kind_(kind), access_(access), segment_(segment), slot_(slot) {}

SyncObject::~SyncObject() {
  if (segment_ != nullptr) segment_->Close(slot_);
}

const char* SyncObject::Kind() const {
  switch (kind_) {
    case SyncKind::kEvent:
      return "event";
    case SyncKind::kMutex:
      return "mutex";
    case SyncKind::kSemaphore:
      return "semaphore";
    case SyncKind::kNone:
      break;
  }
  return "sync object";
}

bool SyncObject::IsSignalled() {
  // A process can die owning a named mutex without signalling it, so the owner is refreshed before
  // the state is judged.
  if (segment_ != nullptr && kind_ == SyncKind::kMutex) segment_->RefreshOwner(slot_);
  return IsStateSignalled(State(), CurrentCaller());
}

bool SyncObject::Acquire() {
  SyncState& state = State();
  const bool abandoned = AcquireState(state, CurrentCaller());
  // Recursion is 1 only when the mutex has just gone from free to owned. A nested acquire makes it
  // 2 or more, and the watch from the first level still stands.
  if (kind_ == SyncKind::kMutex && state.recursion == 1) WatchOwner();
  return abandoned;
}

SharedWakeWord SyncObject::OwnSharedWord() const {
  return segment_ != nullptr ? segment_->SlotWord(slot_) : SharedWakeWord{};
}

bool SyncObject::CanWait() const {
  return (access_ & SYNCHRONIZE) != 0;
}

const void* SyncObject::Identity() const {
  // Two opens of one name are different objects with the same slot address, which lets a wait-all
  // recognise them as duplicates.
  return segment_ != nullptr ? static_cast<const void*>(&segment_->State(slot_)) : this;
}

bool SyncObject::NeedsPolling() {
  if (segment_ == nullptr || kind_ != SyncKind::kMutex) return false;
  const SyncState& state = State();
  // An owner thread in this process reports its end through ThreadEnded, so only an owner in
  // another process needs polling.
  return state.owner_tid != 0 && state.owner_pid != CurrentPid();
}

void SyncObject::ThreadEnded() {
  const Caller caller = CurrentCaller();
  // Must run on the ending thread, since the caller is compared with the owner. The error for a
  // non-owner keeps Modify from waking waiters when nothing changed.
  Modify([&](SyncState& state) { return AbandonState(state, caller) ? ERROR_SUCCESS : ERROR_NOT_OWNER; });
}

void SyncObject::WatchOwner() {
  WatchThreadEnd(shared_from_this());
}

DWORD SyncObject::ReleaseMutexByCaller() {
  const Caller caller = CurrentCaller();
  bool released = false;
  const DWORD error = Modify([&](SyncState& state) { return ReleaseMutexState(state, caller, &released); });
  // An inner release, such as recursion 2 to 1, leaves the watch in place.
  if (released) UnwatchThreadEnd(this);
  return error;
}

HANDLE CreateOrOpenSyncObject(LPCWSTR name, const SyncState& initial, DWORD access, bool open_only) {
  const SyncKind kind = static_cast<SyncKind>(initial.kind);
  const bool named = name != nullptr && name[0] != u'\0';
  if (!named) {
    if (open_only) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    auto object = std::make_shared<SyncObject>(initial, access);
    if (kind == SyncKind::kMutex && initial.owner_tid != 0) object->WatchOwner();
    HANDLE handle = InsertHandle(object);
    SetLastError(ERROR_SUCCESS);
    return handle;
  }
  std::u16string key;
  if (const DWORD error = ObjectNameKey(name, &key); error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  DWORD error = ERROR_SUCCESS;
  NamedSegment* segment = NamedSegment::ForCurrentHost(&error);
  if (segment == nullptr) {
    SetLastError(error);
    return nullptr;
  }
  const NamedSegment::OpenResult opened = segment->Open(key, kind, initial, open_only);
  if (opened.error != ERROR_SUCCESS) {
    SetLastError(opened.error);
    return nullptr;
  }
  auto object = std::make_shared<SyncObject>(segment, opened.slot, kind, access);
  // The initial owner of a mutex is its creator; opening an existing mutex never owns it.
  if (kind == SyncKind::kMutex && !opened.existed && initial.owner_tid != 0) object->WatchOwner();
  HANDLE handle = InsertHandle(object);
  // A create that finds the name taken still returns a handle; this code tells the caller that
  // `initial` was not applied.
  SetLastError(opened.existed && !open_only ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

std::shared_ptr<SyncObject> LookupSyncObject(HANDLE handle, SyncKind kind) {
  auto object = LookupHandleAs<SyncObject>(handle);
  if (object == nullptr || object->kind() != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

}  // namespace winhost::sync
