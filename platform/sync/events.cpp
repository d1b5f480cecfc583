// CreateEvent, OpenEvent, SetEvent, ResetEvent.
#include "platform/base/text.h"
#include "platform/sync/sync.h"
#include "platform/sync/sync_object.h"

using winhost::sync::SyncKind;
using winhost::sync::SyncState;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state, LPCWSTR name) {
  return winhost::sync::CreateOrOpenSyncObject(name, winhost::sync::NewEvent(manual_reset, initial_state),
                                               EVENT_ALL_ACCESS, false);
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state, LPCSTR name) {
  if (name == nullptr) return CreateEventW(attributes, manual_reset, initial_state, nullptr);
  const std::u16string wide = winhost::AnsiToWide(name);
  return CreateEventW(attributes, manual_reset, initial_state, wide.c_str());
}

HANDLE OpenEventW(DWORD desired_access, BOOL inherit, LPCWSTR name) {
  return winhost::sync::CreateOrOpenSyncObject(name, winhost::sync::NewEvent(false, false), desired_access,
                                               true);
}

HANDLE OpenEventA(DWORD desired_access, BOOL inherit, LPCSTR name) {
  if (name == nullptr) return OpenEventW(desired_access, inherit, nullptr);
  const std::u16string wide = winhost::AnsiToWide(name);
  return OpenEventW(desired_access, inherit, wide.c_str());
}

namespace {

BOOL ChangeEvent(HANDLE event, DWORD (*change)(SyncState&)) {
  auto object = winhost::sync::LookupSyncObject(event, SyncKind::kEvent);
  if (object == nullptr) return FALSE;
  if ((object->access() & EVENT_MODIFY_STATE) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  object->Modify(change);
  return TRUE;
}

}  // namespace

BOOL SetEvent(HANDLE event) {
  return ChangeEvent(event, winhost::sync::SetEventState);
}

BOOL ResetEvent(HANDLE event) {
  return ChangeEvent(event, winhost::sync::ResetEventState);
}
