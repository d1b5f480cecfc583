// NamedMutexLock: holds a named mutex, shared by several processes, for the life of the object.
#pragma once

#include "platform/base/types.h"

class NamedMutexLock {
 public:
  // Opens (or creates) the mutex `name` and waits up to `timeout_ms` for it. A mutex its owner left
  // behind (WAIT_ABANDONED) is taken over and counts as held.
  NamedMutexLock(LPCWSTR name, DWORD timeout_ms);
  ~NamedMutexLock();
  NamedMutexLock(const NamedMutexLock&) = delete;
  NamedMutexLock& operator=(const NamedMutexLock&) = delete;

  // False when the mutex could not be opened or taken within the time-out.
  bool Owned() const { return owned_; }

 private:
  HANDLE mutex_ = nullptr;
  bool owned_ = false;
};
