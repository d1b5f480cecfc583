// The device watcher: when a device interface arrives or leaves, every collector becomes due.
//
// Reactions are at least the quiet period (6 whole seconds of platform time) apart. A change that comes
// within the quiet period after a reaction is not dropped: it arms one more reaction at the end of the
// quiet period, and further changes before then ride along with it, so the collectors always run after
// the last change.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/base/types.h"
#include "platform/devices/cfgmgr.h"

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
  // Forgets the last reaction and any armed one.
  void Reset();

 private:
  std::mutex mutex_;
  std::uint64_t last_reaction_ = 0;
  bool armed_ = false;
};

// With EnableDeviceWatcher 0: 1 and nothing else. Otherwise registers DeviceChangeCallback with the
// configuration manager for the arrival and removal of device interfaces of every class: 1 when the
// registration succeeded (or the process holds it already: there is one per process), 0 when it
// failed. The service never undoes it.
int DeviceWatcherStart();
// Undoes the registration (waiting for a running callback) and cancels an armed reaction, waiting for
// one that is running; the next change reacts at once. For tests, and for a process that must be rid of
// the watcher.
void DeviceWatcherStop();

// The notification callback: makes all collectors due (at once, or at the end of the quiet period) on
// an interface arrival or removal. Always 0.
DWORD DeviceChangeCallback(HCMNOTIFICATION notification, PVOID context, CM_NOTIFY_ACTION action,
                           PCM_NOTIFY_EVENT_DATA data, DWORD size);
