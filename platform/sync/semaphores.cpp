// CreateSemaphore, OpenSemaphore, ReleaseSemaphore.
#include "platform/sync/sync.h"
#include "platform/sync/sync_object.h"

using winhost::sync::SyncKind;
using winhost::sync::SyncState;

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initial_count, LONG maximum_count,
                        LPCWSTR name) {
  // The counts are checked before the name is looked up, so bad counts fail even when a semaphore
  // of that name exists. An initial count equal to the maximum is allowed.
  if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return winhost::sync::CreateOrOpenSyncObject(
      name, winhost::sync::NewSemaphore(initial_count, maximum_count), SEMAPHORE_ALL_ACCESS, false);
}

HANDLE OpenSemaphoreW(DWORD desired_access, BOOL inherit, LPCWSTR name) {
  // The state passed here tells the lookup which kind to expect; its counts 0 and 1 create
  // nothing, since opening a missing name fails.
  return winhost::sync::CreateOrOpenSyncObject(name, winhost::sync::NewSemaphore(0, 1), desired_access, true);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG* previous_count) {
  auto object = winhost::sync::LookupSyncObject(semaphore, SyncKind::kSemaphore);
  if (object == nullptr) return FALSE;
  if ((object->access() & SEMAPHORE_MODIFY_STATE) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  LONG previous = 0;
  // `previous` is filled inside the change, and the caller's variable is written only after
  // success, so a failed release leaves *previous_count untouched.
  const DWORD error = object->Modify([&](SyncState& state) {
    return winhost::sync::ReleaseSemaphoreState(state, release_count, &previous);
  });
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  if (previous_count != nullptr) *previous_count = previous;
  return TRUE;
}
