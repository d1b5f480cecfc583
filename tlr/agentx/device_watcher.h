// The device watcher: when a device interface arrives or leaves, every collector becomes due. Changes
// that come within the quiet period after a reaction are coalesced into one more reaction at its end,
// so no change goes unseen.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/base/types.h"

// Actions of a device-interface notification.
constexpr DWORD kDeviceInterfaceArrival = 0;
constexpr DWORD kDeviceInterfaceRemoval = 1;

// The quiet period after a reaction, in FILETIME units (100 ns): 6 whole seconds.
constexpr std::uint64_t kDeviceQuietPeriod = 6ULL * 10'000'000ULL;

// Decides when a change is reacted to. Times are FILETIME values.
class DeviceChangeGate {
 public:
  enum class Decision {
    kReactNow,    // react now (the time is recorded as the last reaction)
    kReactLater,  // arm a reaction at `due`; call Fire then
    kCoalesced,   // a later reaction is armed already
  };
  Decision OnChange(std::uint64_t now, std::uint64_t* due);
  // The armed reaction is due: records `now` as the last reaction.
  void Fire(std::uint64_t now);

 private:
  std::mutex mutex_;
  std::uint64_t last_reaction_ = 0;
  bool armed_ = false;
};

// Registers for device-interface arrivals and removals when EnableDeviceWatcher is set. 1 when
// disabled; 0 while this host has no notification registration to offer.
int DeviceWatcherStart();
// The notification callback: makes all collectors due (at once, or at the end of the quiet period).
// Always 0.
DWORD DeviceChangeCallback(HANDLE notification, PVOID context, DWORD action, const void* data, DWORD size);
