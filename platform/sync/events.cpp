// CreateEvent, OpenEvent, SetEvent, ResetEvent.
#include <atomic>

#include "platform/base/text.h"
#include "platform/sync/sync.h"
#include "platform/sync/sync_object.h"

using winhost::sync::SyncKind;
using winhost::sync::SyncState;

namespace {
// How many coming CreateEventW calls still have to fail. The counter is process-wide, so creations
// on other threads use it up too.
std::atomic<unsigned> g_failing_event_creations{0};
}  // namespace

void winhost::FailEventCreationsForTesting(unsigned count) {
  g_failing_event_creations = count;
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state, LPCWSTR name) {
  // Each failing call takes one unit from the counter. A lost race reloads `left` and tries again,
  // so two threads can't spend the same unit and the count can't drop below zero. With a count of
  // 2, two creations fail with ERROR_NOT_ENOUGH_MEMORY and the third goes through.
  for (unsigned left = g_failing_event_creations.load(); left != 0;) {
    if (g_failing_event_creations.compare_exchange_weak(left, left - 1)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  return winhost::sync::CreateOrOpenSyncObject(name, winhost::sync::NewEvent(manual_reset, initial_state),
                                               EVENT_ALL_ACCESS, false);
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state, LPCSTR name) {
  // A null name means an unnamed event, so it is passed on as null and not converted.
  if (name == nullptr) return CreateEventW(attributes, manual_reset, initial_state, nullptr);
  const std::u16string wide = winhost::AnsiToWide(name);
  return CreateEventW(attributes, manual_reset, initial_state, wide.c_str());
}

HANDLE OpenEventW(DWORD desired_access, BOOL inherit, LPCWSTR name) {
  // The final `true` asks for an existing object only, where CreateEventW passes `false`. The
  // caller's access mask goes along in place of EVENT_ALL_ACCESS.
  return winhost::sync::CreateOrOpenSyncObject(name, winhost::sync::NewEvent(false, false), desired_access,
                                               true);
}

HANDLE OpenEventA(DWORD desired_access, BOOL inherit, LPCSTR name) {
  if (name == nullptr) return OpenEventW(desired_access, inherit, nullptr);
  const std::u16string wide = winhost::AnsiToWide(name);
  return OpenEventW(desired_access, inherit, wide.c_str());
}

namespace {

// The event behind a handle that allows changing it; null with the error set otherwise.
std::shared_ptr<winhost::sync::SyncObject> EventToChange(HANDLE event) {
  auto object = winhost::sync::LookupSyncObject(event, SyncKind::kEvent);
  if (object == nullptr) return nullptr;
  // A handle opened without EVENT_MODIFY_STATE, for instance one meant just for waiting, can
  // neither set nor reset the event.
  if ((object->access() & EVENT_MODIFY_STATE) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return object;
}

// SetEvent and ResetEvent differ only in the state function they pass, so both go through the same
// handle and access checks.
BOOL ChangeEvent(HANDLE event, DWORD (*change)(SyncState&)) {
  auto object = EventToChange(event);
  if (object == nullptr) return FALSE;
  object->Modify(change);
  return TRUE;
}

}  // namespace

namespace winhost::sync {

// Changes the event at once but keeps the resulting wake-ups in `held_` until Wake. `object_`
// keeps the event alive in between, even if its handle is closed. A failed Set leaves `object_`
// null, which makes the following Wake do nothing. Pair each Set with a Wake before the next Set,
// which replaces `object_`.
BOOL HeldSetEvent::Set(HANDLE event) {
  object_ = EventToChange(event);
  if (object_ == nullptr) return FALSE;
  object_->ModifyHoldingWake(SetEventState, &held_);
  return TRUE;
}

void HeldSetEvent::Wake() {
  if (object_ != nullptr) object_->WakeHeld(held_);
  // Drops the reference, so a second Wake has no effect.
  object_ = nullptr;
}

}  // namespace winhost::sync

BOOL SetEvent(HANDLE event) {
  return ChangeEvent(event, winhost::sync::SetEventState);
}

BOOL ResetEvent(HANDLE event) {
  return ChangeEvent(event, winhost::sync::ResetEventState);
}
