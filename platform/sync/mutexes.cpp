// CreateMutex, OpenMutex, ReleaseMutex.
#include "platform/base/text.h"
#include "platform/sync/sync.h"
#include "platform/sync/sync_object.h"

using winhost::sync::SyncKind;

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCWSTR name) {
  // The calling thread's identity is passed along with `initial_owner`, since a mutex belongs to a
  // thread and must know which one owns it from the start.
  return winhost::sync::CreateOrOpenSyncObject(
      name, winhost::sync::NewMutex(initial_owner, winhost::sync::CurrentCaller()), MUTEX_ALL_ACCESS, false);
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCSTR name) {
  // Null stays null, which creates an unnamed mutex.
  if (name == nullptr) return CreateMutexW(attributes, initial_owner, nullptr);
  const std::u16string wide = winhost::AnsiToWide(name);
  return CreateMutexW(attributes, initial_owner, wide.c_str());
}

HANDLE OpenMutexW(DWORD desired_access, BOOL inherit, LPCWSTR name) {
  // Opening doesn't take ownership, so the state passed has no owner and an empty caller.
  return winhost::sync::CreateOrOpenSyncObject(name, winhost::sync::NewMutex(false, {}), desired_access,
                                               true);
}

HANDLE OpenMutexA(DWORD desired_access, BOOL inherit, LPCSTR name) {
  if (name == nullptr) return OpenMutexW(desired_access, inherit, nullptr);
  const std::u16string wide = winhost::AnsiToWide(name);
  return OpenMutexW(desired_access, inherit, wide.c_str());
}

BOOL ReleaseMutex(HANDLE mutex) {
  auto object = winhost::sync::LookupSyncObject(mutex, SyncKind::kMutex);
  // The lookup also checks that the handle is a mutex, and its error is left in place for the
  // caller.
  if (object == nullptr) return FALSE;
  // The release reports its failure as a return value, which is turned here into the thread's last
  // error and FALSE.
  if (const DWORD error = object->ReleaseMutexByCaller(); error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
