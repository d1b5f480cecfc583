/*
 * Reads each setting with a fallback, so a missing value never stops the caller.
 */
#include "ksb/service/settings.h"

#include <algorithm>

DWORD ReadPollInterval(RegKey& parameters) {
  DWORD value = 0;
  if (!parameters.GetValue(kPollIntervalValue, value)) return kDefaultPollInterval;
  // For example, 5 becomes 10 and 5000 becomes 3600.
  return std::clamp(value, kMinPollInterval, kMaxPollInterval);
}

DWORD ReadTrapPollCycle(RegKey& parameters) {
  // The default stays in place when the read fails.
  DWORD value = kDefaultTrapPollCycleMs;
  parameters.GetValue(kTrapPollCycleValue, value);
  return value;
}

DWORD ReadCollectionAge(RegKey& store, DWORD fallback) {
  DWORD value = fallback;
  store.GetValue(kCollectionAgeValue, value);
  return value;
}
