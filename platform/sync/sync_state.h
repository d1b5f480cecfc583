// The state of an event, mutex or semaphore, and the rules that change it. The same record lives in
// process memory (unnamed objects) or in a slot of the host's shared segment (named objects); the
// caller holds the lock that guards it.
#pragma once

#include <cstdint>

#include "platform/base/errors.h"
#include "platform/base/types.h"

namespace winhost::sync {

enum class SyncKind : std::uint32_t { kNone = 0, kEvent = 1, kMutex = 2, kSemaphore = 3 };

// Fixed-width fields only: the record is shared by every process of the host.
struct SyncState {
  std::uint32_t kind = 0;  // SyncKind
  std::uint32_t manual_reset = 0;
  std::uint32_t signalled = 0;
  std::int32_t count = 0;  // semaphore
  std::int32_t maximum = 0;
  std::uint32_t owner_pid = 0;  // mutex: 0 when not owned
  std::uint32_t owner_tid = 0;
  std::uint32_t recursion = 0;
  std::uint32_t abandoned = 0;  // the last owner ended without releasing; the next acquirer is told
  std::uint32_t reserved = 0;
  std::uint64_t owner_start_time = 0;  // with owner_pid, tells the owner process from a later one
};
static_assert(sizeof(SyncState) == 48);

// The calling thread, as a mutex owner.
struct Caller {
  std::uint32_t pid;
  std::uint32_t tid;
  std::uint64_t start_time;
};

SyncState NewEvent(bool manual_reset, bool initial_state);
SyncState NewMutex(bool initial_owner, const Caller& caller);
SyncState NewSemaphore(std::int32_t initial_count, std::int32_t maximum_count);

// Whether a wait by `caller` would be satisfied now.
bool IsStateSignalled(const SyncState& state, const Caller& caller);

// Takes the object for `caller` after a satisfied wait; true when a mutex was abandoned.
bool AcquireState(SyncState& state, const Caller& caller);

bool IsOwnedBy(const SyncState& state, const Caller& caller);

// The changes behind SetEvent, ResetEvent, ReleaseMutex and ReleaseSemaphore; each returns
// ERROR_SUCCESS or the Win32 error (the state is unchanged on error). `released` is set by
// ReleaseMutexState when the caller's last recursion level ended.
DWORD SetEventState(SyncState& state);
DWORD ResetEventState(SyncState& state);
DWORD ReleaseMutexState(SyncState& state, const Caller& caller, bool* released);
DWORD ReleaseSemaphoreState(SyncState& state, std::int32_t release_count, std::int32_t* previous_count);

// Marks a mutex abandoned when `caller` still owns it (the owner thread is ending); true if it did.
bool AbandonState(SyncState& state, const Caller& caller);

// Marks a mutex abandoned whoever owns it (the owner was found dead).
void AbandonOwner(SyncState& state);

}  // namespace winhost::sync
