/*
 * Takes a named mutex with one bounded wait at construction and gives it back at destruction.
 */
#include "common/named_mutex_lock.h"

#include "platform/base/object.h"
#include "platform/sync/sync.h"

NamedMutexLock::NamedMutexLock(LPCWSTR name, DWORD timeout_ms) {
  mutex_ = CreateMutexW(nullptr, FALSE, name);
  if (mutex_ == nullptr) return;
  const DWORD wait = WaitForSingleObject(mutex_, timeout_ms);
  owned_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

NamedMutexLock::~NamedMutexLock() {
  if (mutex_ == nullptr) return;
  // Only the thread that took the mutex can release it, so destroy the object on that thread.
  if (owned_) ReleaseMutex(mutex_);
  CloseHandle(mutex_);
}
