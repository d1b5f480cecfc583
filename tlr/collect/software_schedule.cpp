/*
 * Decides whether the software or hot-fix inventory should run by comparing a stamp in the host
 * state key with the system clock. The public functions pair each inventory's value names and
 * default period with one shared check and one shared writer. The check writes no stamp, so an
 * inventory that is due stays due until its setter is called with true. The two health-log flags
 * are only read here, and either one overrides a fresh stamp.
 */
#include "tlr/collect/software_schedule.h"

#include <cstdint>

#include "common/regkey.h"
#include "platform/base/time.h"
#include "platform/registry/registry.h"
#include "tlr/collect/scheduler.h"
#include "tlr/service/parameters.h"

namespace {

constexpr DWORD kFileTimeSize = 8;

// The configured period in minutes: a REG_DWORD of 0 counts as 1, more than 30 days as 30 days; any
// other type, or none, gives the default.
DWORD IntervalMinutes(const WCHAR* value_name, DWORD default_minutes) {
  RegKey parameters(HKEY_LOCAL_MACHINE, kTlrParametersKey, KEY_READ);
  DWORD minutes = 0;
  if (!parameters.GetValue(value_name, minutes)) return default_minutes;
  if (minutes == 0) return 1;
  return minutes > kMaxInventoryIntervalMinutes ? kMaxInventoryIntervalMinutes : minutes;
}

bool IsInventoryDue(const WCHAR* time_value, const WCHAR* interval_value, DWORD default_minutes) {
  RegKey host(HKEY_LOCAL_MACHINE, kHostStateKey);
  if (!host.Create(REG_OPTION_NON_VOLATILE)) return true;
  DWORD type = 0;
  DWORD size = 0;
  // Type and size are checked before the read, so a stamp that isn't exactly eight binary bytes
  // means due and is never taken for a time.
  if (!host.GetValueInfo(time_value, type, size) || type != REG_BINARY || size != kFileTimeSize) return true;
  BYTE bytes[kFileTimeSize] = {};
  size = kFileTimeSize;
  if (!host.GetValue(time_value, bytes, size) || size != kFileTimeSize) return true;
  std::uint64_t last = 0;
  for (DWORD i = 0; i < kFileTimeSize; ++i)
    last |= std::uint64_t{bytes[i]} << (8 * i);

  const DWORD minutes = IntervalMinutes(interval_value, default_minutes);
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // Whole seconds are compared: with a period of 2 minutes, 120.9 s becomes 120 and is not due,
  // while 121 s is. The subtraction is unsigned, so a stamp slightly ahead of the clock wraps to a
  // huge age and is due too.
  bool due = (winhost::FileTimeToUInt64(now) - last) / 10'000'000 > std::uint64_t{minutes} * 60;

  DWORD flag = 0;
  if (host.GetValue(kRdqCleared, flag) && flag != 0) due = true;
  flag = 0;
  if (host.GetValue(kRdqDisabledThenEnabled, flag) && flag != 0) due = true;
  return due;
}

bool SetInventoryTime(const WCHAR* time_value, bool stamp) {
  RegKey host(HKEY_LOCAL_MACHINE, kHostStateKey);
  if (!host.Create(REG_OPTION_NON_VOLATILE)) return false;
  std::uint64_t time = 0;
  if (stamp) {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    time = winhost::FileTimeToUInt64(now);
  }
  BYTE bytes[kFileTimeSize];
  // Lowest byte first, the order in which IsInventoryDue puts the number together again.
  for (DWORD i = 0; i < kFileTimeSize; ++i)
    bytes[i] = static_cast<BYTE>(time >> (8 * i));
  return host.SetValue(time_value, bytes, kFileTimeSize);
}

}  // namespace

bool IsSoftwareCollectionDue() {
  return IsInventoryDue(kLastSoftwareCollectionTime, kSoftwareIntervalValue, kDefaultSoftwareIntervalMinutes);
}

bool IsHotFixCollectionDue() {
  return IsInventoryDue(kLastHotFixCollectionTime, kHotFixIntervalValue, kDefaultHotFixIntervalMinutes);
}

bool SetSoftwareCollectionTime(bool stamp) {
  return SetInventoryTime(kLastSoftwareCollectionTime, stamp);
}

bool SetHotFixCollectionTime(bool stamp) {
  return SetInventoryTime(kLastHotFixCollectionTime, stamp);
}

// If the key can't be created or opened the answer is false, whereas IsInventoryDue then answers
// true.
bool HealthLogAskedAgain() {
  RegKey host(HKEY_LOCAL_MACHINE, kHostStateKey);
  if (!host.Create(REG_OPTION_NON_VOLATILE)) return false;
  DWORD flag = 0;
  if (host.GetValue(kRdqCleared, flag) && flag != 0) return true;
  flag = 0;
  return host.GetValue(kRdqDisabledThenEnabled, flag) && flag != 0;
}
