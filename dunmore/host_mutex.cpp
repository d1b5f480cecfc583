/*
 * Finds the mutex under its terminal-server-dependent name, opens it in the constructor, waits for
 * it in Acquire, and releases and closes it in the destructor.
 */
#include "dunmore/host_mutex.h"

#include "platform/base/system.h"
#include "platform/sync/sync.h"

namespace dunmore {

bool IsTerminalServer() {
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  return GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version)) &&
         (version.wSuiteMask & VER_SUITE_TERMINAL) != 0;
}

std::u16string HostMutexName() {
  return (IsTerminalServer() ? u"Global\\" : u"") + std::u16string(u"TornelHostMutex");
}

HostMutexHold::HostMutexHold() {
  const std::u16string name = HostMutexName();
  mutex_ = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str());
  if (mutex_ == nullptr) error_ = GetLastError();
}

bool HostMutexHold::Acquire(DWORD wait_ms) {
  if (mutex_ == nullptr || held_) return held_;
  const DWORD waited = WaitForSingleObject(mutex_, wait_ms);
  // An abandoned wait also transfers ownership, so it must count as held or the destructor would
  // not release it. A timeout stores WAIT_TIMEOUT as the error.
  held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED_0;
  if (!held_) error_ = waited == WAIT_FAILED ? GetLastError() : waited;
  return held_;
}

HostMutexHold::~HostMutexHold() {
  if (held_) ReleaseMutex(mutex_);
  if (mutex_ != nullptr) CloseHandle(mutex_);
}

}  // namespace dunmore
