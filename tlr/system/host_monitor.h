// The host collector's monitor threads, started by its constructor and running until the process
// ends: the heartbeat (periodic test traps on request), the volume sampler (logical-disk records in
// the health log), two watchers of the installed-software keys and a watcher of driver installs.
// Each thread's work is one pass or one set-up below, so that tests can drive it step by step.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/types.h"

inline constexpr WCHAR kHeartbeatKey[] = u"System\\QVTLRHOST\\Heartbeat";
inline constexpr WCHAR kUninstallKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr WCHAR kUninstallKey32[] =
    u"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr WCHAR kSoftwareChangeEvent[] = u"Evt_Notify_XMC_Software_Change";
inline constexpr WCHAR kDriverChangeEvent[] = u"Evt_Notify_XMC_Driver_Change";
inline constexpr WCHAR kVolumeIntervalValue[] = u"PollInterval_OSVolumeUtilization";
inline constexpr char kHeartbeatTrapText[] = "Remote Seerwell Test Trap";

// Heartbeat passes are 5 s apart; a periodic test trap repeats at most once a minute.
constexpr DWORD kHeartbeatPassSeconds = 5;
constexpr DWORD kHeartbeatMinRepeatSeconds = 60;

struct HeartbeatState {
  DWORD elapsed = 0;     // seconds since the last test trap while sending
  bool sending = false;  // periodic sending is on
};
// One pass of the heartbeat (everything but the 5-s sleep). `send` sends the test trap.
void HeartbeatPass(HeartbeatState& state, void (*send)() = nullptr);
// The multiplier in seconds of a TimeFmt text (exact, case-sensitive; anything else: minutes).
DWORD HeartbeatUnitSeconds(const std::string& time_format);

// Volume records (the health-log layouts): the disk record and the change entry.
constexpr std::size_t kDiskRecordIndex = 0;     // u16, running index in the pass
constexpr std::size_t kDiskRecordSerial = 2;    // char[64]
constexpr std::size_t kDiskRecordName = 66;     // char[64]
constexpr std::size_t kDiskRecordSizeMb = 130;  // u64
constexpr std::size_t kDiskRecordUnit = 138;    // char[16], "MB"
constexpr std::size_t kDiskRecordSize = 154;
static_assert(kDiskRecordUnit + 16 == kDiskRecordSize);
constexpr std::size_t kDiskChangePercent = 0;  // u8, percentage in use
constexpr std::size_t kDiskChangeSerial = 1;   // char[64]
constexpr std::size_t kDiskChangeSize = 65;
static_assert(kDiskChangeSerial + 64 == kDiskChangeSize);

using DiskRecord = std::array<BYTE, kDiskRecordSize>;
using DiskChangeEntry = std::array<BYTE, kDiskChangeSize>;

constexpr DWORD kDefaultVolumeIntervalSeconds = 300;
constexpr DWORD kMinVolumeIntervalSeconds = 5;

struct VolumeSamplerState {
  std::vector<DiskRecord> disks;  // of the previous pass
  std::vector<DiskChangeEntry> changes;
  DWORD interval = kDefaultVolumeIntervalSeconds;
};
// The interval from the Parameters key (`current` when the value is missing), at least 5 s.
DWORD ReadVolumeInterval(DWORD current);
// One sampling pass: logs what changed since the previous pass.
void VolumeSamplePass(VolumeSamplerState& state);

// Watches one uninstall key until it can no longer be watched; the error that ended it.
DWORD WatchUninstallKey(const WCHAR* path);

// The driver watcher's subscription: set up, it makes the HOST and MIB-2 collectors due and sets the
// driver event on every driver added or removed, until it is destroyed.
class DriverWatch {
 public:
  // Null when a step of the set-up failed.
  static std::unique_ptr<DriverWatch> Start();
  ~DriverWatch();
  DriverWatch(const DriverWatch&) = delete;
  DriverWatch& operator=(const DriverWatch&) = delete;

  struct Parts;

 private:
  explicit DriverWatch(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

// The thread procedures (the argument is the collector, not used).
DWORD HeartbeatThread(LPVOID collector);
DWORD VolumeSamplerThread(LPVOID collector);
DWORD UninstallKeyWatcherThread(LPVOID collector);
DWORD UninstallKey32WatcherThread(LPVOID collector);
DWORD DriverWatcherThread(LPVOID collector);
