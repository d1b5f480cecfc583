/*
 * Turns arrivals and removals of device interfaces into a reset of all collection intervals to 0,
 * with a gate spacing the resets. Each such notification asks the gate, which decides under its
 * own mutex whether the callback reacts on its own thread, sets a one-shot thread-pool timer, or
 * leaves the change to a reaction already armed. Gate, timer and registration are process-wide
 * state shared by start, stop and both callbacks.
 */
#include "tlr/agentx/device_watcher.h"

#include <atomic>
#include <utility>

#include "platform/base/time.h"
#include "platform/thread/thread.h"
#include "tlr/collect/scheduler.h"
#include "tlr/service/escaped_exception.h"
#include "tlr/service/parameters.h"

DeviceChangeGate::Decision DeviceChangeGate::OnChange(std::uint64_t now, std::uint64_t* due) {
  std::lock_guard lock(mutex_);
  // Tested before the time, so a coalesced change leaves `due` unwritten and cannot move the armed
  // reaction.
  if (armed_) return Decision::kCoalesced;
  // Whole seconds since the last reaction, computed unsigned: a clock set back reacts at once.
  if (now - last_reaction_ >= kDeviceQuietPeriod) {
    last_reaction_ = now;
    return Decision::kReactNow;
  }
  // With a reaction at T and a change at T + 3 s, 30,000,000 units are below 60,000,000, so `due`
  // becomes T + 6 s.
  armed_ = true;
  *due = last_reaction_ + kDeviceQuietPeriod;
  return Decision::kReactLater;
}

void DeviceChangeGate::Fire(std::uint64_t now) {
  std::lock_guard lock(mutex_);
  armed_ = false;
  last_reaction_ = now;
}

void DeviceChangeGate::Reset() {
  std::lock_guard lock(mutex_);
  armed_ = false;
  last_reaction_ = 0;
}

namespace {

DeviceChangeGate g_gate;
std::atomic<PTP_TIMER> g_timer{nullptr};
std::once_flag g_timer_once;

std::mutex g_registration_mutex;
HCMNOTIFICATION g_registration = nullptr;  // the process's registration, none before the first start

std::uint64_t Now() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return static_cast<std::uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

// Runs on the configuration manager's thread or a thread-pool thread, neither of them the service's:
// nothing may escape into them.
void React() {
  RunGuarded(u"Device Watcher", "reaction", [] { SetAllCollectionIntervals(0); });
}

void ReactLater(PTP_CALLBACK_INSTANCE, PVOID, PTP_TIMER) {
  // Disarming comes before the reaction, so a change arriving while it runs arms another instead
  // of joining one already under way.
  g_gate.Fire(Now());
  React();
}

}  // namespace

int DeviceWatcherStart() {
  if (g_Parameters.EnableDeviceWatcher == 0) return 1;
  std::lock_guard lock(g_registration_mutex);
  if (g_registration != nullptr) return 1;
  CM_NOTIFY_FILTER filter{};
  filter.cbSize = sizeof filter;
  filter.Flags = CM_NOTIFY_FILTER_FLAG_ALL_INTERFACE_CLASSES;
  filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
  return CM_Register_Notification(&filter, nullptr, &DeviceChangeCallback, &g_registration) == CR_SUCCESS ? 1
                                                                                                          : 0;
}

void DeviceWatcherStop() {
  HCMNOTIFICATION registration;
  {
    std::lock_guard lock(g_registration_mutex);
    registration = std::exchange(g_registration, nullptr);
  }
  // Unregistering waits for running callbacks, so afterwards none can set the timer again while it
  // is being cancelled below. Calling this from the callback itself would deadlock.
  if (registration != nullptr) CM_Unregister_Notification(registration);
  if (PTP_TIMER timer = g_timer.load(); timer != nullptr) {
    SetThreadpoolTimer(timer, nullptr, 0, 0);
    WaitForThreadpoolTimerCallbacks(timer, TRUE);
  }
  g_gate.Reset();
}

DWORD DeviceChangeCallback(HCMNOTIFICATION /*notification*/, PVOID /*context*/, CM_NOTIFY_ACTION action,
                           PCM_NOTIFY_EVENT_DATA /*data*/, DWORD /*size*/) {
  if (action != CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL && action != CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL)
    return 0;
  std::uint64_t due = 0;
  switch (g_gate.OnChange(Now(), &due)) {
    case DeviceChangeGate::Decision::kReactNow:
      React();
      break;
    case DeviceChangeGate::Decision::kReactLater: {
      std::call_once(g_timer_once,
                     [] { g_timer.store(CreateThreadpoolTimer(&ReactLater, nullptr, nullptr)); });
      PTP_TIMER timer = g_timer.load();
      // Creation is tried once per process, so after a failure every deferred change takes this
      // branch; Fire disarms the gate, or later changes would coalesce into a reaction that never
      // comes.
      if (timer == nullptr) {
        // Without a timer the change is reacted to at once rather than lost.
        g_gate.Fire(Now());
        React();
        break;
      }
      FILETIME at{static_cast<DWORD>(due), static_cast<DWORD>(due >> 32)};
      SetThreadpoolTimer(timer, &at, 0, 0);
      break;
    }
    case DeviceChangeGate::Decision::kCoalesced:
      break;
  }
  return 0;
}
