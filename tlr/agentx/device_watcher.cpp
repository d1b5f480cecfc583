#include "tlr/agentx/device_watcher.h"

#include "platform/base/time.h"
#include "platform/thread/thread.h"
#include "tlr/collect/scheduler.h"
#include "tlr/service/parameters.h"

DeviceChangeGate::Decision DeviceChangeGate::OnChange(std::uint64_t now, std::uint64_t* due) {
  std::lock_guard lock(mutex_);
  if (armed_) return Decision::kCoalesced;
  // Whole seconds since the last reaction, computed unsigned: a clock set back reacts at once.
  if (now - last_reaction_ >= kDeviceQuietPeriod) {
    last_reaction_ = now;
    return Decision::kReactNow;
  }
  armed_ = true;
  *due = last_reaction_ + kDeviceQuietPeriod;
  return Decision::kReactLater;
}

void DeviceChangeGate::Fire(std::uint64_t now) {
  std::lock_guard lock(mutex_);
  armed_ = false;
  last_reaction_ = now;
}

namespace {

DeviceChangeGate g_gate;
PTP_TIMER g_timer = nullptr;
std::once_flag g_timer_once;

std::uint64_t Now() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return static_cast<std::uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

void ReactLater(PTP_CALLBACK_INSTANCE, PVOID, PTP_TIMER) {
  g_gate.Fire(Now());
  SetAllCollectionIntervals(0);
}

}  // namespace

int DeviceWatcherStart() {
  if (g_Parameters.EnableDeviceWatcher == 0) return 1;
  // No configuration-manager notification facility exists on this host yet.
  return 0;
}

DWORD DeviceChangeCallback(HANDLE /*notification*/, PVOID /*context*/, DWORD action, const void* /*data*/,
                           DWORD /*size*/) {
  if (action != kDeviceInterfaceArrival && action != kDeviceInterfaceRemoval) return 0;
  std::uint64_t due = 0;
  switch (g_gate.OnChange(Now(), &due)) {
    case DeviceChangeGate::Decision::kReactNow:
      SetAllCollectionIntervals(0);
      break;
    case DeviceChangeGate::Decision::kReactLater: {
      std::call_once(g_timer_once, [] { g_timer = CreateThreadpoolTimer(&ReactLater, nullptr, nullptr); });
      if (g_timer == nullptr) {
        // Without a timer the change is reacted to at once rather than lost.
        g_gate.Fire(Now());
        SetAllCollectionIntervals(0);
        break;
      }
      FILETIME at{static_cast<DWORD>(due), static_cast<DWORD>(due >> 32)};
      SetThreadpoolTimer(g_timer, &at, 0, 0);
      break;
    }
    case DeviceChangeGate::Decision::kCoalesced:
      break;
  }
  return 0;
}
