// When the software and hot-fix inventories are due. Each keeps the time of its last run as an 8-byte
// FILETIME under HKLM\System\QVTLRHOST and is due once more minutes than its configured period have
// passed, or at once after the management processor's health log was cleared or re-enabled.
#pragma once

#include "platform/base/types.h"

inline constexpr WCHAR kLastSoftwareCollectionTime[] = u"LastSoftwareCollectionTime";
inline constexpr WCHAR kLastHotFixCollectionTime[] = u"LastHotFixCollectionTime";
inline constexpr WCHAR kSoftwareIntervalValue[] = u"PollInterval_Software_InMinutes";
inline constexpr WCHAR kHotFixIntervalValue[] = u"PollInterval_HotFix_InMinutes";
constexpr DWORD kDefaultSoftwareIntervalMinutes = 2;
constexpr DWORD kDefaultHotFixIntervalMinutes = 1440;
constexpr DWORD kMaxInventoryIntervalMinutes = 43200;  // 30 days

// True when the time is missing, unreadable or old enough, or a health-log flag is set.
bool IsSoftwareCollectionDue();
bool IsHotFixCollectionDue();
// Writes the current time (stamp true) or zero (stamp false: due next time). True when written.
bool SetSoftwareCollectionTime(bool stamp);
bool SetHotFixCollectionTime(bool stamp);

// The health log wants the inventory records ("OS Info", "Software", "OS Update") again: the processor's
// log was cleared, or disabled and enabled (RDQCleared or RDQDisabledThenEnabled set).
bool HealthLogAskedAgain();
