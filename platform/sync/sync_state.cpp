/*
 * Holds the rules for the state record of an event, mutex or semaphore, with no locking, waking or
 * last-error handling of its own. A wait asks IsStateSignalled and, if it says yes, calls
 * AcquireState under the same lock, because AcquireState takes the object without checking again.
 * For a mutex, a zero owner_tid means free, and every path that frees it clears the whole owner
 * identity.
 */
#include "platform/sync/sync_state.h"

#include "platform/sync/sync.h"

namespace winhost::sync {

SyncState NewEvent(bool manual_reset, bool initial_state) {
  SyncState state;
  state.kind = static_cast<std::uint32_t>(SyncKind::kEvent);
  state.manual_reset = manual_reset ? 1 : 0;
  state.signalled = initial_state ? 1 : 0;
  return state;
}

SyncState NewMutex(bool initial_owner, const Caller& caller) {
  SyncState state;
  state.kind = static_cast<std::uint32_t>(SyncKind::kMutex);
  if (initial_owner) {
    state.owner_pid = caller.pid;
    state.owner_tid = caller.tid;
    state.owner_start_time = caller.start_time;
    state.recursion = 1;
  }
  return state;
}

// The range is not checked here: the caller must pass a positive maximum and an initial count from
// 0 to that maximum.
SyncState NewSemaphore(std::int32_t initial_count, std::int32_t maximum_count) {
  SyncState state;
  state.kind = static_cast<std::uint32_t>(SyncKind::kSemaphore);
  state.count = initial_count;
  state.maximum = maximum_count;
  return state;
}

bool IsOwnedBy(const SyncState& state, const Caller& caller) {
  // Process and thread ids can be reused, so the start time must match as well.
  return state.owner_tid == caller.tid && state.owner_pid == caller.pid &&
         state.owner_start_time == caller.start_time;
}

bool IsStateSignalled(const SyncState& state, const Caller& caller) {
  switch (static_cast<SyncKind>(state.kind)) {
    case SyncKind::kEvent:
      return state.signalled != 0;
    case SyncKind::kMutex:
      // The owner finds its own mutex signalled, which is what lets it wait again without blocking
      // on itself.
      return state.owner_tid == 0 || IsOwnedBy(state, caller);
    case SyncKind::kSemaphore:
      return state.count > 0;
    case SyncKind::kNone:
      break;
  }
  return false;
}

bool AcquireState(SyncState& state, const Caller& caller) {
  switch (static_cast<SyncKind>(state.kind)) {
    case SyncKind::kEvent:
      // A manual-reset event stays set and lets every waiter through; an auto-reset one is used up
      // by this wait.
      if (state.manual_reset == 0) state.signalled = 0;
      return false;
    case SyncKind::kSemaphore:
      --state.count;
      return false;
    case SyncKind::kMutex: {
      // A non-zero owner is the caller itself here, because IsStateSignalled turns away everyone
      // else.
      if (state.owner_tid != 0) {
        ++state.recursion;
        return false;
      }
      // Read before it is cleared, so exactly one acquirer learns that the previous owner ended.
      const bool abandoned = state.abandoned != 0;
      state.abandoned = 0;
      state.owner_pid = caller.pid;
      state.owner_tid = caller.tid;
      state.owner_start_time = caller.start_time;
      state.recursion = 1;
      return abandoned;
    }
    case SyncKind::kNone:
      break;
  }
  return false;
}

DWORD SetEventState(SyncState& state) {
  state.signalled = 1;
  return ERROR_SUCCESS;
}

DWORD ResetEventState(SyncState& state) {
  state.signalled = 0;
  return ERROR_SUCCESS;
}

DWORD ReleaseMutexState(SyncState& state, const Caller& caller, bool* released) {
  *released = false;
  if (state.owner_tid == 0 || !IsOwnedBy(state, caller)) return ERROR_NOT_OWNER;
  // A recursion count of 0 with an owner can only come from a damaged record: release fully.
  if (state.recursion <= 1) {
    state.recursion = 0;
    state.owner_pid = 0;
    state.owner_tid = 0;
    state.owner_start_time = 0;
    *released = true;
  } else {
    // For example, recursion 2 becomes 1: the call succeeds, but the mutex stays owned and
    // `released` stays false.
    --state.recursion;
  }
  return ERROR_SUCCESS;
}

DWORD ReleaseSemaphoreState(SyncState& state, std::int32_t release_count, std::int32_t* previous_count) {
  if (release_count <= 0) return ERROR_INVALID_PARAMETER;
  // The sum is checked in 64 bits: count + release_count may not pass the maximum (nor overflow).
  if (static_cast<std::int64_t>(state.count) + release_count > state.maximum) return ERROR_TOO_MANY_POSTS;
  // Written only after both checks, so a refused release leaves the caller's variable alone. With
  // count 1, maximum 3 and a release of 2, it receives 1 and the count becomes 3.
  if (previous_count != nullptr) *previous_count = state.count;
  state.count += release_count;
  return ERROR_SUCCESS;
}

bool AbandonState(SyncState& state, const Caller& caller) {
  if (state.owner_tid == 0 || !IsOwnedBy(state, caller)) return false;
  AbandonOwner(state);
  return true;
}

void AbandonOwner(SyncState& state) {
  state.owner_pid = 0;
  state.owner_tid = 0;
  state.owner_start_time = 0;
  state.recursion = 0;
  // The cleared owner makes the mutex available, and this flag stays until the next AcquireState
  // reports it.
  state.abandoned = 1;
}

}  // namespace winhost::sync
